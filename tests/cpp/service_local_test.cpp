// Service control on this host against real init scripts and real
// appsrvlinux processes (a copy of sleep), inside a private mount namespace;
// the systemd branch runs against the systemctl stand-in.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "service/service.hpp"
#include "service_fixture.hpp"
#include "test_support.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace bv::service;
using bvtest::InitScript;
using bvtest::ServiceTest;
using bvtest::Unit;
using Argv = std::vector<std::string>;
// This one limit is passed to the calls that take an int timeout; the detached start wraps it in
// std::chrono::seconds, so there it means 20 seconds.
constexpr int T = 20;

// Lists the start logs now in the temp folder. rfind(prefix, 0) == 0 is true just for names that
// begin with the prefix. Tests take this list before and after a start and compare the two, so
// logs left by something else do not fail them, but a log created in between by another process
// would.
std::vector<std::string> startLogs() {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
    if (e.path().filename().string().rfind("brimvale-start-", 0) == 0) out.push_back(e.path());
  return out;
}

// Adds nothing to the base fixture, which supplies host (scripts, units and processes to control)
// and runner (which records the commands it is given).
class LocalService : public ServiceTest {};

// The second name holds spaces, quotes and a dollar sign, so the cycle passes for it only if the
// name is quoted wherever it enters shell text.
TEST_F(LocalService, InitScriptLifecycleByWorkingFolder) {
  for (std::string name : {"bvapp", "bv svc 'q' $x"}) {
    SCOPED_TRACE(name);
    // Both names run inside one test, so the fixture is not rebuilt between them; without these
    // two calls the second pass would see the scripts and commands of the first.
    host->reset();
    runner.clear();
    std::string p = host->addInitScript({.name = name, .displayName = "Protheus PRD"});
    auto logsBefore = startLogs();

    EXPECT_EQ(QueryService(runner, name, false, T), (ServiceStatus{name, "Protheus PRD", "Stopped"}));

    // Drops what the query ran, so that the count below covers the start alone.
    runner.clear();
    ActionResult started = StartService(runner, name, false, T);
    EXPECT_TRUE(started.ok) << started.message;
    EXPECT_EQ(started.message, "service '" + name + "' started on localhost");
    auto cmds = runner.commands();
    // An assertion that ends the test, because the next lines index into the list.
    ASSERT_EQ(cmds.size(), 1u);  // the script exists: no systemctl cat
    ASSERT_EQ(cmds[0].size(), 3u);
    EXPECT_EQ(cmds[0][0], "sh");
    EXPECT_EQ(cmds[0][1], "-c");
    std::string text = cmds[0][2];
    // The log's name differs from run to run, so the text is checked from its two ends: here up to
    // the quote that opens the log path, and below from ".log" to the redirection of stderr. The
    // tail ".log' 2>&1" is 10 characters long, which is why the size is tested before substr.
    EXPECT_EQ(text.rfind("exec /etc/init.d/" + shellQuote(name) + " start </dev/null >'", 0), 0u) << text;
    EXPECT_NE(text.find("/brimvale-start-"), std::string::npos) << text;
    EXPECT_TRUE(text.size() > 10 && text.substr(text.size() - 10) == ".log' 2>&1") << text;
    EXPECT_EQ(startLogs(), logsBefore) << "the start log file must be removed";
    // Polled, since the program may show up in the script's folder only after the start has
    // returned.
    ASSERT_TRUE(bvtest::eventually([&] { return !host->appsrvlinuxIn(p).empty(); }));
    EXPECT_EQ(QueryService(runner, name, false, T).Status, "Running");

    runner.clear();
    ActionResult stopped = StopServiceWithTimeout(runner, name, false, T);
    EXPECT_EQ(stopped.message, "service '" + name + "' stopped on localhost");
    EXPECT_TRUE(stopped.ok);
    cmds = runner.commands();
    // A third command would be the kill; two mean that the check found the service down after its
    // own stop.
    ASSERT_EQ(cmds.size(), 2u);  // stop and check; no kill
    // The stop is run directly with the raw name as part of one argument, while the check is shell
    // text and needs the quoted name. Mixing the two up would break the second name of the loop.
    EXPECT_EQ(cmds[0], (Argv{"/etc/init.d/" + name, "stop"}));
    EXPECT_EQ(cmds[1], (Argv{"sh", "-c", text::initdCheck(shellQuote(name))}));
    EXPECT_TRUE(host->appsrvlinuxIn(p).empty());
    EXPECT_EQ(QueryService(runner, name, false, T).Status, "Stopped");
  }
}

// Here the script's stop leaves the program running, so the check after it fails and the kill
// follows. The result still counts as ok, and only the wording "forcefully stopped" tells the
// caller which way it went.
TEST_F(LocalService, StopThatDoesNotStopEscalatesToKill) {
  std::string p = host->addInitScript({.name = "bvstuck", .stuckStop = true});
  ASSERT_TRUE(StartService(runner, "bvstuck", false, T).ok);
  ASSERT_TRUE(bvtest::eventually([&] { return !host->appsrvlinuxIn(p).empty(); }));
  runner.clear();
  ActionResult r = StopServiceWithTimeout(runner, "bvstuck", false, T);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.message, "service 'bvstuck' forcefully stopped on localhost");
  auto cmds = runner.commands();
  ASSERT_EQ(cmds.size(), 3u);
  // Index 2 follows the stop and the check. The quotes are written out by hand because the kill
  // text is built from the name after shellQuote.
  EXPECT_EQ(cmds[2], (Argv{"sh", "-c", text::initdKill("'bvstuck'")}));
  // The kill command can return before the process has left the process table, so its end is
  // polled too.
  EXPECT_TRUE(bvtest::eventually([&] { return host->appsrvlinuxIn(p).empty(); }));
  EXPECT_EQ(QueryService(runner, "bvstuck", false, T).Status, "Stopped");
}

// With no pathbin there is no working folder to match processes against, and "status unknown"
// settles nothing, so the answer comes from looking for a process with the service's name: Stopped
// before one exists, Running once it does.
TEST_F(LocalService, ScriptWithoutPathbinIsCheckedByPidofAndKilledByName) {
  host->addInitScript({.name = "bvnamed", .pathbin = false, .statusText = "status unknown"});
  EXPECT_EQ(QueryService(runner, "bvnamed", false, T).Status, "Stopped");
  int pid = host->startNamedProcess("bvnamed");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(QueryService(runner, "bvnamed", false, T).Status, "Running");
  runner.clear();
  ActionResult r = StopServiceWithTimeout(runner, "bvnamed", false, T);
  EXPECT_EQ(r.message, "service 'bvnamed' forcefully stopped on localhost");
  // The same three steps as for a script with a folder: stop, check, kill.
  EXPECT_EQ(runner.commands().size(), 3u);
  // Signal 0 delivers nothing and just tests whether the pid exists. A zombie still exists for
  // this call, so the condition becomes true only once the process has also been reaped.
  EXPECT_TRUE(bvtest::eventually([&] { return ::kill(pid, 0) != 0; }));

  // No script and no unit at all: the same check and kill by name.
  int bare = host->startNamedProcess("bv bare");
  ASSERT_GT(bare, 0);
  // The space in this name also shows that the check and the kill by name treat it as one word.
  EXPECT_EQ(StopServiceWithTimeout(runner, "bv bare", false, T).message, "service 'bv bare' forcefully stopped on localhost");
  EXPECT_TRUE(bvtest::eventually([&] { return ::kill(bare, 0) != 0; }));
}

// Nothing runs beforehand, so the stop half has nothing to end. The message returned is the one of
// the start, not of the stop.
TEST_F(LocalService, RestartOfAStoppedServiceEndsWithAStart) {
  std::string p = host->addInitScript({.name = "bvrestart"});
  ActionResult r = ExecuteServiceAction(runner, "bvrestart", "restart", false, T);
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.message, "service 'bvrestart' started on localhost");
  EXPECT_TRUE(bvtest::eventually([&] { return !host->appsrvlinuxIn(p).empty(); }));

  runner.clear();
  // Action words are matched exactly, so the capital in "Start" is enough to be refused. The word
  // is appended unchanged to the message, which for the empty word ends in a space, and the
  // refusal comes before any command is run.
  for (std::string word : {"Start", "reload", ""}) {
    ActionResult u = ExecuteServiceAction(runner, "bvrestart", word, false, T);
    EXPECT_FALSE(u.ok);
    EXPECT_EQ(u.message, "unsupported action: " + word);
  }
  EXPECT_TRUE(runner.commands().empty());
}

// Shows that the wording of the status output outranks its exit code: "bvs is up" with code 3 is
// Running, while "bvs stopped" with code 0 is Stopped.
TEST_F(LocalService, StatusTextOfScriptsWithoutPathbin) {
  struct Case {
    std::string text;
    int code;
    std::string want;
  };
  // The Portuguese row needs two things at once: upper-case accented letters must be recognised,
  // and the negated phrase must be tried before the plain one, because "EM EXECUÇÃO" is also part
  // of "NÃO ESTÁ EM EXECUÇÃO". The row with colour codes expects them not to disturb the match.
  const Case cases[] = {
      {"Active: inactive (dead)", 0, "Stopped"},  // "inactive" before "active"
      {"\x1b[0;32m bvs is running\x1b[0m", 3, "Running"},
      {"[ ok ] bvs is up", 3, "Running"},
      {"O serviço NÃO ESTÁ EM EXECUÇÃO", 0, "Stopped"},
      {"bvs stopped", 0, "Stopped"},
      {"no idea", 0, "Stopped"},  // nothing matches: pidof decides
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The same name is used on every pass, so each call has to replace the script written by the
    // one before.
    host->addInitScript({.name = "bvs", .pathbin = false, .statusText = c.text, .statusCode = c.code});
    ServiceStatus s = QueryService(runner, "bvs", false, T);
    // No display name was given to the script, so the service name stands in for it.
    EXPECT_EQ(s, (ServiceStatus{"bvs", "bvs", c.want}));
  }
}

// The failure message is built as action, name and host, then the error, then a dash and the
// output of the command. The exit number is left open here, and the output is recognised by the
// script path that the shell complains about.
TEST_F(LocalService, StartFailureCarriesErrorAndOutput) {
  ActionResult r = StartService(runner, "bvnothing", false, T);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message.rfind("start 'bvnothing' on localhost failed: exit status ", 0), 0u) << r.message;
  EXPECT_NE(r.message.find(" \u2014 "), std::string::npos) << r.message;
  EXPECT_NE(r.message.find("/etc/init.d/bvnothing"), std::string::npos) << r.message;
  // Not a script: systemd was asked first.
  EXPECT_EQ(runner.commands()[0], (Argv{"systemctl", "cat", "bvnothing"}));
}

// Calls the lower layer directly: the text the script printed comes back whole, with its final
// newline, although the start sends it to a log file, and that file is gone afterwards.
TEST_F(LocalService, DetachedStartReturnsTheScriptOutput) {
  host->addInitScript({.name = "bvout", .pathbin = false});
  auto logsBefore = startLogs();
  CmdOutput r = runDetachedStart(runner, "bvout", std::chrono::seconds(T));
  EXPECT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.output, "start done skip=1\n");
  EXPECT_EQ(startLogs(), logsBefore);
}

TEST_F(LocalService, DeadlineKillsTheCommandAndWhatItStarted) {
  bvtest::TempDir dir;
  // The shell puts a sleep in the background, stores its pid from $! and then waits, so both are
  // alive when the one-second deadline passes. Killing the shell alone would leave the sleep
  // running for the rest of its minute.
  CmdOutput r = runWithTimeout(
      runner, bv::process::Command::of({"sh", "-c", "sleep 60 & echo $! > " + dir.file("pid") + "; wait"}),
      std::chrono::seconds(1));
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.error, "timeout after 1s");
  int pid = std::atoi(dir.read("pid").c_str());
  // atoi gives 0 for an empty or missing file, which would make the /proc check below look at the
  // wrong path.
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(bvtest::eventually([&] {
    // The file cannot be read once the process is gone, which leaves s empty. In a line such as
    // "123 (sleep) Z 1" the state follows the closing bracket, so ") Z" finds a killed process
    // that nobody has reaped yet; that counts as dead too.
    std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(st)), {});
    return s.empty() || s.find(") Z") != std::string::npos;
  }));
}

TEST_F(LocalService, SystemdUnitsThroughSystemctl) {
  host->addUnit({.name = "bvunit", .description = "BV Unit", .execStart = "/opt/bv/bin/app -x"});
  EXPECT_EQ(QueryService(runner, "bvunit", false, T), (ServiceStatus{"bvunit", "BV Unit", "Stopped"}));
  runner.clear();
  // Queried by its base name, reported under the name it was given.
  EXPECT_EQ(QueryService(runner, "bvunit.service", false, T), (ServiceStatus{"bvunit.service", "BV Unit", "Stopped"}));
  // One show command fetches state and description together, and the unit is asked for without its
  // ".service" ending.
  EXPECT_EQ(runner.commands(),
            (std::vector<Argv>{{"systemctl", "show", "bvunit", "--property=ActiveState,Description", "--no-pager"}}));

  runner.clear();
  ActionResult s = StartService(runner, "bvunit", false, T);
  EXPECT_EQ(s.message, "service 'bvunit' started on localhost");
  // The cat settles whether systemd knows the unit before the start is handed to systemctl; for a
  // name that has an init script this question is skipped.
  EXPECT_EQ(runner.commands(), (std::vector<Argv>{{"systemctl", "cat", "bvunit"}, {"systemctl", "start", "bvunit"}}));
  EXPECT_EQ(host->unitState("bvunit"), "active");
  EXPECT_EQ(QueryService(runner, "bvunit", false, T).Status, "Running");

  runner.clear();
  ActionResult st = StopServiceWithTimeout(runner, "bvunit", false, T);
  EXPECT_EQ(st.message, "service 'bvunit' stopped on localhost");
  // The is-active call plays the part that the shell check has for init scripts: its answer
  // decides whether a kill is needed.
  EXPECT_EQ(runner.commands(), (std::vector<Argv>{{"systemctl", "cat", "bvunit"},
                                                  {"systemctl", "stop", "bvunit"},
                                                  {"systemctl", "is-active", "bvunit"}}));

  // This unit stays active after its stop, so is-active leads on to the kill.
  host->addUnit({.name = "bvstuckunit", .description = "Stuck", .state = "active", .stuck = true});
  runner.clear();
  ActionResult k = StopServiceWithTimeout(runner, "bvstuckunit", false, T);
  EXPECT_EQ(k.message, "service 'bvstuckunit' forcefully stopped on localhost");
  EXPECT_EQ(runner.commands().back(), (Argv{"systemctl", "kill", "--signal=SIGKILL", "bvstuckunit"}));
  // A killed unit ends as "failed" rather than "inactive"; status queries report both as Stopped.
  EXPECT_EQ(host->unitState("bvstuckunit"), "failed");
}

// States with a word of their own are translated, and "maintenance", which has none, comes back
// merely capitalised.
TEST_F(LocalService, SystemdStatesMapToTheVocabulary) {
  const std::pair<std::string, std::string> cases[] = {
      {"activating", "StartPending"}, {"deactivating", "StopPending"}, {"reloading", "ContinuePending"},
      {"failed", "Stopped"},          {"maintenance", "Maintenance"},
  };
  for (const auto& [state, want] : cases) {
    host->addUnit({.name = "bvstate", .description = "", .state = state});
    // An empty description falls back to the name.
    EXPECT_EQ(QueryService(runner, "bvstate", false, T), (ServiceStatus{"bvstate", "bvstate", want})) << state;
  }
  // The unit is still defined, but with systemctl failing the query cannot see it. The caller gets
  // a filled-in status with the name as display name, not an exception or an empty struct.
  host->breakSystemctl();
  EXPECT_EQ(QueryService(runner, "bvstate", false, T), (ServiceStatus{"bvstate", "bvstate", "Service not found."}));
}

// Of these states only "enabled" counts as an automatic start; "static" is manual although such a
// unit is not disabled.
TEST_F(LocalService, ManualStartFromIsEnabled) {
  const std::pair<std::string, bool> cases[] = {
      {"enabled", false}, {"static", true}, {"disabled", true}, {"masked", true}};
  for (const auto& [state, manual] : cases) {
    host->addUnit({.name = "bvboot", .enabled = state});
    EXPECT_EQ(IsManualStartService(runner, "bvboot", T), manual) << state;
  }
  // A unit that does not exist is reported as manual as well.
  EXPECT_TRUE(IsManualStartService(runner, "bvmissing", T));
  runner.clear();
  // The loop left this unit masked, hence true, and a single is-enabled call is enough to find
  // out.
  EXPECT_EQ(IsManualStartService(runner, "bvboot", T), true);
  EXPECT_EQ(runner.commands(), (std::vector<Argv>{{"systemctl", "is-enabled", "bvboot"}}));
}

TEST_F(LocalService, InvalidNamesRunNothing) {
  const std::string names[] = {"", "-rf", "a/b", "../x", "svc@", "@h", "svc@-h", "svc@bad host", "x@h;id"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    runner.clear();
    EXPECT_EQ(StartService(runner, name, false, T).message, "invalid service name");
    EXPECT_FALSE(StopServiceWithTimeout(runner, name, false, T).ok);
    // False here means "not known to be manual": an invalid name gives false, whereas a valid name
    // without a unit gives true.
    EXPECT_FALSE(IsManualStartService(runner, name, T));
    ServiceStatus s = QueryService(runner, name, false, T);
    EXPECT_EQ(s.Name, name);
    EXPECT_EQ(s.Status, "Service not found.");
    ServiceName n = splitRemote(name);
    // The host is named only if it is the part at fault: "svc@bad host" gives "Not Found (bad
    // host)", while "@h" has no service and "-rf" has no host part, so both give "Invalid name".
    EXPECT_EQ(s.DisplayName, n.remote && !validRemoteHost(n.host) && !n.service.empty()
                                 ? "Not Found (" + n.host + ")"
                                 : "Invalid name");
    EXPECT_TRUE(runner.commands().empty());
  }
  EXPECT_EQ(ExecuteServiceAction(runner, "svc@bad host", "restart", false, T).message, "invalid service name");
  EXPECT_TRUE(runner.commands().empty());
}

TEST_F(LocalService, FullListingRunsOneListingAndOnePgrep) {
  host->addUnit({.name = "bvu1", .description = "First unit here", .state = "active"});
  host->addUnit({.name = "bvu2", .description = "", .state = "inactive"});
  host->addInitScript({.name = "bvu1"});  // also a unit: listed once, as the unit
  std::string p = host->addInitScript({.name = "bvrun", .displayName = "Running One"});
  host->addInitScript({.name = "bvidle"});
  // A folder and a dot file among the scripts; neither may turn up as a service.
  std::filesystem::create_directories("/etc/init.d/subdir");
  std::ofstream("/etc/init.d/.hidden") << "#!/bin/sh\n";
  ASSERT_TRUE(StartService(runner, "bvrun", false, T).ok);
  ASSERT_TRUE(bvtest::eventually([&] { return !host->appsrvlinuxIn(p).empty(); }));

  runner.clear();
  std::vector<ServiceStatus> all = QueryAllServices(runner, false);
  // Units come first, then scripts in name order, so bvidle precedes bvrun although it was added
  // later. The entry for bvu1 carries the unit's description and state, not those of the script
  // with the same name.
  EXPECT_EQ(all, (std::vector<ServiceStatus>{
                     {"bvu1", "First unit here", "Running"},
                     {"bvu2", "bvu2", "Stopped"},
                     {"bvidle", "bvidle", "Stopped"},
                     {"bvrun", "Running One", "Running"},
                 }));
  // A single pgrep serves the scripts that have a pathbin, so more of them do not mean more
  // commands.
  EXPECT_EQ(runner.programs(), (std::vector<std::string>{"systemctl", "pgrep"}));
  EXPECT_EQ(runner.commands()[0], (Argv{"systemctl", "list-units", "--type=service", "--all", "--no-pager",
                                        "--no-legend", "--plain"}));

  // A script without pathbin costs one status command; a failed listing
  // leaves the scripts.
  host->addInitScript({.name = "bvplain", .pathbin = false, .statusText = "bvplain is running"});
  host->breakSystemctl();
  runner.clear();
  all = QueryAllServices(runner, false);
  // The extra "service" call is the status command of bvplain.
  EXPECT_EQ(runner.programs(), (std::vector<std::string>{"systemctl", "pgrep", "service"}));
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0], (ServiceStatus{"bvidle", "bvidle", "Stopped"}));
  EXPECT_EQ(all[1], (ServiceStatus{"bvplain", "bvplain", "Running"}));
  EXPECT_EQ(all[2].Name, "bvrun");
  // With the unit list gone, bvu1 is listed through its script: stopped, and named after itself.
  // The unit bvu2 has no script and disappears, which leaves four entries.
  EXPECT_EQ(all[3], (ServiceStatus{"bvu1", "bvu1", "Stopped"}));
}

// Calls share one runner and one host from several threads; starts and queries must not mix up
// each other's results.
TEST_F(LocalService, ConcurrentQueriesAndActions) {
  std::vector<std::string> names, dirs;
  for (int i = 0; i < 6; ++i) {
    names.push_back("bvpar" + std::to_string(i));
    dirs.push_back(host->addInitScript({.name = names.back()}));
  }
  std::vector<ActionResult> started(names.size());
  {
    std::vector<std::thread> ts;
    // The step of two starts services 0, 2 and 4 and leaves 1, 3 and 5 stopped. Each thread copies
    // i, because the loop changes it, and writes its own slot of a vector that is already at full
    // size, so no lock is needed.
    for (size_t i = 0; i < names.size(); i += 2)
      ts.emplace_back([&, i] { started[i] = StartService(runner, names[i], false, T); });
    for (auto& t : ts) t.join();
  }
  for (size_t i = 0; i < names.size(); i += 2) {
    EXPECT_TRUE(started[i].ok) << started[i].message;
    // Waits until the programs are visible; otherwise a query below could rightly answer Stopped
    // for a service that is still coming up.
    EXPECT_TRUE(bvtest::eventually([&] { return !host->appsrvlinuxIn(dirs[i]).empty(); }));
  }
  std::vector<ServiceStatus> got(names.size());
  std::vector<std::thread> ts;
  for (size_t i = 0; i < names.size(); ++i)
    ts.emplace_back([&, i] { got[i] = QueryService(runner, names[i], false, T); });
  for (auto& t : ts) t.join();
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(got[i].Status, i % 2 == 0 ? "Running" : "Stopped") << names[i];
}

// pkill -f matches the whole command line, so the word "printer" inside "printer-bvtest" is
// enough.
TEST_F(LocalService, PrinterKill) {
  int pid = host->startNamedProcess("printer-bvtest");
  ASSERT_GT(pid, 0);
  KillPrinterService(runner);
  EXPECT_EQ(runner.commands(), (std::vector<Argv>{{"pkill", "-f", "printer"}}));
  EXPECT_TRUE(bvtest::eventually([&] { return ::kill(pid, 0) != 0; }));
}

}  // namespace
