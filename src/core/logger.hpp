/*
 * Offers the logging calls and the attribute type that carries their key=value pairs. An Attr
 * turns its value into text as it is built, which happens at the call and before write checks the
 * threshold; enabled lets a caller skip that work.
 */
#pragma once
// Process-wide log: one line per record, "2024-05-31 14:03:09,042 WARN: msg k=v".
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace bv::logger {

// The numbers are compared directly with the threshold, so a larger one must mean more severe.
enum class Level : int { Debug = -4, Info = 0, Warn = 4, Error = 8 };

Level ParseLevel(std::string_view text);
const char* levelName(int level);

struct Attr {
  std::string key;
  std::string value;
  Attr(std::string k, std::string v) : key(std::move(k)), value(std::move(v)) {}
  // A null pointer gives an empty value. Without this overload a string literal would convert to
  // bool and log as "true".
  Attr(std::string k, const char* v) : key(std::move(k)), value(v ? v : "") {}
  Attr(std::string k, std::string_view v) : key(std::move(k)), value(v) {}
  Attr(std::string k, bool v) : key(std::move(k)), value(v ? "true" : "false") {}
  // bool is kept out so that it logs as a word, not as 1 or 0. A char logs as its number: 'A'
  // gives 65.
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  Attr(std::string k, T v) : key(std::move(k)), value(std::to_string(v)) {}
  Attr(std::string k, double v);
  Attr(std::string k, std::chrono::nanoseconds d);
  Attr(std::string k, std::chrono::milliseconds d) : Attr(std::move(k), std::chrono::nanoseconds(d)) {}
};
using Attrs = std::initializer_list<Attr>;

// Installs the rotating file writer at `dir`/brimvale.log.
void Init(Level threshold, const std::string& dir, std::uint64_t maxBytes = 5ull * 1024 * 1024,
          int maxBackups = 5);
bool enabled(Level level);

// Formats the text after the time stamp and level: message plus attributes.
std::string formatRecord(std::string_view msg, Attrs attrs);
std::string formatLine(std::chrono::system_clock::time_point t, Level level, std::string_view msg,
                       Attrs attrs);

// attrs refers to a temporary array that lives just for the call, so it must not be kept for later
// use.
void write(Level level, std::string_view msg, Attrs attrs = {});
inline void debug(std::string_view m, Attrs a = {}) { write(Level::Debug, m, a); }
inline void info(std::string_view m, Attrs a = {}) { write(Level::Info, m, a); }
inline void warn(std::string_view m, Attrs a = {}) { write(Level::Warn, m, a); }
inline void error(std::string_view m, Attrs a = {}) { write(Level::Error, m, a); }

void flush();

}  // namespace bv::logger
