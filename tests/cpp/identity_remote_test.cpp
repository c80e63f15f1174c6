// Remote-database mode against a live main instance of our own server, and
// with the main instance stopped.
#include <gtest/gtest.h>

#include "auth/permissions.hpp"
#include "db/remote.hpp"
#include "identity_support.hpp"

using bv::auth::EnvPermission;
using bvtest::TestServer;

namespace {

std::unique_ptr<TestServer> remoteOf(const TestServer& main) {
  // No scheme and a trailing slash: the setting is normalised.
  std::string hostPort = main.url("").substr(std::string("http://").size());
  return std::make_unique<TestServer>("[]", "[setup]\ndb_remote_url = " + hostPort + "/\n");
}

bv::http::Request callerRequest(TestServer& s, const std::string& user) {
  bv::http::Request r;
  r.ctx[bv::auth::kCurrentUser] = user;
  r.headers.emplace("Authorization", "Bearer " + s.token(user));
  return r;
}

}  // namespace

TEST(IdentityRemote, SettingIsNormalised) {
  struct Case {
    std::string in, out;
  };
  for (const auto& c : std::vector<Case>{{"", ""},
                                         {"10.0.0.5:5000", "http://10.0.0.5:5000"},
                                         {"http://main:5000///", "http://main:5000"},
                                         {"https://main.example/base/", "https://main.example/base"}})
    EXPECT_EQ(bv::db::normalizeRemoteURL(c.in), c.out) << c.in;
  EXPECT_EQ(bv::db::Remote::fromSetting(""), nullptr);
  EXPECT_EQ(bv::db::pathEscape("a b/c?d@e:f"), "a%20b%2Fc%3Fd@e:f");
}

TEST(IdentityRemote, ForwardsAndAsksTheMainInstance) {
  TestServer main;
  auto remote = remoteOf(main);
  ASSERT_NE(remote->app().remote, nullptr);
  EXPECT_EQ(remote->app().remote->baseURL(), main.url(""));

  // Sign-in is checked by the main instance; the local one issues the tokens.
  auto bad = remote->post("/oauth", R"({"username":"admin","password":"wrong"})", false);
  EXPECT_EQ(bad.status, 401);
  EXPECT_EQ(bad.body, R"({"error":"Invalid username or password"})" "\n");
  auto good = remote->post("/oauth", std::string(R"({"username":"admin","password":")") +
                                         TestServer::kAdminPassword + "\"}",
                           false);
  ASSERT_EQ(good.status, 200) << good.body;
  std::string tok = good.json()["access_token"];
  auto v = bvtest::request("GET", remote->url("/validate"), "", {"Authorization: Bearer " + tok});
  EXPECT_EQ(v.body, R"({"status":"valid","user":"admin"})" "\n");

  // Writes through the remote instance land in the main database, with the
  // main instance's status and message.
  auto created = remote->call("POST", "/users", R"({"username":"ana","password":"pw","role":"ADMIN","name":"Ana"})");
  EXPECT_EQ(created.status, 201);
  EXPECT_EQ(created.body, R"({"message":"User 'ana' created successfully."})" "\n");
  EXPECT_EQ(created.header("Content-Type"), "application/json");
  EXPECT_EQ(main.get("/users/ana").json()["name"], "Ana");
  auto localRows = remote->app().mainDB->query("SELECT COUNT(*) FROM users WHERE username = 'ana'");
  EXPECT_EQ(localRows->rows[0].integer(0), 0);
  EXPECT_EQ(remote->call("POST", "/users", R"({"username":"ana","password":"pw","role":"x"})").status, 409);
  EXPECT_EQ(remote->get("/groups/nothing").body, R"({"error":"group not found"})" "\n");
  EXPECT_EQ(remote->get("/topology_access/max_id?unused=1").body, R"({"max_id":0})" "\n");
  // The users and tokens are the main instance's: a user known only there is accepted.
  bvtest::addUser(main, "olga", "ops");
  bvtest::addUser(main, "boss", "ADMIN");
  auto asOlga = bvtest::callAs(*remote, "olga", "PUT", "/users/olga", R"({"role":"admin"})");
  EXPECT_EQ(asOlga.status, 403);
  EXPECT_EQ(asOlga.body, R"({"error":"You are not authorized to update users."})" "\n");

  // Administrator check: role ADMIN on the main instance counts.
  auto access = remote->app().access();
  EXPECT_TRUE(bvtest::isAdmin(access, callerRequest(*remote, "boss")));
  EXPECT_FALSE(bvtest::isAdmin(access, callerRequest(*remote, "olga")));
  EXPECT_FALSE(bvtest::isAdmin(access, callerRequest(*remote, "ghost")));

  // Environment permissions come from the main instance's rows, matched without
  // regard to case there; locally the same row grants nothing to "ops".
  bvtest::grant(main, 7, "OPS", "PROD", 1, 0, 0, 1);
  bvtest::grant(main, 8, "ops", "HOMOL", 0, 0, 0, 0, 0);
  struct Case {
    EnvPermission perm;
    std::string topology, env;
    bool want;
  };
  for (const auto& c : std::vector<Case>{{EnvPermission::Allow01, "7", "prod", true},
                                         {EnvPermission::Allow04, "7", "PROD", true},
                                         {EnvPermission::Allow02, "7", "PROD", false},
                                         {EnvPermission::Allow01, "8", "HOMOL", false},
                                         {EnvPermission::Allow01, "9", "PROD", false},
                                         {EnvPermission::Allow01, "7", "a/b c", false}}) {
    auto denied = bvtest::requireEnv(access, callerRequest(*remote, "olga"), c.perm, c.topology, c.env);
    EXPECT_EQ(!denied.has_value(), c.want) << bv::auth::columnName(c.perm) << " " << c.topology << "/" << c.env;
  }
  EXPECT_TRUE(bvtest::hasPromote(access, callerRequest(*remote, "olga"), "7", "PROD"));
  EXPECT_TRUE(bvtest::hasPromote(access, callerRequest(*remote, "boss"), "1", "ANY"));
  EXPECT_FALSE(bv::auth::CheckEnvPermission(*main.app().mainDB, "olga", EnvPermission::Allow01, "7", "PROD"));

  // The action log stays local and records the local caller.
  auto logged = bvtest::callAs(*remote, "olga", "POST", "/logs",
                               R"({"date":"2024-01-01","time":"00:00:00","tenant":"T","user":"x"})");
  ASSERT_EQ(logged.status, 201) << logged.body;
  auto logs = remote->get("/logs").json()["logs"];
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["user"], "olga");
  EXPECT_EQ(main.get("/logs").json()["logs"].size(), 0u);
  // The local administrator check asks the main instance too.
  auto id = std::to_string(logs[0]["id"].get<long long>());
  EXPECT_EQ(bvtest::callAs(*remote, "olga", "DELETE", "/logs/" + id).status, 403);
  EXPECT_EQ(bvtest::callAs(*remote, "boss", "DELETE", "/logs/" + id).status, 200);
}

TEST(IdentityRemote, StreamsLargeAnswers) {
  TestServer main;
  auto remote = remoteOf(main);
  // Enough users that the list is over the whole-answer limit and is streamed.
  auto c = main.app().mainDB->acquire();
  ASSERT_TRUE(c.exec("BEGIN").ok());
  std::string pad(200, 'n');
  for (int i = 0; i < 8000; ++i)
    ASSERT_TRUE(c.run("INSERT INTO users (username, password, name, role) VALUES (?, 'x', ?, 'ops')",
                      {"user" + std::to_string(i), pad})
                    .ok());
  ASSERT_TRUE(c.exec("COMMIT").ok());
  { auto drop = std::move(c); }

  auto direct = main.get("/users");
  auto viaRemote = remote->get("/users");
  ASSERT_EQ(viaRemote.status, 200);
  EXPECT_GT(direct.body.size(), size_t(1) << 20);
  EXPECT_EQ(viaRemote.body, direct.body);
  EXPECT_EQ(viaRemote.header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(viaRemote.header("Content-Type"), "application/json");
}

TEST(IdentityRemote, MainInstanceStopped) {
  auto main = std::make_unique<TestServer>();
  auto remote = remoteOf(*main);
  bvtest::addUser(*remote, "local", "admin");  // exists only in the remote's own database
  main.reset();

  auto list = remote->get("/users");
  EXPECT_EQ(list.status, 502);
  auto body = list.json();
  ASSERT_TRUE(body.contains("error"));
  std::string e = body["error"];
  EXPECT_EQ(e.rfind("remote DB instance unreachable: ", 0), 0u) << e;
  EXPECT_GT(e.size(), std::string("remote DB instance unreachable: ").size());

  auto signIn = remote->post("/oauth", std::string(R"({"username":"admin","password":")") +
                                           TestServer::kAdminPassword + "\"}",
                             false);
  EXPECT_EQ(signIn.status, 401);
  EXPECT_EQ(signIn.body, R"({"error":"Invalid username or password"})" "\n");

  // Every check fails closed; local rows are not consulted.
  auto access = remote->app().access();
  EXPECT_FALSE(bvtest::isAdmin(access, callerRequest(*remote, "local")));
  EXPECT_TRUE(bvtest::requireAdmin(access, callerRequest(*remote, "admin")).has_value());
  EXPECT_FALSE(bvtest::hasPromote(access, callerRequest(*remote, "admin"), "1", "P"));
  // Local routes keep working.
  EXPECT_EQ(remote->get("/logs").status, 200);
}
