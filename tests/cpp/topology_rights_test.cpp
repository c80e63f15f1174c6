// The topology and service rights the permission matrix grants are what the
// server lets a non-administrator see and do.
#include <gtest/gtest.h>

#include <filesystem>

#include "handlers/topology_rights.hpp"
#include "identity_support.hpp"

using bvtest::TestServer;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Runs a real TestServer over two topologies and checks, by HTTP status, response body, files on
// disk and log rows, what users with and without grants can list, read, operate and edit. Each
// test builds its own Installation, whose constructor writes the INI files, starts the server and
// then saves users and grants through it, so nothing a test changes reaches the next one. Requests
// go through as(), which sends them under a named user; olga holds grants, nemo holds none, and
// admin shows what passes without any.
constexpr const char* kUuid = "6f1c2a9e-4b7d-4e0a-9c3b-2d5e8f7a1b00";
// RoutesByRight compares a whole response body with this text, so rewording the server's refusal
// breaks that test.
constexpr const char* kDenied = "Access denied. Insufficient permissions for this operation";

// Two topologies, one with a numeric id and one with a UUID; group "ops" may
// see both, edit the INI files of the UUID one, and stop one service of the first.
struct Installation {
  // Declared before s, so the server is destroyed first and the folder object outlives it.
  bvtest::TempDir d;
  std::unique_ptr<TestServer> s;
  std::string prodIni, homolIni, linkIni, target;

  Installation() {
    prodIni = d.file("prod/appserver.ini");
    homolIni = d.file("homol/appserver.ini");
    linkIni = d.file("homol/linked.ini");
    target = d.file("secret.txt");
    d.write("prod/appserver.ini", "[Prod]\nk=1\n");
    d.write("homol/appserver.ini", "[Homol]\nk=1\n");
    d.write("secret.txt", "[S]\nroot=only\n");
    // The link is listed under the topology whose INI files olga may edit, so a 403 on it comes
    // from its being a link and not from a missing grant.
    fs::create_symlink(target, linkIni);
    json cfg = json::array({
        {{"id", 1},
         {"name", "Prod"},
         {"services", {"bvp1", "bvp2"}},
         {"environments", {"Prod"}},
         {"path_to_ini", {prodIni}}},
        {{"id", kUuid}, {"name", "Homol"}, {"services", {"bvh1"}}, {"path_to_ini", {homolIni, linkIni}}},
    });
    s = std::make_unique<TestServer>(cfg.dump());
    bvtest::addUser(*s, "olga", "ops");
    // The group "nobody" gets no row in either access table, so nemo's refusals show what applies
    // when nothing was granted.
    bvtest::addUser(*s, "nemo", "nobody");
    // Through the API, as the matrix saves them: the UUID id is kept as text.
    for (const json& row : {json{{"topology_id", 1}, {"group_id", "ops"}, {"allow01", 1}, {"allow02", 0},
                                 {"allow03", 0}, {"allow04", 0}, {"allow05", 0}},
                            json{{"topology_id", kUuid}, {"group_id", "ops"}, {"allow01", 1}, {"allow02", 0},
                                 {"allow03", 1}, {"allow04", 0}, {"allow05", 0}}})
      EXPECT_EQ(s->post("/topology_access", row.dump()).status, 200);
    // Only allow01 and allow03 are set, and only for bvp1. Restarting bvp1 and starting bvp2
    // therefore both stay refused in RoutesByRight.
    EXPECT_EQ(s->post("/service_access", json{{"topology_id", 1}, {"group_id", "ops"}, {"service", "bvp1"},
                                              {"allow01", 1}, {"allow02", 0}, {"allow03", 1}, {"allow04", 0},
                                              {"allow05", 0}}
                                            .dump())
                  .status,
              200);
  }
  // A null body is sent as an empty string; dump() alone would turn it into the four letters null.
  bvtest::HttpResult as(const std::string& user, const std::string& method, const std::string& path,
                        const json& body = nullptr) {
    return bvtest::callAs(*s, user, method, path, body.is_null() ? "" : body.dump());
  }
  // Returns -1 when the query fails or gives no row, so a broken query cannot pass for "no
  // refusals" in a comparison with 0.
  long refusals() {
    auto r = s->app().logDB->query("SELECT COUNT(*) FROM log WHERE action = 'Access denied'", {});
    return r && !r->rows.empty() ? long(r->rows[0].integer(0)) : -1;
  }
};

// Brings numeric and text ids to one form for comparison: 1 becomes "1", while a string is taken
// with get(), because dump() would leave its quotes on.
std::vector<std::string> ids(const json& list, const char* key = "id") {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(r[key].is_string() ? r[key].get<std::string>() : r[key].dump());
  return out;
}

}  // namespace

TEST(TopologyRights, TextIdsAreStoredAndCompared) {
  Installation f;
  // The numeric id comes back as a number and the UUID as text, so both kinds live in one list.
  EXPECT_EQ(f.s->get("/topology_access/ids").json(), json({1, kUuid}));
  // The UUID row takes no part in the maximum; only the id 1 counts.
  EXPECT_EQ(f.s->get("/topology_access/max_id").json(), json({{"max_id", 1}}));
  // The grant was saved for "ops" and is asked for as "OPS": the lookup must ignore the case of
  // the group.
  auto rows = f.s->get(std::string("/topology_access/") + kUuid + "/OPS").json();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["topology_id"], kUuid);
  // Numeric text still lands as the number it spells.
  ASSERT_EQ(f.s->post("/topology_access", R"({"topology_id":"1","group_id":"ops","allow01":1,"allow02":1})").body,
            R"({"message":"Topology access updated successfully"})" "\n");
}

TEST(TopologyRights, ListsShowOnlyVisibleTopologies) {
  Installation f;
  EXPECT_EQ(ids(f.as("olga", "GET", "/configs").json()), (std::vector<std::string>{"1", kUuid}));
  // List routes leave out what the user may not see and answer with an empty list, unlike the
  // routes for a single topology, which answer 403.
  EXPECT_EQ(ids(f.as("nemo", "GET", "/configs").json()), std::vector<std::string>{});
  EXPECT_EQ(ids(f.as("admin", "GET", "/configs").json()).size(), 2u);
  EXPECT_EQ(f.as("nemo", "GET", "/get-tenants").json(), json({{"tenants", json::array()}}));
  EXPECT_EQ(ids(f.as("olga", "GET", "/get-tenants").json()["tenants"]), (std::vector<std::string>{"1", kUuid}));
  // Seeing one topology is granted per topology.
  ASSERT_EQ(f.s->post("/topology_access", json{{"topology_id", kUuid}, {"group_id", "ops"}, {"allow01", 0}}.dump())
                .status,
            200);
  EXPECT_EQ(ids(f.as("olga", "GET", "/configs").json()), std::vector<std::string>{"1"});
}

TEST(TopologyRights, RoutesByRight) {
  Installation f;
  // A std::string, because the paths below are built with + and two plain character pointers
  // cannot be added.
  const std::string u = kUuid;
  struct Case {
    std::string user, method, path;
    json body;
    long status;
  };
  // All cases run in order on one installation. The PUT that rewrites homol/appserver.ini must
  // stay ahead of the update-section that adds x=3, or it would overwrite that key and the last
  // check of this test would fail.
  const std::vector<Case> cases = {
      // Seeing a topology.
      {"olga", "GET", "/configs/" + u, nullptr, 200},
      {"nemo", "GET", "/configs/" + u, nullptr, 403},
      {"nemo", "GET", "/configs/" + u + "/services", nullptr, 403},
      {"olga", "GET", "/tenants/" + u, nullptr, 200},
      {"nemo", "GET", "/tenants/" + u, nullptr, 403},
      {"olga", "GET", "/get-environments/1", nullptr, 200},
      {"nemo", "GET", "/get-environments/1", nullptr, 403},
      {"nemo", "GET", "/get-services/1", nullptr, 403},
      {"nemo", "GET", "/exclusive-mode/1", nullptr, 403},
      {"nemo", "GET", "/get-ini-path/1", nullptr, 403},
      {"nemo", "GET", "/get-ini-keys/1/Prod", nullptr, 403},
      // Whole-topology actions need "Operar serviços".
      {"olga", "POST", "/stop-all/1", nullptr, 403},
      {"olga", "POST", "/restart-all/1", nullptr, 403},
      {"olga", "POST", "/exclusive-mode-on/1", nullptr, 403},
      // One service: its own flag or the topology's; "postgres" is no service of the installation.
      {"olga", "POST", "/restart-service", json{{"serviceName", "bvp1"}}, 403},
      {"olga", "POST", "/start-service", json{{"serviceName", "bvp2"}}, 403},
      {"nemo", "POST", "/stop-service", json{{"serviceName", "bvp1"}}, 403},
      {"olga", "POST", "/stop-service", json{{"serviceName", "postgres"}}, 404},
      {"admin", "POST", "/stop-service", json{{"serviceName", "postgres"}}, 404},
      // Writing INI files needs "Editar INI" on a topology that lists them.
      {"olga", "PUT", "/put-ini-file", json{{"ini_file_path", f.prodIni}, {"content", "[Prod]\nk=2\n"}}, 403},
      {"olga", "PUT", "/put-ini-file", json{{"ini_file_path", f.homolIni}, {"content", "[Homol]\nk=2\n"}}, 200},
      {"olga", "POST", "/update-section/1", json{{"section", "Prod"}, {"updates", {{"k", "3"}}}}, 403},
      {"olga", "POST", "/update-section/" + u, json{{"section", "Homol"}, {"updates", {{"x", "3"}}},
                                                    {"ini_files", {f.homolIni}}}, 200},
      {"olga", "POST", "/update-section/" + u, json{{"section", "Prod"}, {"updates", {{"x", "3"}}},
                                                    {"ini_files", {f.prodIni}}}, 403},
      {"olga", "POST", "/remove-duplicate", json{{"file_path", f.prodIni}}, 403},
      {"olga", "POST", "/validate-ini", json{{"ini_file_path", f.prodIni}}, 200},
      {"nemo", "POST", "/validate-ini", json{{"ini_file_path", f.prodIni}}, 403},
      {"nemo", "POST", "/get-ini-file", json{{"ini_file_path", f.prodIni}}, 403},
      {"olga", "POST", "/get-ini-file", json{{"ini_file_path", f.prodIni}}, 200},
      // A listed INI name that is a link is never followed for them.
      {"olga", "POST", "/get-ini-file", json{{"ini_file_path", f.linkIni}}, 403},
      {"olga", "PUT", "/put-ini-file", json{{"ini_file_path", f.linkIni}, {"content", "[S]\nroot=olga\n"}}, 403},
      {"olga", "POST", "/validate-ini", json{{"ini_file_path", f.linkIni}}, 403},
      {"admin", "POST", "/get-ini-file", json{{"ini_file_path", f.linkIni}}, 200},
  };
  for (const auto& c : cases) {
    auto r = f.as(c.user, c.method, c.path, c.body);
    // The body and the response are printed as well, since many cases share a user and a path and
    // the status alone would not tell which one failed.
    EXPECT_EQ(r.status, c.status) << c.user << " " << c.method << " " << c.path << " " << c.body.dump() << " -> "
                                  << r.body;
  }
  // The raw string stops after the opening quote of the value, so the expected body is the error
  // object around kDenied plus a newline, compared byte for byte.
  EXPECT_EQ(f.as("olga", "POST", "/stop-all/1").body, std::string(R"({"error":")") + kDenied + "\"}\n");
  // A name that no topology lists gets its own message and a 404, for admin too, so this answer
  // does not depend on rights.
  EXPECT_EQ(f.as("olga", "POST", "/stop-service", json{{"serviceName", "postgres"}}).json()["error"],
            "Service 'postgres' is not listed in any topology");
  // A 403 alone would not show that nothing was written, so the file behind the link is read back.
  EXPECT_EQ(f.d.read("secret.txt"), "[S]\nroot=only\n");
  // Four refused requests above aim at this file: the PUT, both update-section calls and
  // remove-duplicate. None may leave a trace.
  EXPECT_EQ(f.d.read("prod/appserver.ini"), "[Prod]\nk=1\n");
  // Shows that the permitted update reached the disk, written as x=3 without blanks.
  EXPECT_NE(f.d.read("homol/appserver.ini").find("x=3"), std::string::npos);
}

TEST(TopologyRights, RefusalsAreLogged) {
  Installation f;
  // Setting up users and grants must log no refusal, or the count of 2 below would not belong to
  // the two calls alone.
  EXPECT_EQ(f.refusals(), 0);
  EXPECT_EQ(f.as("olga", "POST", "/stop-all/1").status, 403);
  EXPECT_EQ(f.as("olga", "POST", "/restart-service", json{{"serviceName", "bvp1"}}).status, 403);
  EXPECT_EQ(f.refusals(), 2);
  // Ordering by id puts the stop-all refusal in row 0 and the restart refusal in row 1, which the
  // checks below rely on.
  auto r = f.s->app().logDB->query(
      "SELECT user, origin, result, log_result FROM log WHERE action = 'Access denied' ORDER BY id", {});
  ASSERT_EQ(r->rows.size(), 2u);
  EXPECT_EQ(r->rows[0].text(0), "olga");
  EXPECT_EQ(r->rows[0].text(1), "POST /stop-all/1");
  EXPECT_EQ(r->rows[0].text(2), "Failed");
  // The entry must name the right that was lacking, not just the route, so the log explains the
  // refusal.
  EXPECT_NE(r->rows[0].text(3).find("Operar serviços"), std::string::npos) << r->rows[0].text(3);
  EXPECT_NE(r->rows[1].text(3).find("Reiniciar"), std::string::npos) << r->rows[1].text(3);
}

// The monitor's per-topology message goes only to those who may see the topology.
TEST(TopologyRights, MonitorMessagesFollowViewRight) {
  Installation f;
  // The filter is called directly with hand-made messages, so no live channel and no monitor run
  // is needed.
  const auto rights = f.s->app().rights();
  // The id is the text "1" although the configuration holds the number 1; olga must still be
  // matched to her grant.
  const json prod = {{"channel", "monitor"}, {"id", "1"}, {"topology", "Prod"}, {"services", json::array()}};
  const json homol = {{"channel", "monitor"}, {"id", kUuid}, {"topology", "Homol"}, {"services", json::array()}};
  // This message carries no topology id, so it reaches nemo as well, even though it names a
  // service of a topology he cannot see.
  const json alert = {{"channel", "alert"}, {"content", "Serviço Parado (externo) bvp1"}};
  struct Case {
    std::string user;
    json message;
    bool receives;
  };
  // The last case has an empty user name, which must be refused the per-topology message just as
  // nemo is.
  for (const auto& c : std::vector<Case>{{"olga", prod, true},
                                         {"olga", homol, true},
                                         {"nemo", prod, false},
                                         {"nemo", homol, false},
                                         {"admin", prod, true},
                                         {"nemo", alert, true},
                                         {"", prod, false}})
    EXPECT_EQ(bv::handlers::viewerMayReceive(rights, *f.s->app().keys, c.user, c.message), c.receives)
        << c.user << " " << c.message.dump();
}
