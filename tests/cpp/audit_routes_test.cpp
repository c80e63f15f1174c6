// GET /audit-topology/{topology}: who may ask, and the answers besides the report.
#include <gtest/gtest.h>

#include "identity_support.hpp"

namespace {

using bvtest::TestServer;
using nlohmann::json;

TEST(AuditRoute, ReportRightsAndFailures) {
  bvtest::TempDir d;
  // The ini has to be on disk before the audit reads it, and its sourcepath names the temp folder
  // itself, so the PRD section points at a folder that exists.
  d.write("prd/appserver.ini", "[General]\napp_environment=PRD\n[PRD]\nsourcepath=" + d.path() + "\n");
  json cfg = json::array(
      {{{"id", 1}, {"name", "Produção"}, {"environments", {"PRD"}}, {"path_to_ini", {d.file("prd/appserver.ini")}}},
       {{"id", 2}, {"name", "Outra"}}});
  TestServer s(cfg.dump());
  bvtest::addUser(s, "olga", "ops");
  // Only topology 1 is granted to group ops, with allow01 set and the other four rights at 0. The
  // 200 and 403 that olga gets below both rest on this one row.
  ASSERT_EQ(s.post("/topology_access", json{{"topology_id", 1},
                                            {"group_id", "ops"},
                                            {"allow01", 1},
                                            {"allow02", 0},
                                            {"allow03", 0},
                                            {"allow04", 0},
                                            {"allow05", 0}}
                                           .dump())
                .status,
            200);

  auto r = s.get("/audit-topology/1");
  ASSERT_EQ(r.status, 200) << r.body;
  json report = r.json();
  EXPECT_EQ(report["topology"], "Produção");
  EXPECT_EQ(report["checks"].size(), 12u);
  // Checks are read by position, so inserting or reordering one in the report breaks this line.
  EXPECT_EQ(report["checks"][1]["summary"], "Ambiente principal definido (arquivos de ambiente único).");
  EXPECT_EQ(report["grade"], "red");  // no compiler configured

  EXPECT_EQ(bvtest::callAs(s, "olga", "GET", "/audit-topology/1").status, 200);
  EXPECT_EQ(bvtest::callAs(s, "olga", "GET", "/audit-topology/2").status, 403);
  // A call that brings no user ends in 401, while a known user without the grant gets 403.
  EXPECT_EQ(s.get("/audit-topology/1", false).status, 401);

  auto unknown = s.get("/audit-topology/99");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.json(), (json{{"error", "Topology not found"}}));

  // This has to come last: the running server reads config.json again on a request, so later calls
  // would fail too.
  s.dir().write("config.json", "{ not json");
  auto broken = s.get("/audit-topology/1");
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.json(), (json{{"error", "Failed to load configuration"}}));
}

}  // namespace
