// Accounts kept in memory for the token check, the SQL console's limits,
// sign-in that does not reveal which names exist, and bodies nested too deep.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "core/json.hpp"
#include "db/console.hpp"
#include "identity_support.hpp"

using bvtest::TestServer;

namespace {

std::string sqlBody(const std::string& sql) { return nlohmann::json{{"sql", sql}}.dump(); }

// Runs for ever unless something stops it.
constexpr const char* kEndless =
    "SELECT max(x) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c)";

std::string counting(int rows, const std::string& column = "x") {
  return "SELECT " + column + " FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT " +
         std::to_string(rows) + ") SELECT x FROM c)";
}

struct Tokens {
  std::string access, refresh;
};

Tokens signIn(TestServer& s, const std::string& user, const std::string& password) {
  auto r = s.post("/oauth", nlohmann::json{{"username", user}, {"password", password}}.dump(), false);
  EXPECT_EQ(r.status, 200) << r.body;
  auto j = r.json();
  if (!j.is_object()) return {};
  return {j.value("access_token", ""), j.value("refresh_token", "")};
}

long statusWith(TestServer& s, const std::string& access, const std::string& path = "/version") {
  return bvtest::request("GET", s.url(path), "", {"Authorization: Bearer " + access}).status;
}

}  // namespace

// Every way an account appears or disappears reaches the token check.
TEST(IdentityLimits, TokenCheckFollowsAccountChanges) {
  TestServer s;
  ASSERT_EQ(s.post("/users", R"({"username":"ana","password":"pw-ana","role":"ops"})").status, 201);
  auto ana = signIn(s, "ana", "pw-ana");
  EXPECT_EQ(statusWith(s, ana.access), 200);

  // Removed through the account route: both tokens are refused.
  ASSERT_EQ(s.call("DELETE", "/users/ana").status, 200);
  EXPECT_EQ(statusWith(s, ana.access), 401);
  auto refresh = s.post("/refresh-token", nlohmann::json{{"refresh_token", ana.refresh}}.dump(), false);
  EXPECT_EQ(refresh.status, 401);
  EXPECT_EQ(refresh.body, R"({"error":"Invalid refresh token!"})" "\n");

  // Added and removed through the SQL console.
  const std::string bobToken = s.token("bob");
  EXPECT_EQ(statusWith(s, bobToken), 401);
  ASSERT_EQ(s.post("/db_manage", sqlBody("INSERT INTO users (username, password, role) VALUES ('bob', 'x', 'ops')"))
                .status,
            200);
  EXPECT_EQ(statusWith(s, bobToken), 200);
  ASSERT_EQ(s.post("/db_manage", sqlBody("DELETE FROM users WHERE username = 'bob'")).status, 200);
  EXPECT_EQ(statusWith(s, bobToken), 401);

  // A refresh token of an existing account still gives a new pair.
  auto admin = signIn(s, "admin", TestServer::kAdminPassword);
  EXPECT_EQ(s.post("/refresh-token", nlohmann::json{{"refresh_token", admin.refresh}}.dump(), false).status, 200);
}

// While a long console statement holds the main database, other
// authenticated requests are answered.
TEST(IdentityLimits, LongConsoleStatementDoesNotStallTokenCheck) {
  bv::handlers::RouterOptions opts;
  opts.console.time = std::chrono::milliseconds(3000);
  TestServer s("[]", "[setup]\n", opts);
  std::string admin = s.token();
  std::atomic<bool> consoleDone{false};
  auto console = std::async(std::launch::async, [&] {
    auto r = s.post("/db_manage", sqlBody(kEndless));
    consoleDone = true;
    return r;
  });
  // The statement has the database once the admin check before it has passed;
  // give it that moment, then ask.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(statusWith(s, admin), 200);
  EXPECT_FALSE(consoleDone.load()) << "the request waited for the console statement";
  auto r = console.get();
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"error":"Query stopped: it ran longer than 3000 ms"})" "\n");
}

TEST(IdentityLimits, ConsoleResultSize) {
  bv::handlers::RouterOptions opts;
  opts.console.rows = 100;
  opts.console.bytes = 64 * 1024;
  TestServer s("[]", "[setup]\n", opts);
  const std::string kTooLarge =
      R"({"error":"Query stopped: the result is larger than 100 rows or 64 KB; narrow it with WHERE or LIMIT"})" "\n";
  struct Case {
    std::string sql;
    long status;
    size_t rows;  // when 200
  };
  const Case cases[] = {
      {counting(100), 200, 100},
      {counting(101), 400, 0},
      // Few rows, many bytes.
      {counting(10, "zeroblob(10000) || x"), 400, 0},
      {"SELECT username FROM users", 200, 1},
  };
  for (const auto& c : cases) {
    auto r = s.post("/db_manage", sqlBody(c.sql));
    EXPECT_EQ(r.status, c.status) << c.sql << "\n" << r.body;
    if (c.status == 200)
      EXPECT_EQ(r.json()["results"].size(), c.rows) << c.sql;
    else
      EXPECT_EQ(r.body, kTooLarge) << c.sql;
  }
}

// A write stopped by the time limit leaves the table as it was.
TEST(IdentityLimits, ConsoleTimeLimitUndoesWrite) {
  bvtest::TempDir dir;
  auto db = bv::db::Database::openFile(dir.file("console.db"));
  ASSERT_TRUE(db.ok()) << db.message();
  ASSERT_TRUE((*db)->exec("CREATE TABLE t (x INTEGER)").ok());
  bv::db::ConsoleLimits limits;
  limits.time = std::chrono::milliseconds(200);
  auto r = bv::db::runConsoleStatement(
      **db, "INSERT INTO t WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c", {},
      limits);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, bv::db::kDeadlineExceeded);
  auto n = (*db)->query("SELECT COUNT(*) FROM t");
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n->rows.at(0).integer(0), 0);
  // The connection serves the next statement without a limit of its own.
  EXPECT_TRUE((*db)->run("INSERT INTO t VALUES (1)").ok());
}

// Sign-in takes one bcrypt round whether or not the name exists. Compared by
// the quickest of a few tries each: a known name costs a bcrypt round (tens
// of milliseconds), a bare look-up a fraction of one.
TEST(IdentityLimits, UnknownNameCostsAsMuchAsKnownOne) {
  TestServer s;
  ASSERT_EQ(s.post("/users", R"({"username":"ana","password":"pw-ana","role":"ops"})").status, 201);
  auto quickest = [&](const std::string& user) {
    auto best = std::chrono::steady_clock::duration::max();
    for (int i = 0; i < 3; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      auto r = s.post("/oauth", nlohmann::json{{"username", user}, {"password", "wrong"}}.dump(), false);
      best = std::min(best, std::chrono::steady_clock::now() - t0);
      EXPECT_EQ(r.status, 401);
    }
    return best;
  };
  auto known = quickest("ana");
  auto unknown = quickest("nobody-" + std::to_string(::getpid()));
  EXPECT_GT(unknown * 4, known) << "known " << std::chrono::duration<double, std::milli>(known).count()
                                << " ms, unknown " << std::chrono::duration<double, std::milli>(unknown).count()
                                << " ms";
}

// Bodies nested far deeper than any real one are refused with 400 and the
// server keeps serving.
TEST(IdentityLimits, DeeplyNestedBodiesRefused) {
  TestServer s("[]", "[setup]\n");
  const size_t kDepth = 100000;
  const std::string deep = std::string(kDepth, '[') + std::string(kDepth, ']');
  struct Case {
    std::string method, path, body;
  };
  const Case cases[] = {
      {"PUT", "/users/admin", R"({"name":)" + deep + "}"},
      {"PUT", "/users/admin", deep},
      {"POST", "/configs", R"({"id":"t1","extra":)" + deep + "}"},
      {"POST", "/topology_access", R"({"topology_id":)" + deep + R"(,"group_id":"g"})"},
      {"POST", "/update-ini-keys/1/ENV", R"({"key":)" + deep + "}"},
      {"POST", "/db_manage", R"({"sql":"SELECT 1","params":[)" + deep + "]}"},
  };
  for (const auto& c : cases) {
    auto r = s.call(c.method, c.path, c.body, true, {"Content-Type: application/json"});
    EXPECT_EQ(r.status, 400) << c.method << " " << c.path << "\n" << r.body.substr(0, 200);
    ASSERT_EQ(s.get("/version").status, 200) << "server gone after " << c.method << " " << c.path;
  }
  // Nesting a real client might send still reads.
  std::string fine = R"({"theme":"dark","extra":)" + std::string(100, '[') + std::string(100, ']') + "}";
  EXPECT_EQ(s.call("PUT", "/users/admin", fine, true, {"Content-Type: application/json"}).status, 200);
}

TEST(JsonDepth, CountsOnlyStructureOutsideStrings) {
  struct Case {
    const char* text;
    int limit;
    bool tooDeep;
  };
  const Case cases[] = {
      {"[[[]]]", 3, false},
      {"[[[[]]]]", 3, true},
      {R"({"a":{"b":{"c":1}}})", 3, false},
      {R"({"a":{"b":{"c":{}}}})", 3, true},
      {R"(["[[[[[[", "{{{{"])", 1, false},
      {R"(["\"[[[[", 1])", 1, false},     // an escaped quote does not end the string
      {R"(["\\", [[1]]])", 2, true},       // an escaped backslash does
      {"[][][][][][]", 1, false},         // siblings do not add up
      {"]]]]][[", 2, false},              // stray closers do not bank depth
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bv::jsonio::nestsDeeperThan(c.text, c.limit), c.tooDeep) << c.text;
    auto v = bv::jsonio::parse(c.text, c.limit);
    if (c.tooDeep) EXPECT_TRUE(v.is_discarded()) << c.text;
  }
  EXPECT_EQ(bv::jsonio::parse(R"({"a":[1,2]})")["a"][1], 2);
  EXPECT_TRUE(bv::jsonio::parse("{").is_discarded());
}
