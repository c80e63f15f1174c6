/*
 * Holds either a value or an Error as the outcome of a call. Callers test ok() first and then read
 * value() or error(). Status serves calls with nothing to return, and err() builds an Error that
 * converts implicitly into either form, so a function can return it directly.
 */
#pragma once
// Errors cross module boundaries as values.
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace bv {

struct Error {
  std::string message;
  int code = 0;  // optional errno or HTTP-ish hint; 0 when unused
  bool operator==(const Error&) const = default;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T v) : v_(std::move(v)) {}
  Result(Error e) : v_(std::move(e)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }
  const std::string& message() const { return error().message; }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : e_(std::move(e)) {}
  bool ok() const { return !e_; }
  explicit operator bool() const { return ok(); }
  // Call only after ok() is false: dereferencing an empty optional is undefined, whereas std::get
  // in the general template throws.
  const Error& error() const { return *e_; }
  const std::string& message() const { return e_->message; }

 private:
  std::optional<Error> e_;
};

using Status = Result<void>;

inline Error err(std::string msg, int code = 0) { return Error{std::move(msg), code}; }

}  // namespace bv
