#pragma once
// Shared fixtures: temp folders and an in-process server on an ephemeral port.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "append_only.hpp"
#include "auth/tokens.hpp"
#include "db/database.hpp"
#include "handlers/routes.hpp"
#include "http/server.hpp"

namespace bvtest {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "bvtest-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& rel) const { return path_ + "/" + rel; }
  void write(const std::string& rel, const std::string& content) const {
    fs::create_directories(fs::path(file(rel)).parent_path());
    std::ofstream(file(rel), std::ios::binary) << content;
  }
  std::string read(const std::string& rel) const {
    std::ifstream in(file(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string path_;
};

struct HttpResult {
  long status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string header(const std::string& name) const;
  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

// Minimal blocking client over libcurl.
HttpResult request(const std::string& method, const std::string& url, const std::string& body = "",
                   const std::vector<std::string>& headers = {});

// A whole server in a temp base folder: brimvale.ini, config.json, data/.
class TestServer {
 public:
  explicit TestServer(const std::string& configJson = "[]", const std::string& ini = "[setup]\n",
                      const bv::handlers::RouterOptions& options = {});
  ~TestServer();
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::uint16_t port() const { return port_; }
  HttpResult get(const std::string& path, bool auth = true) { return call("GET", path, "", auth); }
  HttpResult post(const std::string& path, const std::string& body, bool auth = true) {
    return call("POST", path, body, auth);
  }
  HttpResult call(const std::string& method, const std::string& path, const std::string& body = "",
                  bool auth = true, std::vector<std::string> headers = {});
  std::string token(const std::string& user = "admin");
  const TempDir& dir() const { return dir_; }
  bv::handlers::App& app() { return app_; }
  const bv::http::Router& router() const { return *router_; }
  static constexpr const char* kAdminPassword = "test-admin-pw";

 private:
  TempDir dir_;
  bv::handlers::App app_;
  std::unique_ptr<bv::http::Router> router_;
  std::unique_ptr<bv::http::Server> server_;
  std::uint16_t port_ = 0;
};

// A plain TCP client for what libcurl will not do: partial requests,
// stalls, a reader that never reads.
class RawClient {
 public:
  // rcvbuf > 0 shrinks the receive buffer (a reader that never reads fills
  // it sooner).
  explicit RawClient(std::uint16_t port, int rcvbuf = 0);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  bool connected() const { return connected_; }
  bool send(std::string_view data);
  // Reads until the peer closes or `limit` passes; closed() tells which.
  std::string readAll(std::chrono::milliseconds limit);
  // Reads one HTTP answer (headers and a Content-Length body) within `limit`.
  std::string readAnswer(std::chrono::milliseconds limit);
  bool closed() const { return closed_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
};

// Status code of an HTTP answer's first line, 0 when there is none.
int statusOf(const std::string& answer);

}  // namespace bvtest
