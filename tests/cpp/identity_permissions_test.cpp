/*
 * Runs the permission checks and the access-policy routes against a TestServer that each test
 * creates for itself. Users and grants are put into that server's main database, then questioned
 * either by direct calls on the database, by helpers that take a request, or by HTTP calls made
 * under a given user name. A user's role doubles as the group name that grant rows are matched
 * against. Within a test the steps share one database, so later expectations rest on the rows
 * earlier steps left behind.
 */
#include <gtest/gtest.h>

#include "auth/permissions.hpp"
#include "identity_support.hpp"

using bv::auth::EnvPermission;
using bvtest::TestServer;

namespace {
// An empty user leaves the context key out altogether, which stands for a caller who is not signed
// in, rather than storing an empty name.
bv::http::Request requestAs(const std::string& user) {
  bv::http::Request r;
  r.method = "POST";
  r.path = "/promote";
  if (!user.empty()) r.ctx[bv::auth::kCurrentUser] = user;
  return r;
}
// The text goes into the JSON unescaped, so it must hold no quotes or backslashes. The closing
// newline is part of the expected body, and in the step table below it also selects the whole-body
// comparison.
std::string msg(const std::string& m) { return R"({"message":")" + m + "\"}\n"; }
std::string error(const std::string& m) { return R"({"error":")" + m + "\"}\n"; }
}  // namespace

// Asks the same questions at two levels: first with a user name and the database, then with a
// request whose context names the user.
TEST(IdentityPermissions, LocalChecks) {
  TestServer s;
  bvtest::addUser(s, "boss", "Admin");
  bvtest::addUser(s, "olga", "ops");
  bvtest::addUser(s, "nora", "");
  // The trailing numbers fill allow01 onwards, so ops gets allow01 and allow03 but not allow02 on
  // topology 7, PROD.
  bvtest::grant(s, 7, "ops", "PROD", 1, 0, 1);
  bvtest::grant(s, 7, "OPS", "HOMOL", 1, 1, 1, 1, 1);  // other letter case: grants nothing to "ops"
  auto& db = *s.app().mainDB;

  struct Case {
    std::string user;
    EnvPermission perm;
    std::string topology;
    std::string env;
    bool want;
  };
  // The two administrators pass for topologies without any grant row, and the role "Admin" counts
  // despite its letter case. Both nora, whose role is empty, and ghost, who was never added, must
  // be refused even where a matching row exists for ops.
  for (const auto& c : std::vector<Case>{
           {"boss", EnvPermission::Allow05, "99", "ANY", true},
           {"admin", EnvPermission::Allow02, "1", "X", true},
           {"olga", EnvPermission::Allow01, "7", "PROD", true},
           {"olga", EnvPermission::Allow03, "7", "PROD", true},
           {"olga", EnvPermission::Allow02, "7", "PROD", false},  // column is 0
           {"olga", EnvPermission::Allow01, "07", "PROD", true},  // topology compared as a number
           {"olga", EnvPermission::Allow01, "8", "PROD", false},
           {"olga", EnvPermission::Allow01, "7", "prod", false},  // environment matched exactly
           {"olga", EnvPermission::Allow01, "7", "HOMOL", false},  // group matched exactly
           {"nora", EnvPermission::Allow01, "7", "PROD", false},
           {"ghost", EnvPermission::Allow01, "7", "PROD", false},
       }) {
    EXPECT_EQ(bv::auth::CheckEnvPermission(db, c.user, c.perm, c.topology, c.env), c.want)
        << c.user << " " << bv::auth::columnName(c.perm) << " " << c.topology << "/" << c.env;
  }

  EXPECT_TRUE(bv::auth::CheckIsAdmin(db, "boss"));
  EXPECT_TRUE(bv::auth::CheckIsAdmin(db, "admin"));
  EXPECT_FALSE(bv::auth::CheckIsAdmin(db, "olga"));
  EXPECT_FALSE(bv::auth::CheckIsAdmin(db, "ghost"));

  auto access = s.app().access();
  EXPECT_FALSE(bvtest::isAdmin(access, requestAs("")));
  EXPECT_TRUE(bvtest::isAdmin(access, requestAs("boss")));

  // The result is an optional response: a value is the refusal to send back, and no value means
  // the caller may go on. The ASSERT has to come before the dereferences, since reading an empty
  // optional is undefined.
  auto denied = bvtest::requireAdmin(access, requestAs("olga"));
  ASSERT_TRUE(denied.has_value());
  EXPECT_EQ(denied->status, 403);
  EXPECT_EQ(denied->body, error("Access denied. Admin privileges required."));
  EXPECT_FALSE(bvtest::requireAdmin(access, requestAs("admin")).has_value());

  auto refused = bvtest::requireEnv(access, requestAs("olga"), EnvPermission::Allow02, "7", "PROD");
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(refused->body, error("Access denied. Insufficient permissions for this operation"));
  EXPECT_FALSE(
      bvtest::requireEnv(access, requestAs("olga"), EnvPermission::Allow01, "7", "PROD"));

  // Unlike the require helpers, this one answers yes or no and builds no response. A request
  // without a user gets a plain no.
  EXPECT_TRUE(bvtest::hasPromote(access, requestAs("olga"), "7", "PROD"));
  EXPECT_FALSE(bvtest::hasPromote(access, requestAs("olga"), "7", "HOMOL"));
  EXPECT_FALSE(bvtest::hasPromote(access, requestAs(""), "7", "PROD"));
}

TEST(IdentityPolicies, UpsertsAndReads) {
  TestServer s;
  bvtest::addUser(s, "olga", "ops");
  // The form of answer decides the check: empty compares the status only, a final newline compares
  // the whole body, and anything else needs only to occur somewhere in the body.
  struct Step {
    std::string user, method, path, body;
    long status;
    std::string answer;
  };
  // Order matters, because each write changes what later reads return. For example, "7" with ops
  // adds a row; 7.9 with OPS then updates that same row, so it reads back as topology 7, group
  // ops, allow01 0 and allow02 1. The 409 step leaves nothing behind, as 12 is absent from the
  // ids. For environments, a missing allow05 is refused while an explicit null is accepted, and an
  // update keeps the spelling stored first.
  const std::vector<Step> steps = {
      {"admin", "GET", "/topology_access/max_id", "", 200, "{\"max_id\":0}\n"},
      {"admin", "GET", "/topology_access/ids", "", 200, "[]\n"},
      {"admin", "POST", "/topology_access", R"({"topology_id":"7","group_id":"ops","allow01":1})", 200,
       msg("Topology access added successfully")},
      {"admin", "POST", "/topology_access", R"({"topology_id":7.9,"group_id":"OPS","allow01":0,"allow02":1})", 200,
       msg("Topology access updated successfully")},
      {"admin", "POST", "/topology_access", R"({"topology_id":"x","group_id":"dev"})", 200,
       msg("Topology access added successfully")},
      {"admin", "POST", "/topology_access", R"({"topology_id":12,"group_id":"dev","allow01":{"a":1}})", 409, ""},
      {"admin", "POST", "/topology_access", R"([])", 400, error("Invalid JSON")},
      {"olga", "POST", "/topology_access", R"({"topology_id":3,"group_id":"ops"})", 403,
       error("Access denied. Admin privileges required.")},
      // A non-numeric id is kept as written; it is no candidate for max_id.
      {"admin", "GET", "/topology_access/ids", "", 200, "[7,\"x\"]\n"},
      {"admin", "GET", "/topology_access/max_id", "", 200, "{\"max_id\":7}\n"},
      {"olga", "GET", "/topology_access/7/OpS", "", 200,
       R"([{"topology_id":7,"group_id":"ops","allow01":0,"allow02":1,"allow03":null,"allow04":null,"allow05":null}])"
       "\n"},
      {"olga", "GET", "/topology_access/DEV", "", 200,
       R"([{"topology_id":"x","group_id":"dev","allow01":null,"allow02":null,"allow03":null,"allow04":null,"allow05":null}])"
       "\n"},

      {"admin", "POST", "/service_access", R"({"topology_id":7,"group_id":"ops","service":"appsrv","allow01":1})", 200,
       msg("Service access added successfully")},
      {"admin", "POST", "/service_access", R"({"topology_id":7,"group_id":"ops","service":"APPSRV","allow01":1})", 200,
       msg("Service access added successfully")},  // service matched exactly
      {"admin", "POST", "/service_access", R"({"topology_id":7,"group_id":"OPS","service":"appsrv","allow02":1})", 200,
       msg("Service access updated successfully")},
      // The group is matched exactly here: OPS deletes nothing, ops does.
      {"admin", "DELETE", "/service_access/7/OPS/appsrv", "", 200, msg("Service access deleted successfully")},
      {"admin", "GET", "/service_access", "", 200, "\"service\":\"appsrv\""},
      {"admin", "DELETE", "/service_access/7/ops/appsrv", "", 200, msg("Service access deleted successfully")},
      {"admin", "DELETE", "/service_access/7/ops/nothing", "", 200, msg("Service access deleted successfully")},

      {"admin", "POST", "/environment_access",
       R"({"topology_id":7,"group_id":"ops","environment":"PROD","allow01":1,"allow02":0,"allow03":0,"allow04":0})",
       400, error("Missing required field: allow05")},
      {"admin", "POST", "/environment_access", R"({"group_id":"ops"})", 400, error("Missing required field: topology_id")},
      {"admin", "POST", "/environment_access",
       R"({"topology_id":7,"group_id":"ops","environment":"PROD","allow01":1,"allow02":0,"allow03":0,"allow04":0,"allow05":null})",
       200, msg("Environment access added successfully")},
      {"admin", "POST", "/environment_access",
       R"({"topology_id":"7","group_id":"OPS","environment":"prod","allow01":1,"allow02":1,"allow03":0,"allow04":0,"allow05":0})",
       200, msg("Environment access updated successfully")},
      {"olga", "GET", "/environment_access/7/OPS/Prod", "", 200,
       R"([{"topology_id":7,"group_id":"ops","environment":"PROD","allow01":1,"allow02":1,"allow03":0,"allow04":0,"allow05":0}])"
       "\n"},
      {"olga", "GET", "/environment_access/7/ops", "", 200, "\"environment\":\"PROD\""},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    const auto& st = steps[i];
    auto r = bvtest::callAs(s, st.user, st.method, st.path, st.body);
    // A mismatch does not stop the loop, so one wrong step can make later ones fail too; start
    // from the lowest index reported.
    EXPECT_EQ(r.status, st.status) << i << ": " << st.method << " " << st.path << " " << st.body << "\n" << r.body;
    // This must precede the next test, because back() on an empty string is undefined.
    if (st.answer.empty()) continue;
    if (st.answer.back() == '\n')
      EXPECT_EQ(r.body, st.answer) << i << ": " << st.path;
    else
      EXPECT_NE(r.body.find(st.answer), std::string::npos) << i << ": " << st.path << "\n" << r.body;
  }
  // The route matched the row for ops, the check matches exactly, so the grant is real.
  EXPECT_TRUE(bv::auth::CheckEnvPermission(*s.app().mainDB, "olga", EnvPermission::Allow02, "7", "PROD"));
  // Two service rows were added, appsrv and APPSRV, and only the first was deleted, so exactly one
  // is left. The size is asserted before indexing into it.
  auto svc = s.get("/service_access").json();
  ASSERT_EQ(svc.size(), 1u);
  EXPECT_EQ(svc[0]["service"], "APPSRV");
}

TEST(IdentityPolicies, Deletes) {
  TestServer s;
  auto& db = *s.app().mainDB;
  // Topology 7 starts with one topology row, one service row and two environment rows, for ops and
  // dev; topology 8 starts with one row in each table. The counts below are worked out from this.
  for (auto sql : {"INSERT INTO topology_access (topology_id, group_id, allow01) VALUES (7, 'ops', 1), (8, 'ops', 1)",
                   "INSERT INTO service_access (topology_id, group_id, service) VALUES (7, 'ops', 'a'), (8, 'ops', 'b')",
                   "INSERT INTO environment_access (topology_id, group_id, environment) VALUES (7, 'ops', 'P'), "
                   "(7, 'dev', 'P'), (8, 'ops', 'P')"})
    ASSERT_TRUE(db.exec(sql).ok());
  // The table name is joined into the SQL because a placeholder can only stand for a value, so
  // pass literal names only.
  auto count = [&](const std::string& table, int topology) {
    auto r = db.query("SELECT COUNT(*) FROM " + table + " WHERE topology_id = ?", {std::int64_t(topology)});
    return r->rows[0].integer(0);
  };

  // OPS finds the ops rows whatever the letter case. The ops environment row goes along with the
  // topology row, taking that count from 2 to 1.
  auto r = s.call("DELETE", "/topology_access/7/OPS");
  EXPECT_EQ(r.body, msg("Topology access deleted successfully"));
  EXPECT_EQ(count("topology_access", 7), 0);
  EXPECT_EQ(count("environment_access", 7), 1);  // dev's row stays
  EXPECT_EQ(count("service_access", 7), 1);      // not touched by this route

  // Group and environment both match regardless of case here, so DEV/p removes the dev row for P.
  r = s.call("DELETE", "/environment_access/7/DEV/p");
  EXPECT_EQ(r.body, msg("Environment access deleted successfully"));
  EXPECT_EQ(count("environment_access", 7), 0);

  // Clears all three tables, but for the given topology alone: the service row of topology 7
  // survives.
  r = s.call("DELETE", "/delete-topology/8");
  EXPECT_EQ(r.body, msg("All access records for topology deleted successfully"));
  for (auto t : {"topology_access", "service_access", "environment_access"}) EXPECT_EQ(count(t, 8), 0) << t;
  EXPECT_EQ(count("service_access", 7), 1);

  // That surviving row belongs to olga's own group, yet membership gives no right to delete.
  // Either call would have removed it, so the final count of 1 shows that a refusal leaves the
  // data alone.
  bvtest::addUser(s, "olga", "ops");
  EXPECT_EQ(bvtest::callAs(s, "olga", "DELETE", "/delete-topology/7").status, 403);
  EXPECT_EQ(bvtest::callAs(s, "olga", "DELETE", "/service_access/7/ops/a").status, 403);
  EXPECT_EQ(count("service_access", 7), 1);
}
