#pragma once
#include <chrono>
#include <string>

#include "core/result.hpp"
#include "db/database.hpp"
#include "http/http.hpp"

namespace bv::auth {

// Signing keys, set once at start-up before serving.
void setKeys(std::string accessKey, std::string refreshKey);
const std::string& accessKey();
const std::string& refreshKey();

// Keys from SECRET_KEY / REFRESH_SECRET_KEY, else from files under dataDir
// (32 random bytes, created once with mode 0600).
Status loadOrCreateKeys(const std::string& dataDir, const char* envAccess, const char* envRefresh);

struct Tokens {
  std::string access;
  std::string refresh;
  std::chrono::system_clock::time_point accessExpiry;
};
Result<Tokens> GenerateTokens(const std::string& user,
                              std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Signs claims {"user","exp"} with the given HMAC algorithm (HS256/384/512).
std::string signToken(const std::string& user, std::int64_t exp, const std::string& key,
                      const std::string& alg = "HS256");

Result<std::string> extractUser(const std::string& token, const std::string& key);

bool AuthenticateSQLite(db::Database& db, const std::string& user, const std::string& password);

// Refuses the request with 401 {"message": ...} unless a valid bearer token
// is present; the optional userExists check refuses tokens of deleted users.
using UserCheck = std::function<bool(const std::string&)>;
http::Middleware TokenRequired(UserCheck userExists = nullptr);

inline constexpr const char* kCurrentUser = "current_user";
std::string CurrentUser(const http::Request& req);

}  // namespace bv::auth
