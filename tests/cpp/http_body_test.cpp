/*
 * Runs a real HTTP server on the loopback interface to pin down how it stores bodies, survives
 * handler exceptions, streams answers and matches paths. Each test registers its handlers on a
 * Bare router, then calls start(), and only then builds addresses with url(), because the port is
 * unknown until the server listens. Handlers report what they saw through the answer text, which
 * the test compares.
 */
#include <gtest/gtest.h>

#include <thread>

#include "handlers/response.hpp"
#include "http/server.hpp"
#include "test_support.hpp"

using namespace bv;

namespace {
// A bare server over a router the test builds.
struct Bare {
  // Declared before server, so it is destroyed after it.
  http::Router router;
  std::unique_ptr<http::Server> server;
  // Returns void because ASSERT_TRUE leaves the enclosing function with a plain return.
  void start(std::uint64_t memLimit = 1024) {
    http::ServerOptions o;
    o.address = "127.0.0.1";
    // Port 0 lets the system pick a free port; url() reads the real one back through
    // server->port().
    o.port = 0;
    o.workers = 4;
    o.memBodyLimit = memLimit;
    server = std::make_unique<http::Server>(router, o);
    ASSERT_TRUE(server->listen().ok());
    server->start();
  }
  std::string url(const std::string& p) { return "http://127.0.0.1:" + std::to_string(server->port()) + p; }
};
}  // namespace

TEST(HttpBody, LargeBodiesSpillToATempFile) {
  Bare b;
  std::string seenFile;
  b.router.handle("POST", "/echo", [&](http::Request& r) {
    seenFile = r.bodyFile;
    auto t = r.bodyText();
    return http::Response(200, std::to_string(t->size()) + (r.bodyFile.empty() ? " mem" : " file"), "text/plain");
  });
  b.start(1024);
  auto small = bvtest::request("POST", b.url("/echo"), std::string(100, 'a'));
  EXPECT_EQ(small.body, "100 mem");
  // 3 << 20 is 3145728 bytes, far over the 1024 given to start(), while the 100-byte body above
  // stays under it.
  std::string big(3 << 20, 'b');
  auto large = bvtest::request("POST", b.url("/echo"), big, {"Expect: 100-continue"});
  EXPECT_EQ(large.body, std::to_string(big.size()) + " file");
  EXPECT_FALSE(seenFile.empty());
  EXPECT_FALSE(std::filesystem::exists(seenFile));  // removed after the request
}

TEST(HttpBody, MultipartParts) {
  Bare b;
  b.router.handle("POST", "/up", [&](http::Request& r) {
    auto f = r.multipart(16);
    if (!f) return http::Response(400, f.message(), "text/plain");
    std::string out = f->value("env") + "|";
    for (auto& file : f->files) {
      std::ifstream in(file.tempPath, std::ios::binary);
      // The handler reads each part back from its temp file, so the answer proves what reached the
      // disk.
      std::string content((std::istreambuf_iterator<char>(in)), {});
      out += file.field + ":" + file.filename + ":" + std::to_string(content.size()) + ":" + content.substr(0, 5) + "|";
    }
    return http::Response(200, out, "text/plain");
  });
  b.start(64);
  // Must match the XyZ written literally into the body below.
  std::string boundary = "XyZ";
  std::string bigFile(200000, 'q');
  // Ten bytes replace ten, so the part stays 200000 bytes long. The inserted text begins like a
  // delimiter but goes on with "-no", so the parser must keep it as data.
  bigFile.replace(1000, 10, "\r\n--XyZ-no");  // a near-boundary inside the data
  std::string body = "preamble\r\n--XyZ\r\nContent-Disposition: form-data; name=\"env\"\r\n\r\nPRODUCAO\r\n"
                     "--XyZ\r\nContent-Disposition: form-data; name=\"patch\"; filename=\"a b.ptm\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\n" +
                     bigFile + "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"small\"; filename=\"s.txt\"\r\n\r\n"
                     "hello\r\n--XyZ--\r\n";
  auto r = bvtest::request("POST", b.url("/up"), body, {"Content-Type: multipart/form-data; boundary=" + boundary});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "PRODUCAO|patch:a b.ptm:200000:qqqqq|small:s.txt:5:hello|");

  // No closing delimiter follows the data, so multipart() fails and the handler answers 400.
  auto bad = bvtest::request("POST", b.url("/up"), "--XyZ\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nunterminated",
                             {"Content-Type: multipart/form-data; boundary=XyZ"});
  EXPECT_EQ(bad.status, 400);
}

TEST(HttpBody, HandlerExceptionIsA500AndServingGoesOn) {
  Bare b;
  // The return type is spelled out because a lambda that only throws would be deduced to return
  // void.
  b.router.handle("GET", "/boom", [](http::Request&) -> http::Response { throw std::runtime_error("kaput"); });
  b.router.handle("GET", "/ok", [](http::Request&) { return handlers::jsonOK(nlohmann::json{{"a", 1}}); });
  b.start();
  auto r = bvtest::request("GET", b.url("/boom"));
  EXPECT_EQ(r.status, 500);
  // The exception text "kaput" stays out of the answer.
  EXPECT_EQ(r.body, "{\"error\":\"internal server error\"}\n");
  EXPECT_EQ(bvtest::request("GET", b.url("/ok")).body, "{\"a\":1}\n");
}

TEST(HttpBody, StreamedAnswersAndSlowHandlers) {
  Bare b;
  b.router.handle("GET", "/events", [](http::Request&) {
    http::Response r;
    r.set("Content-Type", "text/event-stream");
    r.stream = [](http::StreamWriter& w) {
      for (int i = 0; i < 3; ++i) w.write("data: " + std::to_string(i) + "\n\n");
    };
    return r;
  });
  b.router.handle("GET", "/slow", [](http::Request&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return http::Response(200, "slow", "text/plain");
  });
  b.router.handle("GET", "/fast", [](http::Request&) { return http::Response(200, "fast", "text/plain"); });
  b.start();
  auto ev = bvtest::request("GET", b.url("/events"));
  EXPECT_EQ(ev.body, "data: 0\n\ndata: 1\n\ndata: 2\n\n");
  // A slow handler holds one worker, not the server.
  std::thread slow([&] { bvtest::request("GET", b.url("/slow")); });
  // Gives the slow request time to occupy its worker. About 250 of its 300 ms then remain, so an
  // answer within 250 ms did not wait for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(bvtest::request("GET", b.url("/fast")).body, "fast");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
  slow.join();
}

TEST(HttpBody, RouterPrefersLiteralsAndDecodesSegments) {
  Bare b;
  b.router.handle("GET", "/topology_access/ids", [](http::Request&) { return http::Response(200, "ids", "text/plain"); });
  b.router.handle("GET", "/topology_access/{group_id}",
                  [](http::Request& r) { return http::Response(200, "g=" + r.param("group_id"), "text/plain"); });
  b.router.handle("GET", "/a/{x}/{y}", [](http::Request& r) {
    return http::Response(200, r.param("x") + "|" + r.param("y") + "|" + r.routePattern, "text/plain");
  });
  b.start();
  EXPECT_EQ(bvtest::request("GET", b.url("/topology_access/ids")).body, "ids");
  EXPECT_EQ(bvtest::request("GET", b.url("/topology_access/42")).body, "g=42");
  // The path is split before it is decoded: %2F becomes a slash inside y instead of starting a
  // fourth segment, which the pattern would not match.
  EXPECT_EQ(bvtest::request("GET", b.url("/a/svc%40host/x%2Fy")).body, "svc@host|x/y|/a/{x}/{y}");
  // The path is known but only for GET, hence 405 and not 404.
  EXPECT_EQ(bvtest::request("POST", b.url("/topology_access/ids")).status, 405);
}
