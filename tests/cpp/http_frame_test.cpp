/*
 * Checks the behaviour that surrounds the individual routes: the token check, JSON answers, static
 * files, CORS headers and the tenant lookup. Every test starts its own TestServer and compares
 * status, headers and often the exact body, trailing newline included. Requests that need full
 * control of their headers go through bvtest::request instead of the server's own helpers.
 */
#include <gtest/gtest.h>

#include "test_support.hpp"

using bvtest::TestServer;

TEST(HttpFrame, ProtectedRoutesNeedAToken) {
  TestServer s;
  struct Case {
    std::string path;
    std::vector<std::string> headers;
    std::string message;
  };
  // A wrong-case scheme or a bare "Bearer" counts as no token at all. With two spaces something
  // does follow the scheme, so it is checked and found invalid.
  std::vector<Case> cases = {
      {"/version", {}, "Token is missing!"},
      {"/tenants/nothing", {}, "Token is missing!"},
      {"/version", {"Authorization: bearer " + s.token()}, "Token is missing!"},
      {"/version", {"Authorization: Bearer"}, "Token is missing!"},
      {"/version", {"Authorization: Bearer  " + s.token()}, "Invalid token!"},
      {"/version", {"Authorization: Bearer abc.def.ghi"}, "Invalid token!"},
  };
  for (auto& c : cases) {
    auto r = bvtest::request("GET", s.url(c.path), "", c.headers);
    EXPECT_EQ(r.status, 401) << c.path;
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.body, "{\"message\":\"" + c.message + "\"}\n") << c.path;
  }
}

TEST(HttpFrame, VersionAndEnvelope) {
  TestServer s;
  auto r = s.get("/version");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  ASSERT_FALSE(r.body.empty());
  EXPECT_EQ(r.body.back(), '\n');
  EXPECT_TRUE(r.json().contains("version"));
  EXPECT_TRUE(r.json().contains("build"));
}

TEST(HttpFrame, StaticTreeAndTraversal) {
  TestServer s;
  auto root = s.get("/", false);
  EXPECT_EQ(root.status, 200);
  EXPECT_NE(root.body.find("<"), std::string::npos);
  EXPECT_EQ(root.header("Content-Type"), "text/html; charset=utf-8");

  auto idx = s.get("/index.html", false);
  EXPECT_EQ(idx.status, 301);
  EXPECT_EQ(idx.header("Location"), "/");

  // The same climb out of the static tree in plain, encoded-slash and encoded-dot form, and from
  // below a subdirectory. Each gets the same answer as an unknown path, so the reply does not tell
  // whether a file exists.
  for (std::string p : {"/some/unknown/path", "/../../etc/passwd", "/..%2f..%2fetc%2fpasswd", "/%2e%2e/%2e%2e/etc/passwd",
                        "/assets/../../../../etc/passwd"}) {
    auto r = s.get(p, false);
    EXPECT_EQ(r.status, 404) << p;
    EXPECT_EQ(r.body, "404 page not found\n") << p;
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8") << p;
  }
}

TEST(HttpFrame, CorsPreflightAndPatch) {
  TestServer s;
  // A preflight carries no token, so it has to be answered ahead of the token check.
  auto pre = bvtest::request("OPTIONS", s.url("/users"), "",
                             {"Origin: http://elsewhere", "Access-Control-Request-Method: PUT",
                              "Access-Control-Request-Headers: authorization"});
  EXPECT_EQ(pre.status, 200);
  EXPECT_EQ(pre.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(pre.header("Access-Control-Allow-Methods"), "PUT");

  // The status is still 200, but without the allow headers a browser refuses to send the PATCH.
  auto patch = bvtest::request("OPTIONS", s.url("/scheduler/tasks/1/toggle"), "",
                               {"Origin: http://elsewhere", "Access-Control-Request-Method: PATCH"});
  EXPECT_EQ(patch.status, 200);
  EXPECT_EQ(patch.header("Access-Control-Allow-Origin"), "");
  EXPECT_EQ(patch.header("Access-Control-Allow-Methods"), "");

  auto get = bvtest::request("GET", s.url("/version"), "",
                             {"Origin: http://elsewhere", "Authorization: Bearer " + s.token()});
  EXPECT_EQ(get.header("Access-Control-Allow-Origin"), "*");
}

TEST(HttpFrame, TenantsLookupByText) {
  // Ids mix numbers and strings, "a" occurs twice, and the last entry has no name.
  TestServer s(R"([{"id":7,"name":"Seven"},{"id":"a","name":"First"},{"id":"a","name":"Second"},{"id":"n"}])");
  struct Case {
    std::string id;
    int status;
    std::string body;
  };
  // The path text "7" finds the numeric id 7, and the answer keeps it a number. The first of two
  // equal ids wins, and a missing name comes back as null.
  for (auto& c : std::vector<Case>{
           {"7", 200, "{\"topology_id\":7,\"name\":\"Seven\"}\n"},
           {"a", 200, "{\"topology_id\":\"a\",\"name\":\"First\"}\n"},
           {"n", 200, "{\"topology_id\":\"n\",\"name\":null}\n"},
           {"x", 404, "{\"error\":\"Tenant not found\"}\n"},
       }) {
    auto r = s.get("/tenants/" + c.id);
    EXPECT_EQ(r.status, c.status) << c.id;
    EXPECT_EQ(r.body, c.body) << c.id;
  }
}
