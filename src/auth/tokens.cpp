/*
 * Issues and checks HMAC-signed JSON Web Tokens and guards HTTP routes with them. Keys::load takes
 * the two signing keys from passed-in strings or key files, and GenerateTokens signs an access and
 * a refresh token with them. On a request, TokenRequired hands the bearer token to
 * Keys::verifyAccess, which answers from a mutex-guarded cache or runs verifyToken; the user name
 * found goes into req.ctx, where CurrentUser reads it. Password checks are separate:
 * AuthenticateSQLite compares with a stored hash and issues no token.
 */
#include "auth/tokens.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "auth/password.hpp"
#include "core/json.hpp"
#include "core/settings.hpp"
#include "core/strings.hpp"
#include "db/identity.hpp"

namespace bv::auth {

namespace {

// Writes no padding: one left-over byte gives 2 characters and two give 3, so 32 bytes become 10 *
// 4 + 3 = 43 characters.
std::string b64url(std::string_view in) {
  static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  while (i + 2 < in.size()) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += tbl[v >> 18];
    out += tbl[(v >> 12) & 63];
    out += tbl[(v >> 6) & 63];
    out += tbl[v & 63];
    i += 3;
  }
  if (i + 1 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16;
    out += tbl[v >> 18];
    out += tbl[(v >> 12) & 63];
  } else if (i + 2 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += tbl[v >> 18];
    out += tbl[(v >> 12) & 63];
    out += tbl[(v >> 6) & 63];
  }
  return out;
}

std::optional<std::string> b64urlDecode(std::string_view in) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  // A single left-over character holds 6 bits, too few for a byte.
  if (in.size() % 4 == 1) return std::nullopt;
  std::string out;
  unsigned buf = 0;
  int bits = 0;
  for (char c : in) {
    int v = val(c);
    if (v < 0) return std::nullopt;
    buf = (buf << 6) | unsigned(v);
    bits += 6;
    // A byte goes out as soon as 8 bits are waiting. For "QQ" (16, 16) buf is 16 * 64 + 16 = 1040
    // with 12 bits, and 1040 >> 4 gives 65, 'A'.
    if (bits >= 8) {
      bits -= 8;
      out += char((buf >> bits) & 0xFF);
    }
  }
  return out;
}

// The match is case-sensitive. The nullptr for other names, "none" included, is what makes
// verifyToken refuse such a token.
const EVP_MD* mdFor(const std::string& alg) {
  if (alg == "HS256") return EVP_sha256();
  if (alg == "HS384") return EVP_sha384();
  if (alg == "HS512") return EVP_sha512();
  return nullptr;
}

std::string hmac(const EVP_MD* md, const std::string& key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  HMAC(md, key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

Result<std::string> loadKeyFile(const std::string& path) {
  // An empty file counts as missing, so a new key takes its place.
  if (auto existing = config::readFile(path); existing && !existing->empty()) return *existing;
  unsigned char rnd[32];
  if (RAND_bytes(rnd, sizeof rnd) != 1) return err("no random bytes for " + path);
  std::string key = b64url(std::string_view(reinterpret_cast<char*>(rnd), sizeof rnd));
  std::error_code ec;
  // An error left in ec is not looked at; if the folder is missing, the open below fails and
  // reports it.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  // The key is written beside its target, flushed and then renamed, so a reader of path does not
  // meet a half-written key. A short write counts as a failure.
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return err("create " + tmp + ": " + std::strerror(errno));
  bool ok = ::write(fd, key.data(), key.size()) == ssize_t(key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) return err("write " + path + ": " + std::strerror(errno));
  return key;
}
}  // namespace

namespace {
double unixNowSeconds() {
  return double(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}
Result<std::string> verifyToken(std::string_view token, const std::string& key, double* expOut);
}  // namespace

// Keyed by token; bounded by clearing when full (tokens are re-verified then).
struct Keys::Cache {
  static constexpr size_t kMax = 4096;
  // Together with std::equal_to<>, is_transparent lets find() take a string_view without building
  // a std::string for the lookup.
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::mutex mu;
  // -> user, exp (NaN: none)
  std::unordered_map<std::string, std::pair<std::string, double>, Hash, std::equal_to<>> map;
};

Keys::Keys(std::string access, std::string refresh)
    : access_(std::move(access)), refresh_(std::move(refresh)), cache_(std::make_unique<Cache>()) {}
// Defined here, where Cache is complete, because unique_ptr<Cache> needs the full type to delete
// it.
Keys::~Keys() = default;

Result<std::string> Keys::verifyAccess(std::string_view token) const {
  std::string user;
  double exp = 0;
  bool hit = false;
  {
    // The lock covers just the lookup. The values are copied out because another thread's clear()
    // could destroy the entry once the lock is released.
    std::lock_guard lk(cache_->mu);
    if (auto it = cache_->map.find(token); it != cache_->map.end()) {
      user = it->second.first;
      exp = it->second.second;
      hit = true;
    }
  }
  if (hit) {
    // An entry can outlive its token's expiry, so the time is compared again on a hit. The wording
    // matches verifyToken's, which TokenRequired searches for "expired".
    if (!std::isnan(exp) && unixNowSeconds() >= exp) return err("token has invalid claims: token is expired");
    return user;
  }
  auto r = verifyToken(token, access_, &exp);
  if (!r) return r;
  // Failed tokens have returned by now and are not cached. Verification ran unlocked, so two
  // threads may check the same new token; emplace then keeps the first entry.
  std::lock_guard lk(cache_->mu);
  if (cache_->map.size() >= Cache::kMax) cache_->map.clear();
  cache_->map.emplace(std::string(token), std::make_pair(*r, exp));
  return r;
}

Result<std::shared_ptr<Keys>> Keys::load(const std::string& dataDir, const char* envAccess, const char* envRefresh) {
  std::string a, r;
  // A null or empty string falls back to the key file; otherwise that file is neither read nor
  // created.
  if (envAccess && *envAccess) {
    a = envAccess;
  } else {
    auto k = loadKeyFile(dataDir + "/secret_key");
    if (!k) return k.error();
    a = *k;
  }
  if (envRefresh && *envRefresh) {
    r = envRefresh;
  } else {
    auto k = loadKeyFile(dataDir + "/refresh_secret_key");
    if (!k) return k.error();
    r = *k;
  }
  return std::make_shared<Keys>(std::move(a), std::move(r));
}

// The user name must be valid UTF-8, because dump() throws on other bytes by default.
std::string signToken(const std::string& user, std::int64_t exp, const std::string& key, const std::string& alg) {
  nlohmann::ordered_json h{{"alg", alg}, {"typ", "JWT"}};
  nlohmann::ordered_json c{{"exp", exp}, {"user", user}};
  // The signature covers this encoded text, dot included, so it has to be final before hmac runs.
  std::string signing = b64url(h.dump()) + "." + b64url(c.dump());
  const EVP_MD* md = mdFor(alg);
  return signing + "." + b64url(hmac(md ? md : EVP_sha256(), key, signing));
}

Result<Tokens> GenerateTokens(const Keys& keys, const std::string& user, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  if (keys.access().empty()) return err("sign access token: key is invalid");
  if (keys.refresh().empty()) return err("sign refresh token: key is invalid");
  Tokens t;
  t.accessExpiry = now + hours(48);
  // Cuts to whole seconds: an expiry of 1000.7 is signed as 1000, while accessExpiry keeps the
  // fraction.
  auto sec = [](system_clock::time_point tp) { return duration_cast<seconds>(tp.time_since_epoch()).count(); };
  t.access = signToken(user, sec(t.accessExpiry), keys.access());
  t.refresh = signToken(user, sec(now + hours(720)), keys.refresh());
  return t;
}

namespace {
// Checks run in a fixed order: shape, algorithm, signature, then claims, so no claim is read from
// a body whose signature has not matched. A null expOut is allowed, and it is written only on
// success.
Result<std::string> verifyToken(std::string_view token, const std::string& key, double* expOut) {
  auto d1 = token.find('.');
  // Without the npos test, d1 + 1 would wrap to 0 and search from the start. Exactly two dots
  // pass: "a.b.c" gives d1 = 1 and d2 = 3.
  auto d2 = d1 == std::string::npos ? std::string::npos : token.find('.', d1 + 1);
  if (d2 == std::string::npos || token.find('.', d2 + 1) != std::string::npos) return err("token is malformed");
  auto head = b64urlDecode(std::string_view(token).substr(0, d1));
  auto body = b64urlDecode(std::string_view(token).substr(d1 + 1, d2 - d1 - 1));
  if (!head || !body) return err("token is malformed");
  auto hj = jsonio::parse(*head);
  if (!hj.is_object()) return err("token is malformed");
  std::string alg = hj.contains("alg") && hj["alg"].is_string() ? hj["alg"].get<std::string>() : "";
  const EVP_MD* md = mdFor(alg);
  if (!md) return err("unexpected signing method: " + (hj.contains("alg") ? jsonio::plainText(hj["alg"]) : std::string("<nil>")));
  auto sig = b64urlDecode(std::string_view(token).substr(d2 + 1));
  if (!sig) return err("token is malformed");
  // Computed over the text as received, not over re-encoded JSON, so key order and spacing in the
  // claims do not matter.
  std::string expect = hmac(md, key, std::string_view(token).substr(0, d2));
  // CRYPTO_memcmp needs equal lengths, hence the size test first; its running time does not depend
  // on where the bytes differ.
  if (expect.size() != sig->size() || CRYPTO_memcmp(expect.data(), sig->data(), expect.size()) != 0)
    return err("signature is invalid");
  auto cj = jsonio::parse(*body);
  if (!cj.is_object()) return err("invalid token");
  // NaN marks a token without an exp claim, which does not expire; verifyAccess tests for it with
  // isnan.
  double exp = std::nan("");
  if (cj.contains("exp")) {
    const auto& e = cj["exp"];
    if (!e.is_number()) return err("invalid token");
    exp = e.get<double>();
    // The exp second itself is already too late: with exp 100, a token passes at 99 and fails at
    // 100.
    if (unixNowSeconds() >= exp) return err("token has invalid claims: token is expired");
  }
  if (!cj.contains("user") || !cj["user"].is_string()) return err("user claim missing");
  if (expOut) *expOut = exp;
  return cj["user"].get<std::string>();
}
}  // namespace

Result<std::string> extractUser(std::string_view token, const std::string& key) {
  return verifyToken(token, key, nullptr);
}

bool AuthenticateSQLite(db::Database& db, const std::string& user, const std::string& password) {
  // A failed lookup and an unknown user both fall through to the dummy check and end in false.
  auto hash = db::passwordHash(db, user);
  if (hash && *hash) return CheckPassword(**hash, password);
  // An unknown name costs one bcrypt round too, so the answer's time does not
  // tell which names exist.
  static const std::string dummy = [] {
    // Runs once, on the first miss; initialisation of a local static is thread-safe.
    unsigned char rnd[16];
    RAND_bytes(rnd, sizeof rnd);
    auto h = HashPassword(b64url(std::string_view(reinterpret_cast<char*>(rnd), sizeof rnd)), 10);
    return h ? *h : std::string();
  }();
  (void)CheckPassword(dummy, password);
  return false;
}

namespace {
http::Response tokenError(const std::string& msg) {
  return http::Response(401, jsonio::marshal(nlohmann::ordered_json{{"message", msg}}) + "\n", "application/json");
}
}  // namespace

http::Middleware TokenRequired(std::shared_ptr<const Keys> keys, UserCheck userExists) {
  return [keys, userExists](http::Request& req, const http::Handler& next) -> http::Response {
    std::string h = req.header("Authorization");
    // The scheme must be exactly "Bearer", in this case, followed by one space and at least one
    // more character.
    auto sp = h.find(' ');
    if (sp == std::string::npos || h.substr(0, sp) != "Bearer" || sp + 1 >= h.size())
      return tokenError("Token is missing!");
    auto user = keys->verifyAccess(std::string_view(h).substr(sp + 1));
    // The choice of answer hangs on the word "expired" in the error text, so rewording those
    // messages changes what clients see.
    if (!user) {
      return tokenError(user.message().find("expired") != std::string::npos ? "Token has expired!" : "Invalid token!");
    }
    // An empty userExists skips this check. It runs on cached tokens too, so a removed user is
    // refused before the token expires.
    if (userExists && !userExists(*user)) return tokenError("Invalid token!");
    req.ctx[kCurrentUser] = *user;
    return next(req);
  };
}

// Empty when the request did not pass through TokenRequired.
std::string CurrentUser(const http::Request& req) {
  auto it = req.ctx.find(kCurrentUser);
  return it == req.ctx.end() ? std::string() : it->second;
}

}  // namespace bv::auth
