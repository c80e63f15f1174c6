// The information routes: machine load, host listings, service details, CPU
// cores, a topology's memory and service ports. Host views run against real
// processes, the systemctl stand-in and a loopback sshd.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "service/hostinfo.hpp"
#include "service/infos.hpp"
#include "service/locate.hpp"
#include "service_fixture.hpp"
#include "test_support.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using nlohmann::json;
using namespace bv::service;

// The record of a listing whose pid is pid, or null.
json recordOf(const json& listing, int pid) {
  // Units carry a null pid, on which get<int>() would throw, so the type is checked first.
  for (const auto& r : listing["services"])
    if (r["pid"].is_number() && r["pid"].get<int>() == pid) return r;
  return nullptr;
}

// First record with this name, or null. Processes and units share one list, so a test needs unit
// names that no running process has.
json recordNamed(const json& listing, const std::string& name) {
  for (const auto& r : listing["services"])
    if (r["name"] == name) return r;
  return nullptr;
}

// ---- pure parts -------------------------------------------------------------

TEST(InfosParsing, PsLinesSplitIntoFiveFields) {
  struct Case {
    std::string line;
    json want;  // null: line dropped
  };
  // Memory comes in KiB and is reported in MiB to two decimals: 20480 / 1024 = 20 and 1000 / 1024
  // = 0.98. An appsrvlinux process is named after its folder, here "prd", while others take the
  // text after the last slash, which turns [kworker/0:1] into "0:1]". Numbers that can't be read
  // become 0 and the line is kept, but a line without a command is dropped.
  const std::vector<Case> cases = {
      {"  1234 root      20480   1.5   /totvs/p12/prd/appsrvlinux   -d  -x  ",
       {{"pid", 1234}, {"name", "prd"}, {"display_name", "prd"}, {"username", "root"}, {"memory_mb", 20},
        {"cpu_percent", 1.5}, {"status", "running"}, {"type", "process"}, {"create_time", 0},
        {"executable_path", "/totvs/p12/prd/appsrvlinux"}}},
      {"7\tpostgres\t1000\t0.0\t/usr/lib/postgresql/15/bin/postgres -D /var/lib/pg",
       {{"pid", 7}, {"name", "postgres"}, {"display_name", "postgres"}, {"username", "postgres"},
        {"memory_mb", 0.98}, {"cpu_percent", 0}, {"status", "running"}, {"type", "process"}, {"create_time", 0},
        {"executable_path", "/usr/lib/postgresql/15/bin/postgres"}}},
      {"x1 daemon ? bad [kworker/0:1]",
       {{"pid", 0}, {"name", "0:1]"}, {"display_name", "0:1]"}, {"username", "daemon"}, {"memory_mb", 0},
        {"cpu_percent", 0}, {"status", "running"}, {"type", "process"}, {"create_time", 0},
        {"executable_path", "[kworker/0:1]"}}},
      {"   42 root 100 0.0   ", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto got = parsePsLine(c.line);
    if (c.want.is_null()) {
      EXPECT_FALSE(got) << c.line;
    } else {
      // ASSERT, because the next check dereferences the result.
      ASSERT_TRUE(got) << c.line;
      EXPECT_EQ(*got, c.want) << c.line;
    }
  }
}

TEST(InfosParsing, UnitListStatesLocalAndRemote) {
  // The lines cover a full entry, one without a description, which falls back to the whole unit
  // name, and a state with no translation, which passes through unchanged. The last line has too
  // few columns and is dropped, hence five records from six lines.
  const std::string out =
      "cron.service loaded active running Regular background program processing daemon\n"
      "bvx.service loaded activating start\n"
      "bvy.service loaded deactivating stop Y\n"
      "bvz.service loaded failed failed Z\n"
      "bvm.service loaded maintenance x M\n"
      "short line\n";
  struct Case {
    size_t i;
    std::string name, display, local, remote;
  };
  // The same text is parsed both ways because the status words differ: a local listing turns
  // "activating" into "start_pending", a remote one keeps systemd's word. "failed" becomes
  // "stopped" in both.
  auto local = parseServiceUnits(out, true);
  auto remote = parseServiceUnits(out, false);
  ASSERT_EQ(local.size(), 5u);
  ASSERT_EQ(remote.size(), 5u);
  for (const Case& c : std::vector<Case>{
           {0, "cron", "Regular background program processing daemon", "running", "running"},
           {1, "bvx", "bvx.service", "start_pending", "activating"},
           {2, "bvy", "Y", "stop_pending", "deactivating"},
           {3, "bvz", "Z", "stopped", "stopped"},
           {4, "bvm", "M", "maintenance", "maintenance"},
       }) {
    EXPECT_EQ(local[c.i]["name"], c.name);
    EXPECT_EQ(local[c.i]["display_name"], c.display);
    EXPECT_EQ(local[c.i]["status"], c.local) << c.name;
    EXPECT_EQ(remote[c.i]["status"], c.remote) << c.name;
    EXPECT_EQ(local[c.i]["start_type"], "");
    // Only local records have the start_type key, and there it is empty.
    EXPECT_FALSE(remote[c.i].contains("start_type"));
    EXPECT_TRUE(local[c.i]["pid"].is_null());
    EXPECT_EQ(local[c.i]["type"], "service");
  }
}

TEST(InfosParsing, NetDevSumsEveryInterface) {
  // The loopback interface counts too: 1000 + 123456 = 124456 bytes received and 1000 + 654321 =
  // 655321 sent. The eth0 line has no space after its colon, so splitting on blanks alone would
  // lose the first number.
  const std::string text =
      "Inter-|   Receive                                                |  Transmit\n"
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls "
      "carrier compressed\n"
      "    lo:    1000      10    0    0    0     0          0         0     1000      10    0    0    0     0  "
      "     0          0\n"
      "eth0:123456 789 0 0 0 0 0 0 654321 987 0 0 0 0 0 0\n";
  auto n = parseNetDev(text);
  ASSERT_TRUE(n.ok()) << n.message();
  EXPECT_EQ(n->bytesRecv, 124456u);
  EXPECT_EQ(n->packetsRecv, 799u);
  EXPECT_EQ(n->bytesSent, 655321u);
  EXPECT_EQ(n->packetsSent, 997u);
  // Headers without any interface line are an error, not a total of zero.
  EXPECT_FALSE(parseNetDev("Inter-| Receive\n face |bytes\n").ok());
}

TEST(InfosParsing, SamplingIntervalAndLocalServerWords) {
  struct Interval {
    const char* value;
    long long want;
  };
  // Only a whole number above zero is taken, with blanks around it allowed. Anything else,
  // including "2.5" and an unset value, falls back to 5.
  for (const Interval& c : std::vector<Interval>{
           {nullptr, 5}, {"", 5}, {"0", 5}, {"-3", 5}, {"abc", 5}, {"2.5", 5}, {"12", 12}, {" 7 ", 7}})
    EXPECT_EQ(resolveServerInfoInterval(c.value).count(), c.want) << (c.value ? c.value : "(unset)");

  for (const char* s : {"", "local", "LOCAL", "localhost", "LocalHost", "127.0.0.1"})
    EXPECT_TRUE(isLocalServer(s)) << s;
  for (const char* s : {"127.0.0.2", "bvtest-remote", "localhost.localdomain", " local"})
    EXPECT_FALSE(isLocalServer(s)) << s;
}

// The history keeps arrival order and is bounded both by the span behind the
// newest sample and by its count.
TEST(ServerInfoHistory, BoundedByCountAndSpanInArrivalOrder) {
  using namespace std::chrono;
  // Snapshots carry their own time, so a fixed start lets the test cover hours without waiting or
  // reading the clock.
  const auto t0 = system_clock::time_point(sys_days(2026y / 12 / 18));
  auto snap = [&](int n, seconds at) { return ServerInfoSnapshot{json{{"n", n}}, t0 + at}; };
  auto numbers = [](const ServerInfoCache& c) {
    std::vector<int> out;
    for (const auto& s : c.history()) out.push_back(s->sample["n"].get<int>());
    return out;
  };

  ServerInfoCache empty;
  EXPECT_TRUE(empty.history().empty());

  // Five samples into a cache of three push out 1 and 2, well before the span plays a part.
  ServerInfoCache byCount(3);
  for (int n = 1; n <= 5; ++n) byCount.publish(snap(n, seconds(5 * n)));
  EXPECT_EQ(numbers(byCount), (std::vector<int>{3, 4, 5}));
  EXPECT_EQ(byCount.latest()->sample["n"], 5);

  ServerInfoCache bySpan;
  bySpan.publish(snap(1, seconds(0)));
  bySpan.publish(snap(2, seconds(60)));
  bySpan.publish(snap(3, ServerInfoCache::kHistorySpan));  // exactly the span after the first: kept
  EXPECT_EQ(numbers(bySpan), (std::vector<int>{1, 2, 3}));
  // The newest sample sets the cutoff, now 30 s after t0. Sample 1 at 0 s falls behind it and
  // goes, sample 2 at 60 s stays.
  bySpan.publish(snap(4, ServerInfoCache::kHistorySpan + seconds(30)));
  EXPECT_EQ(numbers(bySpan), (std::vector<int>{2, 3, 4}));
  // A gap longer than the span (the host slept) leaves only the new sample.
  bySpan.publish(snap(5, hours(2)));
  EXPECT_EQ(numbers(bySpan), (std::vector<int>{5}));
}

// Each history a reader gets must be a whole state of the cache: no longer than its limit and with
// numbers that rise by one. A gap or repeat would mean that a publish showed through halfway.
TEST(ServerInfoHistory, ReadersSeeWholeOrderedHistoriesWhileTheSamplerWrites) {
  ServerInfoCache cache(50);
  const auto t0 = std::chrono::system_clock::now();
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // The 5000 samples lie 1 ms apart and cover about 5 s, far less than the history span, so only
    // the count limit of 50 removes any.
    for (int n = 0; n < 5000; ++n) cache.publish({json{{"n", n}}, t0 + std::chrono::milliseconds(n)});
    done = true;
  });
  while (!done) {
    // One copy is taken per round and all checks use it, since a second call could already return
    // a later state.
    auto h = cache.history();
    ASSERT_LE(h.size(), 50u);
    for (std::size_t i = 1; i < h.size(); ++i)
      ASSERT_EQ(h[i]->sample["n"].get<int>(), h[i - 1]->sample["n"].get<int>() + 1);
  }
  // After the join nothing writes any more, so the final content is fixed: the last 50 samples,
  // 4950 to 4999. This holds even if the writer finished before the loop read anything.
  writer.join();
  EXPECT_EQ(cache.history().size(), 50u);
  EXPECT_EQ(cache.history().back()->sample["n"], 4999);
}

// ---- routes without a service host --------------------------------------------

TEST(InfosRoutes, ServerInfoAnswersAFullSample) {
  bvtest::TestServer srv;
  auto res = srv.get("/server-info");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.header("Content-Type"), "application/json");
  auto s = res.json();
  ASSERT_TRUE(s.is_object()) << res.body;
  // The real figures depend on the machine, so the checks are limited to type, sign and range.
  for (const char* k : {"total", "available", "used", "free", "percent"})
    EXPECT_TRUE(s["memory"][k].is_number()) << k << " " << res.body;
  EXPECT_GT(s["memory"]["total"].get<double>(), 0);
  EXPECT_LE(s["memory"]["used"].get<double>(), s["memory"]["total"].get<double>());
  for (const char* k : {"total", "used", "free", "percent"}) EXPECT_TRUE(s["disk"][k].is_number()) << k;
  EXPECT_GT(s["disk"]["total"].get<double>(), 0);
  for (const char* k : {"bytes_sent", "bytes_recv", "packets_sent", "packets_recv"})
    EXPECT_TRUE(s["network"][k].is_number()) << k;
  double cpu = s["cpu"]["percent"].get<double>();
  EXPECT_GE(cpu, 0);
  EXPECT_LE(cpu, 100);
  for (const char* k : {"memory", "disk"}) {
    double pct = s[k]["percent"].get<double>();
    EXPECT_GE(pct, 0) << k;
    EXPECT_LE(pct, 100) << k;
  }
  // Once the route has answered, the cache holds a sample.
  ASSERT_NE(srv.app().serverInfo->latest(), nullptr);
  EXPECT_EQ(srv.get("/server-info", false).status, 401);
}

TEST(InfosRoutes, ServerInfoHistoryAnswersTheKeptSamplesOldestFirst) {
  bvtest::TestServer srv;
  auto res = srv.get("/server-info/history");
  ASSERT_EQ(res.status, 200) << res.body;
  // A new server has no samples yet, and the route answers an empty list, not an error.
  EXPECT_TRUE(res.json()["samples"].empty()) << res.body;

  // Starting 20 s back puts the three samples at 20, 15 and 10 s before now, all in the past and
  // well within the history span.
  const auto t0 = std::chrono::system_clock::now() - std::chrono::seconds(20);
  for (int n = 0; n < 3; ++n)
    srv.app().serverInfo->publish({json{{"cpu", {{"percent", n * 10}}}}, t0 + std::chrono::seconds(5 * n)});
  // Read before the request, so the "now" in the answer can't be smaller.
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  res = srv.get("/server-info/history");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.header("Content-Type"), "application/json");
  auto j = res.json();
  ASSERT_EQ(j["samples"].size(), 3u) << res.body;
  // Times are answered in milliseconds since the epoch, so samples 5 s apart are expected at at0,
  // at0 + 5000 and at0 + 10000.
  const auto at0 = std::chrono::duration_cast<std::chrono::milliseconds>(t0.time_since_epoch()).count();
  for (int n = 0; n < 3; ++n) {
    EXPECT_EQ(j["samples"][n]["at"].get<long long>(), at0 + 5000 * n);
    EXPECT_EQ(j["samples"][n]["sample"]["cpu"]["percent"], n * 10);
  }
  EXPECT_GE(j["now"].get<long long>(), before);
  // The plain route still answers the newest sample alone.
  EXPECT_EQ(srv.get("/server-info").json()["cpu"]["percent"], 20);
  EXPECT_EQ(srv.get("/server-info/history", false).status, 401);
}

TEST(InfosRoutes, LocalCPUCores) {
  bvtest::TestServer srv;
  auto j = srv.get("/cpu-cores").json();
  EXPECT_EQ(j["server"], "local");
  // _SC_NPROCESSORS_CONF counts the configured processors, including any that are offline, and the
  // route must count the same way.
  EXPECT_EQ(j["logical_cores"], ::sysconf(_SC_NPROCESSORS_CONF));
  int physical = j["physical_cores"].get<int>();
  EXPECT_GE(physical, 1);
  EXPECT_LE(physical, j["logical_cores"].get<int>());
  // The flag follows from the two counts: fewer physical than logical cores means hyperthreading
  // is on.
  EXPECT_EQ(j["hyperthreading_enabled"], physical < j["logical_cores"].get<int>());
  // The name comes back as the caller spelled it, even though it is treated as local.
  EXPECT_EQ(srv.get("/cpu-cores/LOCALHOST").json()["server"], "LOCALHOST");
}

TEST(InfosRoutes, ServicesInfoConfigErrors) {
  // A tenant with no services is valid and gives an empty list, while an unknown id gives 404.
  bvtest::TestServer srv(R"([{"id": 1, "services": []}])");
  EXPECT_EQ(srv.get("/services-info/1").json(), json::parse(R"({"services_memory_usage":[]})"));
  auto res = srv.get("/services-info/2");
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.json()["error"], "Tenant with id 2 not found");

  // The file is changed under the running server, and the next request must notice. The new
  // content is valid JSON but an object where a list is expected.
  srv.dir().write("config.json", R"({"id": 1})");
  res = srv.get("/services-info/1");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.json()["error"], "invalid config.json");
  std::filesystem::remove(srv.dir().file("config.json"));
  res = srv.get("/services-info/1");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.json()["error"], "config.json not found");
}

// ---- the server's own host ----------------------------------------------------------

class Infos : public bvtest::ServiceTest {};

TEST_F(Infos, LocalListingHasNamedProcessesAndUnits) {
  bvtest::TestServer srv;
  // The folder matters: an appsrvlinux process is listed under its parent folder, so this one must
  // appear as "prd", while bvplain keeps its file name.
  int inst = host->startNamedProcess("prd/appsrvlinux");
  int plain = host->startNamedProcess("bvplain");
  ASSERT_GT(inst, 0);
  ASSERT_GT(plain, 0);
  host->addUnit({.name = "bvu-active", .description = "Active unit", .state = "active"});
  host->addUnit({.name = "bvu-starting", .description = "Starting unit", .state = "activating"});
  host->addUnit({.name = "bvu-failed", .description = "Failed unit", .state = "failed"});

  // Each spelling of the local host must give the same listing. The answer repeats the spelling
  // without the slash, or says "local" when none was given.
  for (std::string param : {"", "/local", "/LOCALHOST", "/127.0.0.1"}) {
    SCOPED_TRACE(param);
    auto res = srv.get("/user-windows-services" + param);
    ASSERT_EQ(res.status, 200) << res.body;
    auto j = res.json();
    EXPECT_EQ(j["server"], param.empty() ? "local" : param.substr(1));
    EXPECT_EQ(j["total_services"], j["services"].size());

    json r = recordOf(j, inst);
    ASSERT_FALSE(r.is_null());
    EXPECT_EQ(r["name"], "prd");
    EXPECT_EQ(r["display_name"], "prd");
    EXPECT_EQ(r["username"], "root");
    EXPECT_EQ(r["status"], "running");
    EXPECT_EQ(r["type"], "process");
    EXPECT_EQ(r["executable_path"], host->base() + "/named/prd/appsrvlinux");
    EXPECT_GT(r["memory_mb"].get<double>(), 0);
    // Seconds since the epoch. The window allows an hour back and 5 s ahead, so a small rounding
    // difference in the start time doesn't fail the test.
    double created = r["create_time"].get<double>();
    double now = double(std::time(nullptr));
    EXPECT_GT(created, now - 3600);
    EXPECT_LT(created, now + 5);
    EXPECT_EQ(recordOf(j, plain)["name"], "bvplain");

    struct Unit {
      std::string name, display, status;
    };
    for (const Unit& u : std::vector<Unit>{{"bvu-active", "Active unit", "running"},
                                           {"bvu-starting", "Starting unit", "start_pending"},
                                           {"bvu-failed", "Failed unit", "stopped"}}) {
      json s = recordNamed(j, u.name);
      ASSERT_FALSE(s.is_null()) << u.name;
      // Comparing the whole record also catches an extra or missing key. JSON numbers compare by
      // value, so 0 matches 0.0.
      EXPECT_EQ(s, json({{"pid", nullptr}, {"name", u.name}, {"display_name", u.display}, {"username", ""},
                         {"memory_mb", 0}, {"cpu_percent", 0}, {"status", u.status}, {"type", "service"},
                         {"create_time", 0}, {"executable_path", ""}, {"start_type", ""}}));
    }
  }
}

TEST_F(Infos, InvalidHostsAreRefusedBeforeAnythingRuns) {
  bvtest::TestServer srv;
  // The names cover a leading dash, which ssh would read as an option, a leading dot and
  // characters that don't belong in a host name, spread over three routes.
  for (const char* path : {"/user-windows-services/-oProxyCommand=x", "/user-windows-services/bad!host",
                           "/service-detail/bvx/-oProxyCommand=x", "/service-detail/bvx/a;b",
                           "/cpu-cores/-oProxyCommand=x", "/cpu-cores/.dot"}) {
    auto res = srv.get(path);
    EXPECT_EQ(res.status, 400) << path;
    EXPECT_EQ(res.json()["error"], "invalid server name") << path;
  }
  // An empty call log shows that the names were refused before systemctl was run.
  EXPECT_EQ(host->systemctlCalls(), "");
}

TEST_F(Infos, DetailOfProcessesAndUnits) {
  bvtest::TestServer srv;
  int win = host->startNamedProcess("bvwin.exe");
  int det = host->startNamedProcess("bvdet");
  ASSERT_GT(win, 0);
  ASSERT_GT(det, 0);

  // A process matches ignoring case and with or without ".exe" on either side.
  struct Case {
    std::string path;
    int pid;
    std::string name, server;
  };
  // The answer gives the process's own name, not the requested spelling: BVWIN finds bvwin.exe and
  // bvdet.EXE finds bvdet.
  for (const Case& c : std::vector<Case>{{"/service-detail/BVWIN", win, "bvwin.exe", "local"},
                                         {"/service-detail/bvwin.exe", win, "bvwin.exe", "local"},
                                         {"/service-detail/bvdet.EXE/localhost", det, "bvdet", "localhost"}}) {
    auto res = srv.get(c.path);
    ASSERT_EQ(res.status, 200) << c.path << " " << res.body;
    auto j = res.json();
    EXPECT_EQ(j["pid"], c.pid) << c.path;
    EXPECT_EQ(j["name"], c.name) << c.path;
    EXPECT_EQ(j["display_name"], c.name);
    EXPECT_EQ(j["server"], c.server);
    EXPECT_EQ(j["type"], "process");
    EXPECT_EQ(j["username"], "root");
    // Sleeping, or still running just after its start.
    EXPECT_TRUE(j["status"] == "S" || j["status"] == "R") << j["status"];
    EXPECT_EQ(j["command_line"], host->base() + "/named/" + c.name + " 3600");
    EXPECT_EQ(j["executable_path"], host->base() + "/named/" + c.name);
    // Virtual size includes the resident part, so it can't be smaller. This also catches the two
    // values being swapped or given in different units.
    EXPECT_GE(j["memory_vms_mb"].get<double>(), j["memory_mb"].get<double>());
    EXPECT_GT(j["create_time"].get<double>(), 0);
  }

  // No process: systemd answers.
  host->addUnit({.name = "bvunit",
                 .description = "Protheus PRD",
                 .execStart = "/totvs/prd/appsrvlinux -d",
                 .state = "active",
                 .enabled = "disabled",
                 .mainPid = det});
  auto res = srv.get("/service-detail/bvunit");
  ASSERT_EQ(res.status, 200) << res.body;
  auto j = res.json();
  EXPECT_GT(j["memory_mb"].get<double>(), 0);  // of MainPID
  // The memory of a live process varies, so it is checked on its own and removed before the exact
  // comparison.
  j.erase("memory_mb");
  // The executable path is the path= part of ExecStart, while command_line keeps systemd's text
  // whole. Description fills both display_name and description, and UnitFileState becomes
  // start_mode.
  EXPECT_EQ(j, json({{"pid", det},
                     {"name", "bvunit"},
                     {"display_name", "Protheus PRD"},
                     {"username", ""},
                     {"memory_vms_mb", 0},
                     {"cpu_percent", 0},
                     {"status", "running"},
                     {"type", "service"},
                     {"create_time", 0},
                     {"executable_path", "/totvs/prd/appsrvlinux"},
                     {"command_line",
                      "{ path=/totvs/prd/appsrvlinux ; argv[]=/totvs/prd/appsrvlinux -d ; ignore_errors=no ; "
                      "start_time=[n/a] ; stop_time=[n/a] ; pid=0 ; code=(null) ; status=0/0 }"},
                     {"server", "local"},
                     {"description", "Protheus PRD"},
                     {"start_mode", "disabled"},
                     {"service_type", "systemd"}}));
  EXPECT_NE(host->systemctlCalls().find("show bvunit --no-pager "
                                        "--property=ActiveState,MainPID,ExecStart,Description,UnitFileState"),
            std::string::npos)
      << host->systemctlCalls();

  // With no matching process and systemctl failing, the route must still answer a plain 404.
  host->breakSystemctl();
  res = srv.get("/service-detail/bvnothing");
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.json()["error"], "Service 'bvnothing' not found");
}

TEST_F(Infos, ServicesInfoMemoryOfRunningProcesses) {
  // Each entry of the list gets one answer in the same position, even those that can't match. The
  // number 7 is looked up and reported as the text "7".
  bvtest::TestServer srv(R"([{"id": 9, "services": ["bvmem", "bvnothere", 7, "BVMEM"]}])");
  ASSERT_GT(host->startNamedProcess("bvmem"), 0);
  auto res = srv.get("/services-info/9");
  ASSERT_EQ(res.status, 200) << res.body;
  auto list = res.json()["services_memory_usage"];
  ASSERT_EQ(list.size(), 4u) << res.body;
  EXPECT_EQ(list[0]["service"], "bvmem");
  // memory_used has two types: an unsigned number for a running process and a message otherwise,
  // so readers must check the type.
  ASSERT_TRUE(list[0]["memory_used"].is_number_unsigned()) << res.body;
  EXPECT_GT(list[0]["memory_used"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(list[1], json({{"service", "bvnothere"}, {"memory_used", "Service not found"}}));
  EXPECT_EQ(list[2], json({{"service", "7"}, {"memory_used", "Service not found"}}));
  EXPECT_EQ(list[3]["memory_used"], "Service not found");  // names match exactly
}

// An executable folder with an INI beside it, reached through a systemd unit.
struct PortCase {
  std::string unit;
  std::string exe;      // file name of the executable
  std::string iniName;  // empty: no INI at all
  std::string ini;
  json want;  // "data"
};

// Both the local and the remote port test use these cases, which keeps the two ways of reading an
// INI to the same answers. Ports are strings, and "-" stands for one that isn't set.
std::vector<PortCase> portCases() {
  // For an application server a balance section's local_server_port goes before the plain section:
  // tcp is 5555, not 1234, and http 9090, not 8080. In bvp-plain the balance section lacks that
  // key, so http stays 8080, and of [TCP] and [tcp] the first one's 1234 counts. A dbaccess
  // executable reports only tcp, taken from the general section's port, or 7890 when that is
  // absent, and ignores the balance section. Its INI is found under both spellings of the file
  // name.
  return {
      {"bvp-balanced", "appsrvlinux", "appserver.ini",
       "[General]\nport=1\n[tcp]\nport=1234\n[http]\nport=8080\n[WebApp]\nport=8089\n"
       "[DBAccess]\nport=7891\n[BALANCE_SMART_CLIENT_DESKTOP]\nlocal_server_port=5555\n"
       "[Balance_HTTP]\nlocal_server_port=9090\n",
       {{"tcp", "5555"}, {"http", "9090"}, {"webagent", "-"}, {"webapp", "8089"}, {"httprest", "-"},
        {"dbaccess", "7891"}}},
      {"bvp-plain", "appsrvlinux", "appserver.ini",
       "[TCP]\nport=1234\n[tcp]\nport=9999\n[http]\nport=8080\n[webagent]\nport=3000\n[httprest]\nport=8081\n"
       "[balance_http]\nenable=1\n",
       {{"tcp", "1234"}, {"http", "8080"}, {"webagent", "3000"}, {"webapp", "-"}, {"httprest", "8081"},
        {"dbaccess", "-"}}},
      {"bvp-dbaccess", "dbaccess64", "dbaccess.ini", "[General]\nLicenseServer=lic\n[postgres]\nport=5432\n",
       {{"tcp", "7890"}, {"http", "-"}, {"webagent", "-"}, {"webapp", "-"}, {"httprest", "-"}, {"dbaccess", "-"}}},
      {"bvp-dbacess", "dbaccess64", "dbacess.ini",
       "[general]\nport=7999\n[BALANCE_SMART_CLIENT_DESKTOP]\nlocal_server_port=5555\n",
       {{"tcp", "7999"}, {"http", "-"}, {"webagent", "-"}, {"webapp", "-"}, {"httprest", "-"}, {"dbaccess", "-"}}},
      {"bvp-noini", "appsrvlinux", "", "",
       {{"tcp", "-"}, {"http", "-"}, {"webagent", "-"}, {"webapp", "-"}, {"httprest", "-"}, {"dbaccess", "-"}}},
  };
}

// Each case gets its own folder so that one INI can't be found for another unit. The executable
// itself isn't created: the unit's ExecStart alone leads to the folder. dir must outlive the
// requests, as they read the files from it.
void setUpPorts(bvtest::ServiceHost& host, const bvtest::TempDir& dir, const std::vector<PortCase>& cases) {
  for (const auto& c : cases) {
    std::string folder = dir.path() + "/" + c.unit;
    std::filesystem::create_directories(folder);
    if (!c.iniName.empty()) dir.write(c.unit + "/" + c.iniName, c.ini);
    // The trailing " -d" makes the lookup separate the path from its arguments.
    host.addUnit({.name = c.unit, .execStart = folder + "/" + c.exe + " -d"});
  }
}

TEST_F(Infos, PortsFromTheServiceINI) {
  bvtest::TestServer srv;
  bvtest::TempDir dir;
  auto cases = portCases();
  setUpPorts(*host, dir, cases);
  for (const auto& c : cases) {
    auto res = srv.get("/get-ports/" + c.unit);
    ASSERT_EQ(res.status, 200) << c.unit << " " << res.body;
    EXPECT_EQ(res.json(), json({{"success", true}, {"data", c.want}})) << c.unit;
  }
  // A unit that doesn't exist gives 404, unlike one without an INI, which succeeds with "-" for
  // each port.
  auto res = srv.get("/get-ports/bvp-missing");
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.json()["error"], execNotFoundMsg("bvp-missing"));
}

// ---- another host over ssh ------------------------------------------------------------

class RemoteInfos : public bvtest::RemoteServiceTest {};

TEST_F(RemoteInfos, ListingDetailCoresAndPorts) {
  bvtest::TestServer srv;
  int inst = host->startNamedProcess("hml/appsrvlinux");
  ASSERT_GT(inst, 0);
  // mainPid is a live process, so the memory figure of 0 expected in the detail below can't be put
  // down to a missing pid.
  host->addUnit({.name = "bvr-unit", .description = "Remote unit", .state = "activating", .mainPid = inst});

  auto res = srv.get(std::string("/user-windows-services/") + kHost);
  ASSERT_EQ(res.status, 200) << res.body;
  auto j = res.json();
  EXPECT_EQ(j["server"], kHost);
  EXPECT_EQ(j["total_services"], j["services"].size());
  json r = recordOf(j, inst);
  ASSERT_FALSE(r.is_null()) << res.body;
  EXPECT_EQ(r["name"], "hml");
  EXPECT_EQ(r["username"], "root");
  EXPECT_EQ(r["executable_path"], host->base() + "/named/hml/appsrvlinux");
  // A remote listing has no start time and answers 0, where the local one gives the real time.
  EXPECT_EQ(r["create_time"], 0);
  EXPECT_GT(r["memory_mb"].get<double>(), 0);
  json u = recordNamed(j, "bvr-unit");
  ASSERT_FALSE(u.is_null());
  // systemd's own word is kept for a remote host; locally this unit would be "start_pending".
  EXPECT_EQ(u["status"], "activating");
  EXPECT_EQ(u["display_name"], "Remote unit");
  EXPECT_FALSE(u.contains("start_type"));

  res = srv.get(std::string("/service-detail/bvr-unit/") + kHost);
  ASSERT_EQ(res.status, 200) << res.body;
  j = res.json();
  EXPECT_EQ(j["server"], kHost);
  EXPECT_EQ(j["pid"], inst);
  // Remote details don't measure the main process, while the local route reports its memory.
  EXPECT_EQ(j["memory_mb"], 0);
  EXPECT_EQ(j["status"], "activating");
  EXPECT_EQ(j["service_type"], "systemd");

  auto cores = srv.get(std::string("/cpu-cores/") + kHost).json();
  EXPECT_EQ(cores["server"], kHost);
  // The remote host is this same machine behind a loopback sshd, so the local processor count is
  // the right one to expect.
  EXPECT_EQ(cores["logical_cores"], ::sysconf(_SC_NPROCESSORS_CONF));
  EXPECT_GE(cores["physical_cores"].get<int>(), 1);

  bvtest::TempDir dir;
  auto cases = portCases();
  setUpPorts(*host, dir, cases);
  for (const auto& c : cases) {
    // This route takes the host after an "@" in the unit name, not as a further path segment like
    // the others.
    res = srv.get("/get-ports/" + c.unit + "@" + kHost);
    ASSERT_EQ(res.status, 200) << c.unit << " " << res.body;
    EXPECT_EQ(res.json()["data"], c.want) << c.unit;
  }
}

TEST_F(RemoteInfos, UnreachableHost) {
  bvtest::TestServer srv;
  auto res = srv.get(std::string("/service-detail/bvx/") + kDownHost);
  EXPECT_EQ(res.status, 502);
  // 255 is the status ssh itself exits with when the connection fails, so it tells an unreachable
  // host from a remote command that failed.
  EXPECT_EQ(res.json()["error"], std::string("Failed to reach ") + kDownHost + ": exit status 255");
  res = srv.get(std::string("/cpu-cores/") + kDownHost);
  EXPECT_EQ(res.status, 502);
  EXPECT_EQ(res.json()["error"], "ssh failed: exit status 255");
  res = srv.get(std::string("/user-windows-services/") + kDownHost);
  // The listing treats an unreachable host differently from the two routes above: it succeeds with
  // an empty list, so a caller can't tell it from a host with nothing to show.
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.json(), json({{"server", kDownHost}, {"total_services", 0}, {"services", json::array()}}));
}

}  // namespace
