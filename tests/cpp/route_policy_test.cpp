// Every route declares who may call it, and the declaration is what the
// server enforces.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "auth/policy.hpp"
#include "identity_support.hpp"

using bvtest::TestServer;
using nlohmann::json;

namespace {

// A path for a route pattern: every parameter becomes "x".
std::string concrete(const std::string& pattern) {
  return std::regex_replace(pattern, std::regex(R"(\{[^}]*\})"), "x");
}

}  // namespace

TEST(RoutePolicy, EveryRouteDeclaresOne) {
  TestServer s;
  auto routes = s.router().routes();
  ASSERT_GT(routes.size(), 50u);
  std::set<std::string> open;
  for (const auto& r : routes) {
    EXPECT_FALSE(r.policy.empty()) << r.method << " " << r.pattern << " has no declared policy";
    if (r.policy == "open") open.insert(r.method + " " + r.pattern);
  }
  // The only routes without a token.
  EXPECT_EQ(open, (std::set<std::string>{"POST /oauth", "POST /refresh-token", "GET /tenant-logo"}));
}

TEST(RoutePolicy, RegistrationWithoutPolicyIsListedEmpty) {
  bv::http::Router r;
  auto plain = r.group();
  plain.get("/forgotten", [](bv::http::Request&) { return bv::http::textResponse(200, "ok"); });
  bv::policy::RouteGroup g(r.group(), bv::policy::Rights());
  g.get("/declared", [](bv::http::Request&) { return bv::http::textResponse(200, "ok"); }, bv::policy::signedIn);
  auto routes = r.routes();
  ASSERT_EQ(routes.size(), 2u);
  EXPECT_EQ(routes[0].pattern, "/forgotten");
  EXPECT_EQ(routes[0].policy, "");
  EXPECT_EQ(routes[1].policy, "signed-in");
}

// Walks the table: every route declared for administrators refuses a signed-in
// user of another group with the administrators' text, before doing anything.
TEST(RoutePolicy, AdminRoutesRefuseOtherUsers) {
  TestServer s(R"([{"id":1,"name":"T","path_to_ini":[]}])");
  bvtest::addUser(s, "olga", "ops");
  int checked = 0;
  for (const auto& r : s.router().routes()) {
    if (r.policy != "admin") continue;
    ++checked;
    auto res = bvtest::callAs(s, "olga", r.method, concrete(r.pattern), "{}");
    EXPECT_EQ(res.status, 403) << r.method << " " << r.pattern;
    EXPECT_EQ(res.body, R"({"error":"Access denied. Admin privileges required."})" "\n")
        << r.method << " " << r.pattern;
  }
  EXPECT_GT(checked, 20);
  // Nothing was changed on the way.
  EXPECT_EQ(s.get("/configs").json().size(), 1u);
  EXPECT_EQ(s.get("/users/admin").status, 200);
}

// A route whose check is left to the handler cannot answer success without it.
TEST(RoutePolicy, HandlerCheckedRouteWithoutCheckFails) {
  TestServer s;
  bvtest::addUser(s, "olga", "ops");
  bvtest::grant(s, 7, "ops", "PROD", 1);
  bv::http::Router r;
  bv::policy::RouteGroup g(r.group(), s.app().rights());
  const auto promote = bv::policy::env(bv::policy::Right::Promote, bv::policy::inHandler);
  const auto rights = g.rights();
  g.post("/forgets", [](bv::http::Request&) { return bv::http::textResponse(200, "done"); }, promote);
  g.post("/refuses-early", [](bv::http::Request&) { return bv::http::textResponse(400, "bad"); }, promote);
  g.post("/checks/{t}/{e}", [rights](bv::http::Request& req) {
    if (auto refused = rights.require(req, bv::policy::Right::Promote, req.param("t"), req.param("e")))
      return std::move(*refused);
    return bv::http::textResponse(200, "done");
  }, promote);
  g.post("/guarded/{t}/{e}", [](bv::http::Request&) { return bv::http::textResponse(200, "done"); },
         bv::policy::env(bv::policy::Right::Promote, bv::policy::path("t", "e")));

  struct Case {
    std::string path;
    long status;
  };
  for (const auto& c : std::vector<Case>{{"/forgets", 500},
                                         {"/refuses-early", 400},
                                         {"/checks/7/PROD", 200},
                                         {"/checks/7/HOMOL", 403},
                                         {"/guarded/7/PROD", 200},
                                         {"/guarded/07/PROD", 200},
                                         {"/guarded/8/PROD", 403}}) {
    bv::http::Request req;
    req.method = "POST";
    req.path = req.rawPath = c.path;
    req.ctx[bv::auth::kCurrentUser] = "olga";
    EXPECT_EQ(r.dispatch(req).status, c.status) << c.path;
  }
}

// In remote-database mode the INI key route asks the main instance, not the
// local tables (which know nothing of the main instance's users).
TEST(RoutePolicy, EditKeysAsksTheMainInstanceInRemoteMode) {
  bvtest::TempDir d;
  d.write("p.ini", "[Env]\ntheme=ocean\n");
  TestServer main;
  std::string hostPort = main.url("").substr(std::string("http://").size());
  json cfg = json::array({{{"id", 3}, {"name", "Topo"}, {"path_to_ini", {d.file("p.ini")}}}});
  TestServer remote(cfg.dump(), "[setup]\ndb_remote_url = " + hostPort + "\n");
  bvtest::addUser(main, "olga", "ops");

  auto update = [&] {
    return bvtest::callAs(remote, "olga", "POST", "/update-ini-keys/3/Env", R"({"theme":"dark"})");
  };
  EXPECT_EQ(update().status, 403);
  bvtest::grant(main, 3, "ops", "Env", 0, 0, 0, 1);
  auto res = update();
  EXPECT_EQ(res.status, 200) << res.body;
  EXPECT_NE(d.read("p.ini").find("theme=dark"), std::string::npos) << d.read("p.ini");
}
