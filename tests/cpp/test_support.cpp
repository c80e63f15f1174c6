#include "test_support.hpp"

#include "auth/password.hpp"
#include "core/settings.hpp"

namespace bvtest {

std::string HttpResult::header(const std::string& name) const {
  for (auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return {};
}

namespace {
size_t onBody(char* p, size_t s, size_t n, void* u) {
  static_cast<std::string*>(u)->append(p, s * n);
  return s * n;
}
size_t onHeader(char* p, size_t s, size_t n, void* u) {
  std::string line(p, s * n);
  auto c = line.find(':');
  if (c != std::string::npos) {
    auto v = line.substr(c + 1);
    while (!v.empty() && (v.front() == ' ')) v.erase(0, 1);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n')) v.pop_back();
    static_cast<HttpResult*>(u)->headers.emplace_back(line.substr(0, c), v);
  }
  return s * n;
}
}  // namespace

HttpResult request(const std::string& method, const std::string& url, const std::string& body,
                   const std::vector<std::string>& headers) {
  HttpResult r;
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  if (!body.empty() || method == "POST" || method == "PUT") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(body.size()));
  }
  curl_slist* hl = nullptr;
  for (auto& h : headers) hl = curl_slist_append(hl, h.c_str());
  hl = curl_slist_append(hl, "Expect:");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, hl);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(hl);
  curl_easy_cleanup(c);
  return r;
}

TestServer::TestServer(const std::string& configJson, const std::string& ini,
                       const bv::handlers::RouterOptions& options) {
  dir_.write("config.json", configJson);
  dir_.write("brimvale.ini", ini);
  auto cfg = bv::config::LoadINI(dir_.file("brimvale.ini"));
  bv::auth::setKeys("test-access-key", "test-refresh-key");
  app_.settings = std::make_shared<bv::config::Settings>(cfg);
  auto mainDB = bv::db::Open(dir_.file("data/brimvale.db"), [] { return bv::auth::HashPassword(kAdminPassword); });
  EXPECT_TRUE(mainDB.ok()) << (mainDB.ok() ? "" : mainDB.message());
  auto logDB = bv::db::OpenLogDB(dir_.file("data/brimvale_log.db"));
  EXPECT_TRUE(logDB.ok());
  app_.mainDB = *mainDB;
  app_.logDB = *logDB;
  app_.baseDir = dir_.path();
  app_.configPath = dir_.file("config.json");
  router_ = std::make_unique<bv::http::Router>();
  bv::handlers::buildRouter(*router_, app_, options);
  bv::http::ServerOptions o;
  o.address = "127.0.0.1";
  o.port = 0;
  o.workers = 8;
  server_ = std::make_unique<bv::http::Server>(*router_, o);
  auto s = server_->listen();
  EXPECT_TRUE(s.ok());
  port_ = server_->port();
  server_->start();
}

TestServer::~TestServer() { server_->stop(); }

std::string TestServer::token(const std::string& user) {
  auto t = bv::auth::GenerateTokens(user);
  return t ? t->access : std::string();
}

HttpResult TestServer::call(const std::string& method, const std::string& path, const std::string& body, bool auth,
                            std::vector<std::string> headers) {
  if (auth) headers.push_back("Authorization: Bearer " + token());
  if (!body.empty()) headers.push_back("Content-Type: application/json");
  return request(method, url(path), body, headers);
}

}  // namespace bvtest
