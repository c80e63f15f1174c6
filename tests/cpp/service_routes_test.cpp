// The service action routes over HTTP against real init scripts and real
// appsrvlinux processes inside the service fixture's mount namespace.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "handlers/actions.hpp"
#include "monitor/monitor.hpp"
#include "service_fixture.hpp"
#include "test_support.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using bvtest::InitScript;
using nlohmann::json;

// Adds two probes to the service fixture: what the action log recorded, and whether a script's
// process is alive. Tests start a TestServer from a topology JSON, put scripts or units on the
// fixture's host, and then compare the HTTP answer with both probes.
class ServiceRoutes : public bvtest::ServiceTest {
 protected:
  // Newest action-log row: action, result, log_result, tenant, service.
  static std::vector<std::string> lastRow(bvtest::TestServer& srv) {
    // The highest id is the latest insert. The column order here fixes what the indexes mean in
    // the tests: 0 is the action, 1 the result, 2 the log text.
    auto r = srv.app().logDB->query(
        "SELECT action, result, log_result, tenant, service FROM log ORDER BY id DESC LIMIT 1", {});
    // A failed query and an empty log both give an empty vector, which no comparison with a full
    // row can match.
    if (!r || r->rows.empty()) return {};
    std::vector<std::string> out;
    for (size_t i = 0; i < 5; ++i) out.push_back(r->rows[0].text(i));
    return out;
  }
  // A snapshot of this moment. Callers wrap it in eventually() where the process may still be
  // starting or ending.
  bool running(const std::string& dir) { return !host->appsrvlinuxIn(dir).empty(); }
};

TEST_F(ServiceRoutes, SingleServiceActionsAreLogged) {
  // bvmissing is listed in the topology but gets no script, so it gets past the check for listed
  // services and fails in the backend. An unlisted name would be answered with 404 instead.
  bvtest::TestServer srv(R"([{"id": 1, "name": "Prod", "services": ["bvweb", "bvmissing"]}])");
  std::string dir = host->addInitScript({.name = "bvweb"});

  auto res = srv.post("/start-service", R"({"serviceName":"bvweb"})");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.json()["message"], "Service 'bvweb' started successfully.");
  EXPECT_TRUE(bvtest::eventually([&] { return running(dir); }));
  // The tenant column holds "All" for a single-service action, not the topology's name; the bulk
  // routes below log "Prod".
  EXPECT_EQ(lastRow(srv), (std::vector<std::string>{"Start Service", "Success", "Serviço iniciado com sucesso",
                                                    "All", "bvweb"}));
  // The route also leaves a mark in the monitor's state, which the stop further down does in the
  // same way for recentlyStopped.
  EXPECT_TRUE(srv.app().monitorState->recentlyStarted("bvweb"));

  res = srv.post("/restart-service", R"({"serviceName":"bvweb"})");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.json()["message"], "Service 'bvweb' restarted successfully.");
  EXPECT_TRUE(bvtest::eventually([&] { return running(dir); }));
  EXPECT_EQ(lastRow(srv)[0], "Restart Service");

  res = srv.post("/stop-service", R"({"serviceName":"bvweb"})");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.json()["message"], "Service 'bvweb' stopped successfully.");
  // Checked at once: this route answers after the stop is complete, unlike /stop-all, which just
  // sends the commands.
  EXPECT_FALSE(running(dir));
  EXPECT_EQ(lastRow(srv), (std::vector<std::string>{"Stop Service", "Success", "Serviço parado com sucesso", "All",
                                                    "bvweb"}));
  EXPECT_TRUE(srv.app().monitorState->recentlyStopped("bvweb"));

  // A backend failure is a 500 and a failed row; a missing name is refused before any row.
  res = srv.post("/start-service", R"({"serviceName":"bvmissing"})");
  EXPECT_EQ(res.status, 500);
  // Only the beginning is compared, since the rest is the backend's own error text.
  EXPECT_EQ(res.json()["error"].get<std::string>().rfind("Failed to start the service 'bvmissing': ", 0), 0u)
      << res.body;
  auto row = lastRow(srv);
  ASSERT_EQ(row.size(), 5u);
  EXPECT_EQ(row[1], "Failed");
  EXPECT_EQ(row[2].rfind("Erro: ", 0), 0u) << row[2];
  // An absent field, an empty string, a body that is not JSON and a value of the wrong type all
  // lead to the same answer, so a client sees one error for every form of missing name.
  for (const char* body : {"{}", R"({"serviceName":""})", "not json", R"({"serviceName":7})"}) {
    res = srv.post("/stop-service", body);
    EXPECT_EQ(res.status, 400) << body;
    EXPECT_EQ(res.json()["error"], "Service name not provided") << body;
  }
  EXPECT_EQ(lastRow(srv)[1], "Failed");  // no new row
}

TEST_F(ServiceRoutes, ListsAndLookups) {
  // Covers untidy configuration: one numeric and one text id, service lists with numbers and empty
  // strings, and an "environments" value that is not a list. The second topology exists but has no
  // usable service, which sets it apart from an unknown id in the checks below.
  bvtest::TestServer srv(R"([
    {"id": 3, "name": "Prod", "topology_type": "single", "environments": ["P12"],
     "services": ["bvlist1", 5, "", "bvlist2", "bvnothere"]},
    {"id": "bad", "name": "Empty", "services": [1, ""], "environments": "x"}
  ])");
  host->addInitScript({.name = "bvlist1", .displayName = "Primeiro"});
  host->addInitScript({.name = "bvlist2"});
  ASSERT_TRUE(srv.post("/start-service", R"({"serviceName":"bvlist1"})").status == 200);

  auto res = srv.get("/get-services/3");
  ASSERT_EQ(res.status, 200) << res.body;
  auto list = res.json();
  // Five entries are configured; the number 5 and the empty string are skipped and three remain,
  // in their configured order.
  ASSERT_EQ(list.size(), 3u) << res.body;
  EXPECT_EQ(list[0]["Name"], "bvlist1");
  EXPECT_EQ(list[0]["DisplayName"], "Primeiro");
  EXPECT_EQ(list[0]["Status"], "Running");
  // bvlist2 has a script but was not started.
  EXPECT_EQ(list[1]["Status"], "Stopped");
  EXPECT_EQ(list[2]["Name"], "bvnothere");  // listed with whatever its query gives

  struct Case {
    std::string path;
    int status;
    std::string error;
  };
  // /get-services tells the two cases apart: "bad" exists without usable services and gives 400,
  // while 4 exists nowhere and gives 404. The exclusive-mode route words its error differently,
  // and the texts are compared exactly.
  for (const Case& c : std::vector<Case>{
           {"/get-services/bad", 400, "No services found for environment id bad"},
           {"/get-services/4", 404, "No environment found for id 4"},
           {"/get-service-environments/4", 404, "No environment found for id 4"},
           {"/get-environments/nope", 404, "No environment found for id nope"},
           {"/exclusive-mode/nope", 404, "No environment found for tenant ID nope"},
       }) {
    res = srv.get(c.path);
    EXPECT_EQ(res.status, c.status) << c.path;
    EXPECT_EQ(res.json()["error"], c.error) << c.path;
  }
  // Here a topology without usable services gives 404 just as an unknown id does, although
  // /get-services answers 400 for the same "bad".
  for (const char* path : {"/start-all/bad", "/stop-all/4", "/restart-all/bad", "/exclusive-mode-on/bad"}) {
    res = srv.post(path, "");
    EXPECT_EQ(res.status, 404) << path;
  }
  EXPECT_EQ(srv.post("/stop-all/bad", "").json()["error"], "no services found for environment id bad");

  EXPECT_EQ(srv.get("/get-environments/3").json(), json::parse(R"({"environments":["P12"]})"));
  // A value that is not a list comes back as null, not as an error or an empty list.
  EXPECT_EQ(srv.get("/get-environments/bad").json(), json::parse(R"({"environments":null})"));
  // Ids keep their JSON type, number or string, and a missing topology_type is sent as null
  // instead of being left out.
  EXPECT_EQ(srv.get("/get-tenants").json(), json::parse(R"({"tenants":[
    {"id":3,"name":"Prod","topology_type":"single"},{"id":"bad","name":"Empty","topology_type":null}]})"));
  // Exclusive mode reads as false for a topology that was not switched.
  EXPECT_EQ(srv.get("/exclusive-mode/3").json(), json::parse(R"({"exclusive_mode":false})"));

  // The host inventory holds the init scripts.
  res = srv.get("/get-all-services");
  ASSERT_EQ(res.status, 200);
  bool seen = false;
  // Looks for one known script, because the list may hold other services as well.
  for (const auto& s : res.json()) seen = seen || s["Name"] == "bvlist1";
  EXPECT_TRUE(seen) << res.body;
  // A blank or a semicolon in the server name is refused. The next two lines cover a body that is
  // not an object, which gives 400, and a server of nothing but blanks, which is accepted.
  EXPECT_EQ(srv.post("/discover-services", R"({"server":"bad host;rm"})").json()["error"], "invalid server name");
  EXPECT_EQ(srv.post("/discover-services", "[1]").status, 400);
  EXPECT_EQ(srv.post("/discover-services", R"({"server":"  "})").status, 200);
}

TEST_F(ServiceRoutes, StartAllAndStopAllSendCommandsPerService) {
  // bvexcl is in both lists, which shows how the bulk routes treat an exclusive service: the start
  // leaves it out, the stop includes it.
  bvtest::TestServer srv(R"([{"id": "t1", "name": "Prod", "services": ["bvall1", "bvall2", "bvexcl"],
    "exclusive_mode_services": ["bvexcl"]}])");
  std::string d1 = host->addInitScript({.name = "bvall1"});
  std::string d2 = host->addInitScript({.name = "bvall2"});
  std::string dx = host->addInitScript({.name = "bvexcl"});

  auto res = srv.post("/start-all/t1", "");
  ASSERT_EQ(res.status, 200) << res.body;
  // "success" means that the command was sent, not that the service is up. That is why the
  // processes are polled for afterwards.
  EXPECT_EQ(res.json(), json::parse(R"([{"service":"bvall1","message":"Start command sent","success":true},
    {"service":"bvall2","message":"Start command sent","success":true}])"));
  EXPECT_TRUE(bvtest::eventually([&] { return running(d1) && running(d2); }));
  // Looked at after the other two are up, when a start sent along with theirs would have had time
  // to show.
  EXPECT_FALSE(running(dx));
  EXPECT_EQ(lastRow(srv), (std::vector<std::string>{"Start All Services", "Success",
                                                    "Comandos de início enviados para todos os serviços.", "Prod",
                                                    "Start All"}));

  res = srv.post("/stop-all/t1", "");
  ASSERT_EQ(res.status, 200) << res.body;
  // Three entries against two for the start: the exclusive service is stopped too, even though it
  // was not running.
  EXPECT_EQ(res.json().size(), 3u);
  EXPECT_EQ(res.json()[2]["message"], "Stop command sent");
  EXPECT_TRUE(bvtest::eventually([&] { return !running(d1) && !running(d2); }));
  EXPECT_EQ(lastRow(srv)[0], "Stop All Services");
}

TEST_F(ServiceRoutes, ExclusiveModeSwapsServiceSets) {
  // bvboth is in the normal and in the exclusive list, so its final state reveals the order of the
  // two steps in each direction. t3 has no exclusive list and serves for the refusal.
  bvtest::TestServer srv(R"([{"id": "t2", "name": "Prod", "services": ["bvord1", "bvboth"],
    "exclusive_mode_services": ["bvboth", "bvonly"]}, {"id": "t3", "services": ["bvord1"]}])");
  std::string d1 = host->addInitScript({.name = "bvord1"});
  std::string db = host->addInitScript({.name = "bvboth"});
  std::string dx = host->addInitScript({.name = "bvonly"});
  // Gives the switch a running service to stop; otherwise the later check that bvord1 is down
  // would prove nothing.
  ASSERT_EQ(srv.post("/start-service", R"({"serviceName":"bvord1"})").status, 200);

  EXPECT_EQ(srv.post("/exclusive-mode-on/t3", "").json()["error"],
            "No services defined for exclusive mode for tenant ID t3");

  auto res = srv.post("/exclusive-mode-on/t2", "");
  ASSERT_EQ(res.status, 200) << res.body;
  auto j = res.json();
  EXPECT_EQ(j["message"], "Exclusive mode activated for tenant ID t2.");
  // The normal list is stopped first (bvord1, bvboth), then the exclusive list is started (bvboth,
  // bvonly). In the opposite order bvboth would end up stopped.
  ASSERT_EQ(j["stopped_services"].size(), 2u);
  EXPECT_EQ(j["stopped_services"][0]["service"], "bvord1");
  EXPECT_EQ(j["stopped_services"][0]["success"], true);
  ASSERT_EQ(j["started_services"].size(), 2u);
  EXPECT_EQ(j["started_services"][1]["service"], "bvonly");
  // No polling: the switch answers after its stops are complete.
  EXPECT_FALSE(running(d1));
  EXPECT_TRUE(bvtest::eventually([&] { return running(db); }));  // in both lists: stopped, then started
  EXPECT_TRUE(bvtest::eventually([&] { return running(dx); }));
  EXPECT_EQ(srv.get("/exclusive-mode/t2").json()["exclusive_mode"], true);
  EXPECT_EQ(lastRow(srv), (std::vector<std::string>{"Set exclusive mode on", "Success", "Final ativação modo exclusivo",
                                                    "Prod", "Exclusive Mode"}));

  res = srv.post("/exclusive-mode-off/t2", "");
  ASSERT_EQ(res.status, 200) << res.body;
  j = res.json();
  EXPECT_EQ(j["message"], "Exclusive mode deactivated for tenant ID t2.");
  // Switching off starts the normal list (bvord1, bvboth) before it stops the exclusive one
  // (bvboth, bvonly). Both counts are 2, yet of the three services only bvord1 stays up.
  EXPECT_EQ(j["started_services"].size(), 2u);
  EXPECT_EQ(j["stopped_services"].size(), 2u);
  EXPECT_TRUE(bvtest::eventually([&] { return running(d1); }));
  EXPECT_FALSE(running(db));  // started with the list, then stopped as exclusive
  EXPECT_FALSE(running(dx));
  EXPECT_EQ(srv.get("/exclusive-mode/t2").json()["exclusive_mode"], false);
}

TEST_F(ServiceRoutes, ServiceEnvironmentsFromEachServiceIni) {
  // bvenv1 is listed twice, but the answer is an object keyed by service name, so it appears once.
  bvtest::TestServer srv(R"([{"id": "t4", "services": ["bvenv1", "bvenv2", "bvenv1"]}])");
  std::string dir = host->addInitScript({.name = "bvenv1"});
  {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the request. Blanks around values are dropped and empty parts of the comma list are skipped:
    // " A, ,B ," becomes A and B.
    std::ofstream(dir + "/appserver.ini") << "[General]\napp_environment = P12 \napp_environment_extra= A, ,B ,\n";
  }
  // Without a pathbin there is no directory in which to look for the ini. The service is still
  // listed, with an empty string and an empty list.
  host->addInitScript({.name = "bvenv2", .pathbin = false});
  auto res = srv.get("/get-service-environments/t4");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.json(), json::parse(R"({"bvenv1":{"principal":"P12","extra":["A","B"]},
    "bvenv2":{"principal":"","extra":[]}})"));
}

// Sequential restart; manual-start (not enabled) and exclusive services are left alone.
TEST_F(ServiceRoutes, RestartAllInOrderSkipsManualAndExclusive) {
  // The second argument is the settings text. With restart_manual_services=0 services that are not
  // enabled are passed over, and respect_services_order=1 selects the sequential restart.
  bvtest::TestServer srv(R"([{"id": 9, "name": "Prod", "services": ["bvu1", "bvu2", "bvuex"],
    "exclusive_mode_services": ["bvuex"]}])",
                         "[setup]\nrestart_manual_services=0\nrespect_services_order=1\n");
  host->addUnit({.name = "bvu1", .execStart = "/bin/true", .state = "inactive"});
  // "disabled" makes this the manual-start unit, while bvu1 keeps the fixture's default.
  host->addUnit({.name = "bvu2", .execStart = "/bin/true", .state = "inactive", .enabled = "disabled"});
  host->addUnit({.name = "bvuex", .execStart = "/bin/true", .state = "inactive"});

  auto res = srv.post("/restart-all/9", "");
  ASSERT_EQ(res.status, 200) << res.body;
  auto j = res.json();
  // Of three services bvu2 drops out as manual start and bvuex as exclusive. Skipped services get
  // no entry in the answer.
  ASSERT_EQ(j.size(), 1u) << res.body;
  EXPECT_EQ(j[0]["service"], "bvu1");
  EXPECT_EQ(j[0]["success"], true) << res.body;
  // The unit was inactive before, so a restart also brings up a service that was down. The state
  // is read without polling because the sequential restart has finished by now.
  EXPECT_EQ(host->unitState("bvu1"), "active");
  EXPECT_EQ(host->unitState("bvu2"), "inactive");
  EXPECT_EQ(host->unitState("bvuex"), "inactive");
  EXPECT_EQ(lastRow(srv), (std::vector<std::string>{"Restart All Services", "Success",
                                                    "Serviços reiniciados com sucesso.", "Prod", "Restart All"}));

  // Start all skips the manual-start service too; exclusive mode off starts it.
  res = srv.post("/start-all/9", "");
  ASSERT_EQ(res.json().size(), 1u) << res.body;
  res = srv.post("/exclusive-mode-off/9", "");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(host->unitState("bvu2"), "active");
}

// Progress messages and the panic guard, on a handler called directly.
class ThrowingRunner : public bv::process::CommandRunner {
 public:
  // Both ways of launching a command throw, so the exception reaches the handler whichever one it
  // uses, instead of an ordinary error result.
  bv::process::RunResult run(const bv::process::Command&) override { throw std::runtime_error("runner broke"); }
  bv::Result<int> startDetached(const bv::process::Command&) override { throw std::runtime_error("runner broke"); }
};

TEST_F(ServiceRoutes, ProgressMessagesAndPanicGuard) {
  bvtest::TestServer srv(R"([{"id": "t5", "name": "Prod", "services": ["bvmsg"]}])");
  host->addInitScript({.name = "bvmsg"});
  // Wired by hand from the running server's parts, so log rows still land where lastRow() reads
  // them. The runner and Send are the test's own, which makes commands and messages visible.
  bv::handlers::ActionsHandler h;
  h.Topologies = srv.app().topologies;
  h.Settings = srv.app().settings;
  h.Log = srv.app().actionLog();
  h.Rights = srv.app().rights();
  // A plain pointer, which lets the test swap in the throwing runner later without building a
  // second handler.
  h.Runner = &runner;
  h.Marks = srv.app().monitorState;
  h.Pool = srv.app().pool.get();
  std::vector<json> sent;
  h.Send = [&sent](json m) { sent.push_back(std::move(m)); };
  // Checks the envelope of the collected messages, returns their texts and empties the list, so
  // the next call sees newer messages only. The checks are EXPECTs because an ASSERT cannot be
  // used in a lambda that returns a value.
  auto contents = [&sent] {
    std::vector<std::string> out;
    for (const auto& m : sent) {
      EXPECT_EQ(m["channel"], "alert");
      EXPECT_EQ(m["id"].get<std::string>().size(), 36u);
      out.push_back(m["content"]);
    }
    sent.clear();
    return out;
  };

  bv::http::Request req;
  req.method = "POST";
  // The handler is called without the HTTP layer in front, so the test has to supply the user
  // itself.
  req.ctx["current_user"] = "admin";
  req.body = R"({"serviceName":"bvmsg"})";
  // The service was not started; stopping it is still a success and still sends the message.
  EXPECT_EQ(h.StopService(req).status, 200);
  EXPECT_EQ(contents(), (std::vector<std::string>{"Serviço Parado bvmsg"}));
  req.body = R"({"serviceName":"bvnosuch"})";
  runner.clear();
  EXPECT_EQ(h.StartService(req).status, 404);  // no topology lists it: nothing runs, nothing is sent
  EXPECT_TRUE(runner.commands().empty());
  EXPECT_TRUE(contents().empty());

  bv::http::Request all;
  all.method = "POST";
  all.params["id"] = "t5";
  runner.clear();
  EXPECT_EQ(h.StopAll(all).status, 200);
  // The stop runs in the background: the script's stop, then the check.
  EXPECT_TRUE(bvtest::eventually([&] { return runner.commands().size() >= 2; }));
  // The closing message says that the commands were sent, not that the services are down, which
  // matches the background stop.
  EXPECT_EQ(contents(), (std::vector<std::string>{"Parando serviços. Início. Topologia t5",
                                                  "Comandos de parada enviados para todos os serviços. Topologia t5"}));

  ThrowingRunner broken;
  h.Runner = &broken;
  req.body = R"({"serviceName":"bvmsg"})";
  auto res = h.StartService(req);
  // Without the guard the exception would leave StartService and end this test. The guard turns it
  // into a plain 500 whose body does not mention "runner broke".
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "{\"error\":\"internal server error\"}\n");
  auto row = lastRow(srv);
  ASSERT_EQ(row.size(), 5u);
  EXPECT_EQ(row[0], "Start Service");
  EXPECT_EQ(row[1], "Failed");
  // The log row is written even though the action was cut short by an exception, with its own
  // prefix to tell it from a normal failure.
  EXPECT_EQ(row[2].rfind("Erro interno (panic): ", 0), 0u) << row[2];
}

// A plain user acts on a service through the service's own flag or the
// topology's "Operar serviços"; names no topology lists reach nothing.
TEST_F(ServiceRoutes, ServiceRightsOfPlainUsers) {
  bvtest::TestServer srv(R"([{"id": 4, "name": "Prod", "services": ["bvr1", "bvr2"]}])");
  std::string dir1 = host->addInitScript({.name = "bvr1"});
  std::string dir2 = host->addInitScript({.name = "bvr2"});
  // The script exists on the host but no topology lists it, so requests for it are answered with
  // 404 instead of the 403 for a listed service without rights.
  std::string free = host->addInitScript({.name = "bvfree"});
  ASSERT_EQ(srv.post("/users", R"({"username":"olga","password":"pw","role":"ops"})").status, 201);
  // Sends a request with olga's token. The grants go through srv.post instead, under the server
  // helper's own login, since a plain user is what is being tested.
  auto as = [&](const std::string& path, const std::string& service) {
    return bvtest::request("POST", srv.url(path), json{{"serviceName", service}}.dump(),
                           {"Authorization: Bearer " + srv.token("olga"), "Content-Type: application/json"});
  };
  // bvr1: "Iniciar" and "Parar" of its own; nothing on the topology.
  ASSERT_EQ(srv.post("/service_access", R"({"topology_id":4,"group_id":"ops","service":"bvr1","allow01":1,"allow02":1,"allow03":1})")
                .status,
            200);
  struct Step {
    std::string path, service;
    long status;
    std::string dir;
    bool runningAfter;
  };
  // The steps build on each other and must stay in this order. bvr1 is started, is still up after
  // the refused restart and is then stopped. The second step also shows that having both start and
  // stop rights does not add up to the right to restart.
  for (const auto& st : std::vector<Step>{{"/start-service", "bvr1", 200, dir1, true},
                                          {"/restart-service", "bvr1", 403, dir1, true},
                                          {"/stop-service", "bvr1", 200, dir1, false},
                                          {"/start-service", "bvr2", 403, dir2, false},
                                          {"/start-service", "bvfree", 404, free, false}}) {
    auto res = as(st.path, st.service);
    EXPECT_EQ(res.status, st.status) << st.path << " " << st.service << " -> " << res.body;
    // A start is polled for. The other outcomes can be checked at once: a stop has finished before
    // its answer, and a refused request launches nothing.
    if (st.runningAfter) EXPECT_TRUE(bvtest::eventually([&] { return running(st.dir); })) << st.path << " " << st.service;
    else EXPECT_FALSE(running(st.dir)) << st.path << " " << st.service;
  }
  // The topology's "Operar serviços" covers every service it lists, one by one and all at once.
  ASSERT_EQ(srv.post("/topology_access", R"({"topology_id":4,"group_id":"ops","allow01":1,"allow02":1})").status, 200);
  // The same request was refused with 403 above; the topology grant alone makes the difference.
  EXPECT_EQ(as("/start-service", "bvr2").status, 200);
  EXPECT_TRUE(bvtest::eventually([&] { return running(dir2); }));
  // Sent directly because as() puts a serviceName into the body, while this route takes its target
  // from the path.
  auto all = bvtest::request("POST", srv.url("/stop-all/4"), "", {"Authorization: Bearer " + srv.token("olga")});
  EXPECT_EQ(all.status, 200) << all.body;
  // /stop-all answers once the commands are sent, so the end of the process has to be waited for.
  EXPECT_TRUE(bvtest::eventually([&] { return !running(dir2); }));
  // The topology grant reaches no further than the services listed there, so the answer is still
  // 404 and the process stays down.
  EXPECT_EQ(as("/start-service", "bvfree").status, 404);
  EXPECT_FALSE(running(free));
}

}  // namespace
