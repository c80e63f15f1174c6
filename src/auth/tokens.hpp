#pragma once
#include <chrono>
#include <memory>
#include <string_view>
#include <string>

#include "core/result.hpp"
#include "db/database.hpp"
#include "http/http.hpp"

namespace bv::auth {

Result<std::string> extractUser(std::string_view token, const std::string& key);

// The two signing keys of one server and the tokens already verified with
// them, so a client's repeated calls skip the HMAC and JSON work.
class Keys {
 public:
  Keys(std::string access, std::string refresh);
  ~Keys();
  Keys(const Keys&) = delete;
  Keys& operator=(const Keys&) = delete;

  // From SECRET_KEY / REFRESH_SECRET_KEY, else from files under dataDir
  // (32 random bytes, created once with mode 0600).
  static Result<std::shared_ptr<Keys>> load(const std::string& dataDir, const char* envAccess,
                                            const char* envRefresh);

  const std::string& access() const { return access_; }
  const std::string& refresh() const { return refresh_; }
  // extractUser with the access key; expiry is checked on every call.
  Result<std::string> verifyAccess(std::string_view token) const;
  Result<std::string> verifyRefresh(std::string_view token) const { return extractUser(token, refresh_); }

 private:
  struct Cache;
  std::string access_;
  std::string refresh_;
  std::unique_ptr<Cache> cache_;
};

struct Tokens {
  std::string access;
  std::string refresh;
  std::chrono::system_clock::time_point accessExpiry;
};
Result<Tokens> GenerateTokens(const Keys& keys, const std::string& user,
                              std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Signs claims {"user","exp"} with the given HMAC algorithm (HS256/384/512).
std::string signToken(const std::string& user, std::int64_t exp, const std::string& key,
                      const std::string& alg = "HS256");

bool AuthenticateSQLite(db::Database& db, const std::string& user, const std::string& password);

// Refuses the request with 401 {"message": ...} unless a valid bearer token
// is present; the optional userExists check refuses tokens of deleted users.
using UserCheck = std::function<bool(const std::string&)>;
http::Middleware TokenRequired(std::shared_ptr<const Keys> keys, UserCheck userExists = nullptr);

inline constexpr const char* kCurrentUser = "current_user";
std::string CurrentUser(const http::Request& req);

}  // namespace bv::auth
