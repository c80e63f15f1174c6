// Service control of name@host through a real sshd on loopback: every remote
// shell text runs in a real remote shell, names with blanks and quotes
// included. The "remote" host shares this test's mount namespace, so its
// /etc/init.d is the tmpfs the tests fill.
#include <gtest/gtest.h>
#include <signal.h>

#include "service/service.hpp"
#include "service_fixture.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace bv::service;
using bvtest::RemoteServiceTest;
using Argv = std::vector<std::string>;
// Handed to the service calls as their time limit. ssh() below spells the same 20 inside
// ConnectTimeout=20, so check that literal too before changing this value.
constexpr int T = 20;

// Builds the argument vector that a call is expected to have run. Tests compare whole vectors, so
// the order of the options counts. The remote command stays one element, because the shell on the
// other side parses it again and the quoting has to survive inside that single string. With dashes
// set, "--" goes before the host, which ends option parsing; the inventory calls expect that form.
Argv ssh(const std::string& host, const std::string& text, bool dashes = false) {
  Argv a{"ssh", "-o", "ConnectTimeout=20", "-o", "BatchMode=yes"};
  if (dashes) a.push_back("--");
  a.push_back(host);
  a.push_back(text);
  return a;
}

class RemoteService : public RemoteServiceTest {};

// Runs query, start, query, stop and query for a plain name and for one with blanks, quotes, a
// dollar sign and a semicolon. Left unquoted, the second name would be split, expanded or cut into
// two commands by the remote shell.
TEST_F(RemoteService, InitScriptLifecycleWithAwkwardNames) {
  for (std::string svc : {"bvr", "bv r 'q' $HOME;x"}) {
    SCOPED_TRACE(svc);
    // Starts the round on a fresh host, so the Stopped expected below does not depend on what the
    // previous name left behind.
    host->reset();
    std::string p = host->addInitScript({.name = svc, .displayName = "Remote PRD"});
    std::string name = svc + "@" + kHost;
    // The quoted form belongs in remote shell text only; messages and ServiceStatus carry the raw
    // name.
    std::string q = shellQuote(svc);

    // Empties the recorded commands, because the comparison below is against the exact list and
    // earlier calls would break it.
    runner.clear();
    EXPECT_EQ(QueryService(runner, name, false, T), (ServiceStatus{name, "Remote PRD", "Stopped"}));
    // One ssh session must deliver both the display name and the state.
    EXPECT_EQ(runner.commands(), (std::vector<Argv>{ssh(kHost, text::remoteQuery(q))}));

    runner.clear();
    ActionResult s = StartService(runner, name, false, T);
    EXPECT_TRUE(s.ok) << s.message;
    EXPECT_EQ(s.message, "service '" + svc + "' started on bvtest-remote");
    // The script file is tried first, then a systemd unit, and with neither the script path is run
    // anyway, so that the missing file makes the start fail. The redirection wraps the whole
    // group: a daemon that inherited the session's output would keep ssh waiting after the script
    // has returned.
    EXPECT_EQ(runner.commands(),
              (std::vector<Argv>{ssh(kHost, "{ if [ -f /etc/init.d/" + q + " ]; then SYSTEMCTL_SKIP_REDIRECT=1 /etc/init.d/" +
                                               q + " start; elif systemctl cat " + q +
                                               " >/dev/null 2>&1; then systemctl start " + q +
                                               "; else SYSTEMCTL_SKIP_REDIRECT=1 /etc/init.d/" + q +
                                               " start; fi; } </dev/null >/dev/null 2>&1")}));
    // The start can return before the process is visible, so this polls. It is an ASSERT because
    // the Running check after it depends on the process being there.
    ASSERT_TRUE(bvtest::eventually([&] { return !host->appsrvlinuxIn(p).empty(); }));
    EXPECT_EQ(QueryService(runner, name, false, T).Status, "Running");

    runner.clear();
    ActionResult st = StopServiceWithTimeout(runner, name, false, T);
    EXPECT_EQ(st.message, "service '" + svc + "' stopped on bvtest-remote");
    // Two sessions are expected: the stop, with the same script, unit, script choice as the start,
    // and then a check for survivors. A third one, the kill, would mean that the check still found
    // something.
    EXPECT_EQ(runner.commands(),
              (std::vector<Argv>{ssh(kHost, "if [ -f /etc/init.d/" + q + " ]; then SYSTEMCTL_SKIP_REDIRECT=1 /etc/init.d/" +
                                               q + " stop; elif systemctl cat " + q +
                                               " >/dev/null 2>&1; then systemctl stop " + q +
                                               "; else SYSTEMCTL_SKIP_REDIRECT=1 /etc/init.d/" + q + " stop; fi"),
                                 ssh(kHost, text::remoteCheck(q))}));
    // Not polled: once the stop has reported success, the process has to be gone already.
    EXPECT_TRUE(host->appsrvlinuxIn(p).empty());
    EXPECT_EQ(QueryService(runner, name, false, T).Status, "Stopped");
  }
}

// The script's stop leaves its process alive, which drives the stop through its last stage: stop,
// check, kill.
TEST_F(RemoteService, StuckStopIsKilledRemotely) {
  std::string p = host->addInitScript({.name = "bv stuck", .stuckStop = true});
  std::string name = std::string(" bv stuck @ ") + kHost + " ";  // blanks around both parts
  ASSERT_TRUE(StartService(runner, name, false, T).ok);
  ASSERT_TRUE(bvtest::eventually([&] { return !host->appsrvlinuxIn(p).empty(); }));
  runner.clear();
  ActionResult r = StopServiceWithTimeout(runner, name, false, T);
  EXPECT_EQ(r.message, "service 'bv stuck' forcefully stopped on bvtest-remote");
  // Guards the index below; entry 2 is the kill, after the stop and the check.
  ASSERT_EQ(runner.commands().size(), 3u);
  // The expected name has no outer blanks, which shows that " bv stuck @ host " was trimmed on
  // both sides of the @ before quoting, while the inner blank stayed.
  EXPECT_EQ(runner.commands()[2], ssh(kHost, text::remoteKill("'bv stuck'")));
  // Polled, since a killed process may take a moment to disappear.
  EXPECT_TRUE(bvtest::eventually([&] { return host->appsrvlinuxIn(p).empty(); }));
}

// Without a pathbin there is no directory by which to find the service's processes, and the status
// text settles nothing, so the process name is what the kill has to go by.
TEST_F(RemoteService, ScriptWithoutPathbinIsKilledByName) {
  host->addInitScript({.name = "bvrnamed", .pathbin = false, .statusText = "who knows"});
  int pid = host->startNamedProcess("bvrnamed");
  // The probe below needs a positive pid: kill with pid 0 addresses the caller's own process group
  // and would succeed for as long as the test runs.
  ASSERT_GT(pid, 0);
  ActionResult r = StopServiceWithTimeout(runner, std::string("bvrnamed@") + kHost, false, T);
  EXPECT_EQ(r.message, "service 'bvrnamed' forcefully stopped on bvtest-remote");
  // Signal 0 delivers nothing and merely asks whether the pid exists. An unreaped process still
  // answers, hence the polling.
  EXPECT_TRUE(bvtest::eventually([&] { return ::kill(pid, 0) != 0; }));

  // Neither a script nor a unit: pidof and killall by the bare name.
  int bare = host->startNamedProcess("bv bare");
  ASSERT_GT(bare, 0);
  ActionResult b = StopServiceWithTimeout(runner, std::string("bv bare@") + kHost, false, T);
  EXPECT_EQ(b.message, "service 'bv bare' forcefully stopped on bvtest-remote");
  EXPECT_TRUE(bvtest::eventually([&] { return ::kill(bare, 0) != 0; }));
  // The same call again, now with no process left: the check finds nothing, no kill is needed, and
  // the message drops "forcefully".
  EXPECT_EQ(StopServiceWithTimeout(runner, std::string("bv bare@") + kHost, false, T).message,
            "service 'bv bare' stopped on bvtest-remote");
}

// An unreachable host is treated differently by operation: a stop counts as done, a start fails
// with ssh's own error, and queries report the service as not found.
TEST_F(RemoteService, UnreachableHost) {
  std::string name = std::string("bvr@") + kDownHost;
  ActionResult stop = StopServiceWithTimeout(runner, name, false, T);
  EXPECT_TRUE(stop.ok);
  EXPECT_EQ(stop.message, "service 'bvr' stopped on bvtest-down");
  EXPECT_EQ(runner.commands().size(), 2u) << "no kill when the check cannot reach the host";

  ActionResult start = StartService(runner, name, false, T);
  EXPECT_FALSE(start.ok);
  // ssh exits with 255 for its own failures, as opposed to a status from the remote command. A
  // position of 0 from rfind makes this a prefix test, because the text after the dash is ssh's
  // and can vary.
  EXPECT_EQ(start.message.rfind("start 'bvr' on bvtest-down failed: exit status 255 \u2014 ", 0), 0u) << start.message;
  EXPECT_NE(start.message.find("Connection refused"), std::string::npos) << start.message;

  // The host appears in the display name here, unlike the answer for an unknown service on a host
  // that does respond.
  EXPECT_EQ(QueryService(runner, name, false, T),
            (ServiceStatus{name, "Not Found (bvtest-down)", "Service not found."}));
  // When the host cannot say whether the service is enabled, it counts as manual start.
  EXPECT_TRUE(IsManualStartService(runner, name, T));
  EXPECT_TRUE(QueryAllServicesRemote(runner, kDownHost, T).empty());
}

TEST_F(RemoteService, StatusOfScriptsWithoutPathbin) {
  struct Case {
    std::string text;
    int code;
    std::string want;
  };
  // A recognised text outweighs the exit status: "Active: inactive (dead)" with 0 is Stopped, and
  // "bvq is running" with 3 is Running even inside colour codes. The first row also holds "active"
  // within "inactive", so a plain search for that word would misread it. The exit status decides
  // when the text says nothing, as in the two "who knows" rows.
  const Case cases[] = {
      {"Active: inactive (dead)", 0, "Stopped"},
      {"\x1b[1;32mbvq is running\x1b[0m", 3, "Running"},
      {"[ ok ] fine", 3, "Running"},
      {"servico nao esta em execucao", 0, "Stopped"},
      {"who knows", 0, "Running"},  // exit status 0 counts as running remotely
      {"who knows", 3, "Stopped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + std::to_string(c.code));
    // The name is the same in each round, so the new script takes the place of the previous one.
    host->addInitScript({.name = "bv q'", .pathbin = false, .statusText = c.text, .statusCode = c.code});
    std::string name = std::string("bv q'.service@") + kHost;
    // Queried by the base name; the display name falls back to it.
    EXPECT_EQ(QueryService(runner, name, false, T), (ServiceStatus{name, "bv q'", c.want}));
  }
  // The host answers but has neither script nor unit, which gives Unknown, with the plain name as
  // display name.
  EXPECT_EQ(QueryService(runner, std::string("bvnowhere@") + kHost, false, T),
            (ServiceStatus{std::string("bvnowhere@") + kHost, "bvnowhere", "Unknown"}));
}

// One script, read here and over ssh, gives one state: Portuguese stopped
// texts in either case, and only a pathbin= line that is not commented out.
TEST_F(RemoteService, RemoteStatusAgreesWithTheLocalOne) {
  struct Case {
    std::string header;
    std::string text;
    std::string want;
  };
  // The accented rows need case folding beyond ASCII, since Ç and Ã are multi-byte in UTF-8, and
  // one row mixes accented and plain words. In the last two rows neither the commented path nor
  // the exported one may be taken as the service's directory: no process runs there, so Running
  // has to come from the status text.
  const Case cases[] = {
      {"", "Servi\u00e7o N\u00c3O EST\u00c1 EM EXECU\u00c7\u00c3O", "Stopped"},
      {"", "servi\u00e7o n\u00e3o est\u00e1 em execu\u00e7\u00e3o", "Stopped"},
      {"", "servico n\u00e3o esta em execucao", "Stopped"},
      {"", "NAO ESTA EM EXECUCAO", "Stopped"},
      {"# pathbin=/nowhere\n", "bvagree is running", "Running"},
      {"  #pathbin=/nowhere\nexport pathbin=/elsewhere\n", "bvagree is running", "Running"},
  };
  // A service missing from a list comes back as "absent", so the comparison fails with a readable
  // value.
  auto find = [](const std::vector<ServiceStatus>& list, const std::string& name) {
    for (const auto& s : list)
      if (s.Name == name) return s.Status;
    return std::string("absent");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header + c.text);
    // Exit status 0: the remote test would otherwise count it as running.
    host->addInitScript({.name = "bvagree", .pathbin = false, .statusText = c.text, .statusCode = 0, .header = c.header});
    const std::string remote = std::string("bvagree@") + kHost;
    // The state is asked in five ways: single local, single remote, local list, remote list and
    // batch. A change to one way of reading it has to be carried into the others.
    EXPECT_EQ(QueryService(runner, "bvagree", false, T).Status, c.want);
    EXPECT_EQ(QueryService(runner, remote, false, T).Status, c.want);
    EXPECT_EQ(find(QueryAllServices(runner, false), "bvagree"), c.want);
    EXPECT_EQ(find(QueryAllServicesRemote(runner, kHost, T), remote), c.want);
    EXPECT_EQ(find(QueryServices(runner, {remote}, false, T, 1), remote), c.want);
  }
}

// Units take the systemctl path throughout, and the .service suffix given by the caller stays in
// the returned name and in the messages.
TEST_F(RemoteService, SystemdUnitsOnTheRemoteHost) {
  host->addUnit({.name = "bvru", .description = "BV Remote Unit", .enabled = "static"});
  std::string name = std::string("bvru.service@") + kHost;
  EXPECT_EQ(QueryService(runner, name, false, T), (ServiceStatus{name, "BV Remote Unit", "Stopped"}));
  EXPECT_TRUE(StartService(runner, name, false, T).ok);
  EXPECT_EQ(host->unitState("bvru"), "active");
  EXPECT_EQ(QueryService(runner, name, false, T).Status, "Running");
  // "static" is not "enabled", so the unit counts as manual start.
  EXPECT_TRUE(IsManualStartService(runner, name, T));

  // Registers the unit again, now active and ignoring a stop, so that the next call has to go as
  // far as the kill.
  host->addUnit({.name = "bvru", .description = "BV Remote Unit", .state = "active", .stuck = true});
  ActionResult r = StopServiceWithTimeout(runner, name, false, T);
  EXPECT_EQ(r.message, "service 'bvru.service' forcefully stopped on bvtest-remote");
  EXPECT_EQ(host->unitState("bvru"), "failed");
  // A unit is killed through systemctl under its full name, not by process name as a bare service
  // is.
  EXPECT_NE(host->systemctlCalls().find("kill --signal=SIGKILL bvru.service"), std::string::npos);

  runner.clear();
  host->addUnit({.name = "bvboot", .enabled = "enabled"});
  EXPECT_FALSE(IsManualStartService(runner, std::string("bvboot@") + kHost, T));
  EXPECT_EQ(runner.commands(), (std::vector<Argv>{ssh(kHost, "systemctl is-enabled 'bvboot'")}));
}

TEST_F(RemoteService, InventoryOfTheRemoteHostInTwoCommands) {
  host->addUnit({.name = "bvru1", .description = "Unit One", .state = "active"});
  host->addUnit({.name = "bvru2", .description = "", .state = "failed"});
  host->addInitScript({.name = "bvru1"});  // listed as the unit
  std::string p = host->addInitScript({.name = "bv inv 'a'", .displayName = "Inventory A"});
  host->addInitScript({.name = "bvinvb"});
  host->addInitScript({.name = "bvinvc", .pathbin = false, .statusText = "Active: inactive (dead)", .statusCode = 0});
  host->addInitScript({.name = "bvinvd", .pathbin = false, .statusText = "bvinvd is running", .statusCode = 0});
  // Of the two scripts with a pathbin only this one is started, so bvinvb must come back as
  // Stopped.
  ASSERT_TRUE(StartService(runner, std::string("bv inv 'a'@") + kHost, false, T).ok);
  ASSERT_TRUE(bvtest::eventually([&] { return !host->appsrvlinuxIn(p).empty(); }));

  runner.clear();
  auto all = QueryAllServicesRemote(runner, kHost, T);
  const std::string at = std::string("@") + kHost;
  // The order is part of the expectation: units first, then the scripts that no unit covers. An
  // empty description falls back to the unit name, and a failed unit counts as Stopped.
  EXPECT_EQ(all, (std::vector<ServiceStatus>{
                     {"bvru1" + at, "Unit One", "Running"},
                     {"bvru2" + at, "bvru2", "Stopped"},
                     {"bv inv 'a'" + at, "Inventory A", "Running"},
                     {"bvinvb" + at, "bvinvb", "Stopped"},
                     {"bvinvc" + at, "bvinvc", "Stopped"},
                     {"bvinvd" + at, "bvinvd", "Running"},
                 }));
  // Six services cost two sessions: one for the units, one for the scripts.
  EXPECT_EQ(runner.commands(),
            (std::vector<Argv>{ssh(kHost, "systemctl list-units --type=service --all --no-pager --no-legend --plain", true),
                               ssh(kHost, text::remoteInventory(), true)}));

  // Without systemd the scripts still come back.
  host->breakSystemctl();
  all = QueryAllServicesRemote(runner, kHost, T);
  // The two units are gone, but the script bvru1 is no longer hidden by its unit: bvru1, bv inv
  // 'a', bvinvb, bvinvc and bvinvd make five.
  EXPECT_EQ(all.size(), 5u);

  runner.clear();
  // A host with a leading dash would be read by ssh as an option. It and the one with a blank are
  // refused before a process starts, which the empty command list proves.
  EXPECT_TRUE(QueryAllServicesRemote(runner, "-oProxyCommand=x", T).empty());
  EXPECT_TRUE(QueryAllServicesRemote(runner, "bad host", T).empty());
  EXPECT_TRUE(runner.commands().empty());
}

}  // namespace

namespace {

// The batched query of a monitor pass must answer exactly what one query per
// service answers, local and remote, awkward names and a host that is down
// included, with fewer child processes.
class BatchedQuery : public RemoteServiceTest {};

// Takes the single-query answers as the expected values, so batch and single query cannot drift
// apart unnoticed.
TEST_F(BatchedQuery, AnswersLikeOneQueryPerService) {
  std::string running = host->addInitScript({.name = "bvb run", .displayName = "Batch Running"});
  host->addInitScript({.name = "bvb 'stopped'"});
  host->addInitScript({.name = "bvbplain", .pathbin = false, .statusText = "bvbplain is running", .statusCode = 0});
  host->addInitScript({.name = "bvbdead", .pathbin = false, .statusText = "Active: inactive (dead)", .statusCode = 3});
  host->addUnit({.name = "bvbunit", .description = "Batch Unit", .state = "active"});
  ASSERT_TRUE(StartService(runner, "bvb run", false, T).ok);
  ASSERT_TRUE(bvtest::eventually([&] { return !host->appsrvlinuxIn(running).empty(); }));

  std::vector<std::string> names;
  // Local names land on even indexes and their remote twins on odd ones, so entries 0 and 1 are
  // both "bvb run".
  for (std::string s : {"bvb run", "bvb 'stopped'", "bvbplain", "bvbdead", "bvbunit", "bvbnowhere"}) {
    names.push_back(s);
    names.push_back(s + "@" + kHost);
  }
  // Ill-formed names must still get a result in their own position instead of being dropped.
  for (std::string s : std::vector<std::string>{"bvb run@bvtest-down", "-bad", "x@bad host", "@" + std::string(kHost)})
    names.push_back(s);
  // Enough remote names for more than one ssh session.
  for (int i = 0; i < 30; ++i) names.push_back("bvb 'stopped'@" + std::string(kHost));

  std::vector<ServiceStatus> one;
  for (const auto& n : names) one.push_back(QueryService(runner, n, false, T));
  runner.clear();
  std::vector<ServiceStatus> batched = QueryServices(runner, names, false, T, 4);
  // There are 12 + 4 + 30 = 46 names, and repeated ones keep a slot each. The loop below indexes
  // both lists by position, so the sizes have to match first.
  ASSERT_EQ(batched.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(batched[i], one[i]) << names[i];
  // Fixed values guard against both ways being wrong in the same manner.
  EXPECT_EQ(batched[0].Status, "Running");
  EXPECT_EQ(batched[1].Status, "Running");

  // One pgrep for the local scripts with a pathbin, two ssh sessions to the
  // live host and one to the down one; the rest are per-service as before.
  size_t ssh = 0;
  // This counter hides the ssh() helper for the rest of the test.
  for (const auto& p : runner.programs()) ssh += p == "ssh";
  EXPECT_EQ(ssh, 3u);
  // 46 / 3 is 15 in integer division, so at most 14 commands may run for the whole batch.
  EXPECT_LT(runner.commands().size(), names.size() / 3);
}

}  // namespace
