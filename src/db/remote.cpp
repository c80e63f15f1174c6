/*
 * Turns account and permission questions into HTTP requests and reduces the answers to a bool or
 * an optional JSON object. The questions go through exchange, which sets up a new curl handle per
 * request, attaches the shared connection data and returns status and body. Only transport
 * failures come back as errors, so the callers judge the status themselves. A failed request or a
 * status other than 200 ends in a refusal.
 */
#include "db/remote.hpp"

#include <curl/curl.h>

#include <array>
#include <mutex>

#include "core/json.hpp"
#include "core/logger.hpp"
#include "core/strings.hpp"

namespace bv::db {

std::string normalizeRemoteURL(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (!url.empty() && !startsWith(url, "http://") && !startsWith(url, "https://")) url = "http://" + url;
  return url;
}

// Works byte by byte, so a UTF-8 character of two bytes becomes two escapes. "a/b c" gives
// "a%2Fb%20c": a slash inside a name cannot start another path segment.
std::string pathEscape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned: as a negative char, c >> 4 would index before the start of hex.
  for (unsigned char c : s) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                c == '.' || c == '~' || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@';
    if (keep) {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Connections and DNS answers shared by all questions, so a permission check
// does not open a new connection each time.
struct Remote::Share {
  CURLSH* sh = nullptr;
  // One mutex for each kind of data curl may lock; the callbacks below pick it by the kind curl
  // passes.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mu;
  Share() {
    sh = curl_share_init();
    if (!sh) return;
    curl_share_setopt(
        sh, CURLSHOPT_LOCKFUNC,
        +[](CURL*, curl_lock_data d, curl_lock_access, void* u) { static_cast<Share*>(u)->mu[size_t(d)].lock(); });
    curl_share_setopt(
        sh, CURLSHOPT_UNLOCKFUNC,
        +[](CURL*, curl_lock_data d, void* u) { static_cast<Share*>(u)->mu[size_t(d)].unlock(); });
    // curl keeps this address for the callbacks, so a Share must stay where it was built; Remote
    // holds it through a unique_ptr.
    curl_share_setopt(sh, CURLSHOPT_USERDATA, this);
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
  ~Share() {
    // The clean-up still calls the lock callbacks. It runs in the destructor body, before the
    // mutexes are destroyed.
    if (sh) curl_share_cleanup(sh);
  }
};

namespace {
std::once_flag gCurlInit;

size_t appendBody(char* p, size_t s, size_t n, void* u) {
  static_cast<std::string*>(u)->append(p, s * n);
  // Any count other than the bytes received would make curl abort the transfer.
  return s * n;
}
}  // namespace

Remote::Remote(std::string baseURL, std::chrono::milliseconds limit)
    : base_(normalizeRemoteURL(std::move(baseURL))), limit_(limit) {
  // Global set-up has to finish before the first share or easy handle is made; call_once also
  // makes other threads wait for it.
  std::call_once(gCurlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  share_ = std::make_unique<Share>();
}

Remote::~Remote() = default;

std::shared_ptr<const Remote> Remote::fromSetting(const std::string& dbRemoteURL) {
  std::string u = normalizeRemoteURL(dbRemoteURL);
  if (u.empty()) return nullptr;
  return std::make_shared<const Remote>(u);
}

Result<Remote::Reply> Remote::exchange(const std::string& method, const std::string& path,
                                       const std::vector<std::string>& headers, const std::string& body) const {
  CURL* c = curl_easy_init();
  if (!c) return err("curl_easy_init failed");
  Reply r;
  char errbuf[CURL_ERROR_SIZE] = {0};
  std::string url = base_ + path;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps curl from using signals for its timeouts, which does not suit a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Covers the whole transfer, connecting included. curl reads 0 as no limit at all.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(limit_.count()));
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  if (share_->sh) curl_easy_setopt(c, CURLOPT_SHARE, share_->sh);
  if (method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // curl does not copy the body, so it must outlive the perform call. The explicit size below
    // lets a body with zero bytes in it go out whole.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
  } else if (method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  curl_slist* hl = nullptr;
  for (auto& h : headers) hl = curl_slist_append(hl, h.c_str());
  // A header name without a value removes curl's own "Expect: 100-continue", which could hold a
  // larger POST back while waiting for the server's go-ahead.
  hl = curl_slist_append(hl, "Expect:");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, hl);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(hl);
  curl_easy_cleanup(c);
  // A 404 or 500 is not an error here, only a status in the reply. The curl code travels in the
  // error, and verifyCredentialsRemote uses it to recognise a malformed URL.
  if (rc != CURLE_OK) {
    std::string what = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    return err(method + " " + quote(url) + ": " + what, int(rc));
  }
  return r;
}

bool Remote::verifyCredentialsRemote(const std::string& user, const std::string& password) const {
  nlohmann::ordered_json body{{"password", password}, {"username", user}};
  auto r = exchange("POST", "/oauth", {"Content-Type: application/json"}, jsonio::marshal(body));
  if (!r) {
    const char* what = r.error().code == CURLE_URL_MALFORMAT ? "[remote-db] verifyCredentials: build request failed"
                                                             : "[remote-db] verifyCredentials: request failed";
    logger::warn(what, {{"err", r.message()}});
    return false;
  }
  return r->status == 200;
}

std::optional<nlohmann::json> Remote::remoteGetUser(const std::string& authorization, const std::string& user) const {
  std::vector<std::string> h;
  if (!authorization.empty()) h.push_back("Authorization: " + authorization);
  auto r = exchange("GET", "/users/" + pathEscape(user), h, "");
  if (!r) {
    logger::warn("[remote-db] remoteGetUser: request failed", {{"user", user}, {"err", r.message()}});
    return std::nullopt;
  }
  if (r->status != 200) return std::nullopt;
  auto j = jsonio::parse(r->body);
  // Callers look up keys in the result directly, so anything but an object counts as no user.
  if (!j.is_object()) return std::nullopt;
  return j;
}

namespace {
std::string roleOf(const nlohmann::json& user) {
  // A missing role, or one that is not a string, becomes an empty role, which is not admin.
  auto it = user.find("role");
  return it != user.end() && it->is_string() ? it->get<std::string>() : std::string();
}
}  // namespace

bool Remote::isAdminRemote(const std::string& authorization, const std::string& user) const {
  auto u = remoteGetUser(authorization, user);
  return u && iequalsAscii(roleOf(*u), "admin");
}

bool Remote::checkEnvPermissionRemote(const std::string& authorization, const std::string& user,
                                      const std::string& column, const std::string& topologyId,
                                      const std::string& environment) const {
  auto u = remoteGetUser(authorization, user);
  if (!u) return false;
  std::string role = roleOf(*u);
  // An admin needs no row of its own, so the second request is skipped.
  if (iequalsAscii(role, "admin")) return true;
  std::vector<std::string> h;
  if (!authorization.empty()) h.push_back("Authorization: " + authorization);
  auto r = exchange(
      "GET", "/environment_access/" + pathEscape(topologyId) + "/" + pathEscape(role) + "/" + pathEscape(environment),
      h, "");
  if (!r || r->status != 200) return false;
  auto rows = jsonio::parse(r->body);
  if (!rows.is_array()) return false;
  // One row with the column true or equal to 1 is enough: [{"x":0},{"x":1}] grants "x". An empty
  // list grants nothing, and a row that is not an object refuses the whole answer, even after a
  // granting row.
  bool granted = false;
  for (const auto& row : rows) {
    if (!row.is_object()) return false;
    auto it = row.find(column);
    if (it == row.end()) continue;
    if ((it->is_boolean() && it->get<bool>()) || (it->is_number() && it->get<double>() == 1)) granted = true;
  }
  return granted;
}

}  // namespace bv::db
