/*
 * Runs a complete server inside the test process and talks to it over loopback, through libcurl
 * for ordinary requests and through a bare socket for the rest. TestServer fills its temp folder,
 * opens both databases, builds the routes and listens; its requests then use the port it was
 * given. A libcurl request gathers body and headers through callbacks into one HttpResult, while
 * RawClient polls its socket against a deadline. Client failures come back as values, such as
 * status 0 or false, and it is left to the tests to assert on them.
 */
#include "test_support.hpp"

#include "auth/password.hpp"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/settings.hpp"

namespace bvtest {

// Names match in any case and the first match wins when a header repeats. An absent header and an
// empty one both give an empty string.
std::string HttpResult::header(const std::string& name) const {
  for (auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return {};
}

namespace {
// libcurl may deliver a body in several pieces, hence the append. Returning a count other than s *
// n would make it abort the transfer.
size_t onBody(char* p, size_t s, size_t n, void* u) {
  static_cast<std::string*>(u)->append(p, s * n);
  return s * n;
}
size_t onHeader(char* p, size_t s, size_t n, void* u) {
  std::string line(p, s * n);
  // The split is at the first colon, so a value may contain more of them. The status line and the
  // blank closing line have no colon and are skipped.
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
  // CUSTOMREQUEST changes only the method word. Without NOBODY, libcurl would wait for the body
  // that a HEAD answer announces but does not send.
  if (method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  if (!body.empty() || method == "POST" || method == "PUT") {
    // libcurl keeps this pointer without copying, so body must live until the transfer ends. The
    // explicit size lets a body contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(body.size()));
  }
  curl_slist* hl = nullptr;
  for (auto& h : headers) hl = curl_slist_append(hl, h.c_str());
  // A header name with nothing after the colon removes it, so libcurl does not pause larger
  // uploads to wait for a 100 Continue.
  hl = curl_slist_append(hl, "Expect:");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, hl);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
  // Keeps sequences such as /../ in the path, which libcurl would otherwise resolve before
  // sending.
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
  app_.keys = std::make_shared<bv::auth::Keys>("test-access-key", "test-refresh-key");
  app_.settings = std::make_shared<bv::config::Settings>(cfg);
  auto mainDB = bv::db::Open(dir_.file("data/brimvale.db"), [] { return bv::auth::HashPassword(kAdminPassword); });
  EXPECT_TRUE(mainDB.ok()) << (mainDB.ok() ? "" : mainDB.message());
  auto logDB = bv::db::OpenLogDB(dir_.file("data/brimvale_log.db"));
  EXPECT_TRUE(logDB.ok());
  app_.mainDB = *mainDB;
  app_.logDB = *logDB;
  app_.baseDir = dir_.path();
  app_.configPath = dir_.file("config.json");
  app_.updaterDir = dir_.path();
  router_ = std::make_unique<bv::http::Router>();
  bv::handlers::buildRouter(*router_, app_, options);
  bv::http::ServerOptions o;
  o.address = "127.0.0.1";
  // Port 0 lets the system pick a free port, so the real number can be read only after listen().
  o.port = 0;
  o.workers = 8;
  server_ = std::make_unique<bv::http::Server>(*router_, o);
  auto s = server_->listen();
  EXPECT_TRUE(s.ok());
  port_ = server_->port();
  server_->start();
}

// Stopping comes first, while the router, app and temp folder still exist. Members are then
// destroyed in reverse order of declaration, the folder last.
TestServer::~TestServer() { server_->stop(); }

// Signs a token directly with the server's keys, with no login request. Gives an empty string when
// that fails.
std::string TestServer::token(const std::string& user) {
  auto t = bv::auth::GenerateTokens(*app_.keys, user);
  return t ? t->access : std::string();
}

HttpResult TestServer::call(const std::string& method, const std::string& path, const std::string& body, bool auth,
                            std::vector<std::string> headers) {
  if (auth) headers.push_back("Authorization: Bearer " + token());
  if (!body.empty()) headers.push_back("Content-Type: application/json");
  return request(method, url(path), body, headers);
}

RawClient::RawClient(std::uint16_t port, int rcvbuf) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  // Set before connect, because the window scaling is agreed during the handshake.
  if (rcvbuf > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawClient::send(std::string_view data) {
  while (!data.empty()) {
    // A single send may take only part of the data, so the loop goes on with the rest.
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the test
    // process.
    ssize_t w = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (w <= 0) return false;
    data.remove_prefix(size_t(w));
  }
  return true;
}

namespace {
// One read within the time left; false when nothing more will come.
bool readSome(int fd, std::string& out, std::chrono::steady_clock::time_point until, bool& closed) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd p{fd, POLLIN, 0};
  // A timeout returns without touching closed, which is how a caller tells a silent peer from one
  // that hung up.
  if (::poll(&p, 1, int(left.count())) <= 0) return false;
  char buf[65536];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  if (n <= 0) {
    closed = true;
    return false;
  }
  out.append(buf, size_t(n));
  return true;
}
}  // namespace

std::string RawClient::readAll(std::chrono::milliseconds limit) {
  std::string out;
  auto until = std::chrono::steady_clock::now() + limit;
  while (readSome(fd_, out, until, closed_)) {
  }
  return out;
}

std::string RawClient::readAnswer(std::chrono::milliseconds limit) {
  std::string out;
  auto until = std::chrono::steady_clock::now() + limit;
  while (readSome(fd_, out, until, closed_)) {
    auto end = out.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    size_t want = 0;
    auto cl = out.find("Content-Length: ");
    if (cl != std::string::npos && cl < end) want = std::stoul(out.substr(cl + 16));
    // For "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok" the header end is at 34, so the answer
    // is complete at 34 + 4 + 2 = 40 bytes. Without a Content-Length before that point, the end of
    // the headers is enough.
    if (out.size() >= end + 4 + want) break;
  }
  return out;
}

int statusOf(const std::string& answer) {
  // Twelve characters are the nine of "HTTP/1.1 " plus three digits, so the substr below stays in
  // range.
  if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) return 0;
  return std::atoi(answer.substr(9, 3).c_str());
}

}  // namespace bvtest
