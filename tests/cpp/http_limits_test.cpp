// Connections that misbehave: bodies refused on their headers, slow and
// idle clients, readers that never read. Real sockets against a real server.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "http/server.hpp"
#include "service_fixture.hpp"
#include "test_support.hpp"

using namespace bv;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t k300MB = 300ull << 20;

std::string postHead(const std::string& path, std::uint64_t length, const std::string& extra = "") {
  return "POST " + path + " HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(length) + "\r\n" + extra + "\r\n";
}

// Only the headers of a 300 MB body go out: an answer means the server
// decided without reading (nor spooling) the body.
TEST(HttpAdmission, BodiesAreRefusedOnTheirHeaders) {
  bvtest::TestServer srv;
  std::string good = "Authorization: Bearer " + srv.token() + "\r\n";
  struct Case {
    const char* name;
    std::string head;
    int status;
    const char* body;
  };
  const Case cases[] = {
      {"no token", postHead("/users", k300MB), 401, "\"Token is missing!\""},
      {"forged token", postHead("/users", k300MB, "Authorization: Bearer a.b.c\r\n"), 401, "\"Invalid token!\""},
      {"token, over the route's limit", postHead("/users", k300MB, good), 413, "request body too large"},
      {"public sign-in", postHead("/oauth", k300MB), 413, "request body too large"},
      {"no such route", postHead("/no/such/route", k300MB, good), 413, "request body too large"},
      {"expects 100-continue, no token", postHead("/configs", k300MB, "Expect: 100-continue\r\n"), 401,
       "\"Token is missing!\""},
  };
  for (const auto& c : cases) {
    bvtest::RawClient cl(srv.port());
    ASSERT_TRUE(cl.connected()) << c.name;
    ASSERT_TRUE(cl.send(c.head)) << c.name;
    std::string answer = cl.readAll(10s);
    EXPECT_EQ(bvtest::statusOf(answer), c.status) << c.name << "\n" << answer;
    EXPECT_NE(answer.find(c.body), std::string::npos) << c.name << "\n" << answer;
    EXPECT_EQ(answer.find("100 Continue"), std::string::npos) << c.name;
    // The unread body leaves the connection unusable: the server closes it.
    EXPECT_TRUE(cl.closed()) << c.name;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << c.name;
  }
  // Below the limits the same routes read their bodies as before.
  auto ok = srv.post("/oauth", R"({"username":"admin","password":"test-admin-pw"})", false);
  EXPECT_EQ(ok.status, 200) << ok.body;
}

struct Bare {
  http::Router router;
  std::unique_ptr<http::Server> server;
  http::ServerOptions o;
  Bare() {
    o.address = "127.0.0.1";
    o.port = 0;
    o.ioThreads = 2;
    o.workers = 2;
    o.memBodyLimit = 1024;
    o.headerTimeout = 500ms;
    o.idleTimeout = 500ms;
    o.bodyStepTimeout = 500ms;
    o.writeTimeout = 500ms;
  }
  void start() {
    server = std::make_unique<http::Server>(router, o);
    ASSERT_TRUE(server->listen().ok());
    server->start();
  }
  std::uint16_t port() const { return server->port(); }
  std::string url(const std::string& p) const { return "http://127.0.0.1:" + std::to_string(port()) + p; }
};

TEST(HttpAdmission, ChunkedBodyOverTheLimitAndTooManyLargeUploads) {
  Bare b;
  b.o.maxLargeUploads = 1;
  b.router.handle(
      "POST", "/up", [](http::Request& r) { return http::Response(200, std::to_string(r.bodySize), "text/plain"); },
      "", 64 << 10);
  b.start();

  // No declared size: refused once the body passes the route's limit.
  bvtest::RawClient chunked(b.port());
  ASSERT_TRUE(chunked.send("POST /up HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"));
  std::string piece(16 << 10, 'x');
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
  for (int i = 0; i < 5 && chunked.send(std::string(size) + piece + "\r\n"); ++i) {
  }
  EXPECT_EQ(bvtest::statusOf(chunked.readAll(10s)), 413);

  // One body past the memory threshold at a time: a second one waits its turn with 503.
  bvtest::RawClient first(b.port());
  ASSERT_TRUE(first.send(postHead("/up", 4000) + std::string(2000, 'a')));
  std::this_thread::sleep_for(100ms);
  bvtest::RawClient second(b.port());
  ASSERT_TRUE(second.send(postHead("/up", 4000)));
  std::string busy = second.readAll(10s);
  EXPECT_EQ(bvtest::statusOf(busy), 503) << busy;
  EXPECT_NE(busy.find("Retry-After: 5"), std::string::npos);
  ASSERT_TRUE(first.send(std::string(2000, 'a')));
  std::string done = first.readAnswer(10s);
  EXPECT_EQ(bvtest::statusOf(done), 200) << done;
  EXPECT_EQ(done.substr(done.size() - 4), "4000");
  // The slot is free again.
  EXPECT_EQ(bvtest::request("POST", b.url("/up"), std::string(4000, 'c')).body, "4000");
}

// With two I/O threads, two handler threads and deadlines of half a second: clients that
// trickle, stall, idle or never read lose their connections, and the
// threads go on serving everyone else.
TEST(HttpDeadlines, SlowClientsLeaveTheServingThreadsFree) {
  Bare b;
  std::atomic<int> abandonedStreams{0};
  b.router.handle("GET", "/fast", [](http::Request&) { return http::Response(200, "fast", "text/plain"); });
  b.router.handle("POST", "/echo", [](http::Request& r) {
    return http::Response(200, std::to_string(r.bodySize), "text/plain");
  });
  b.router.handle("GET", "/flood", [&](http::Request&) {
    http::Response r;
    r.set("Content-Type", "application/octet-stream");
    r.stream = [&](http::StreamWriter& w) {
      std::string block(64 << 10, 'f');
      for (int i = 0; i < 4096; ++i)
        if (!w.write(block)) {
          ++abandonedStreams;
          return;
        }
    };
    return r;
  });
  b.start();

  // Header trickle: a byte every 100 ms never completes a header block.
  bvtest::RawClient trickle(b.port());
  std::thread trickler([&] {
    std::string head = "GET /fast HTTP/1.1\r\nX-Slow: " + std::string(200, 's');
    for (char c : head)
      if (!trickle.send(std::string(1, c))) break;
      else std::this_thread::sleep_for(100ms);
  });
  // Body stall: a tenth of the declared body, then nothing.
  bvtest::RawClient stalled(b.port());
  ASSERT_TRUE(stalled.send(postHead("/echo", 1000) + std::string(100, 'b')));
  // Idle connections, more than the threads many times over.
  std::vector<std::unique_ptr<bvtest::RawClient>> idle;
  for (int i = 0; i < 200; ++i) idle.push_back(std::make_unique<bvtest::RawClient>(b.port()));
  // Readers that never read a streamed answer: two handlers block writing to them.
  std::vector<std::unique_ptr<bvtest::RawClient>> deaf;
  for (int i = 0; i < 2; ++i) {
    deaf.push_back(std::make_unique<bvtest::RawClient>(b.port(), 4096));
    ASSERT_TRUE(deaf.back()->send("GET /flood HTTP/1.1\r\nHost: t\r\n\r\n"));
  }

  // Everyone else is served meanwhile.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(bvtest::request("GET", b.url("/fast")).body, "fast");
  // A slow upload that keeps moving is not a stalled one: each step is within the deadline.
  bvtest::RawClient steady(b.port());
  ASSERT_TRUE(steady.send(postHead("/echo", 800)));
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(150ms);
    ASSERT_TRUE(steady.send(std::string(100, 'c')));
  }
  std::string answer = steady.readAnswer(10s);
  EXPECT_EQ(bvtest::statusOf(answer), 200) << answer;
  EXPECT_EQ(answer.substr(answer.size() - 3), "800");

  (void)trickle.readAll(10s);
  EXPECT_TRUE(trickle.closed());
  trickler.join();
  EXPECT_EQ(stalled.readAll(10s), "");
  EXPECT_TRUE(stalled.closed());
  for (auto& c : idle) {
    (void)c->readAll(10s);
    EXPECT_TRUE(c->closed());
  }
  EXPECT_TRUE(bvtest::eventually([&] { return abandonedStreams == 2; }));
  EXPECT_EQ(bvtest::request("GET", b.url("/fast")).body, "fast");
}

TEST(HttpDeadlines, KeptAliveConnectionIsClosedWhenIdle) {
  Bare b;
  b.router.handle("GET", "/fast", [](http::Request&) { return http::Response(200, "fast", "text/plain"); });
  b.start();
  bvtest::RawClient c(b.port());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(c.send("GET /fast HTTP/1.1\r\nHost: t\r\n\r\n"));
    std::string a = c.readAnswer(10s);
    EXPECT_EQ(bvtest::statusOf(a), 200) << a;
    EXPECT_FALSE(c.closed());
  }
  EXPECT_EQ(c.readAll(10s), "");
  EXPECT_TRUE(c.closed());
}

}  // namespace
