// What a due task runs: the self-calls (their exact requests, and a real one
// through the server's own routes), service actions, scripts, exclusive mode,
// the owner's rights at run time; and the self-updater launcher.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "auth/tokens.hpp"
#include "handlers/scheduler_dispatch.hpp"
#include "identity_support.hpp"
#include "monitor/monitor.hpp"
#include "scheduler/updater.hpp"
#include "service_fixture.hpp"
#include "test_support.hpp"

using namespace bvtest;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Accepts one connection, keeps the whole request, answers with `status`.
class CaptureServer {
 public:
  // The port is left at zero, so the system picks a free one and getsockname reads it back.
  // Listening starts before the thread does, so a client may connect as soon as the constructor
  // returns, even if accept has not been reached yet.
  explicit CaptureServer(int status, std::string body = "{}") {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 1);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Status and body are copied into the thread because the constructor's parameters are gone by
    // the time a request arrives.
    thread_ = std::thread([this, status, body] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string in;
      char buf[4096];
      // A request can arrive in several pieces, so reading goes on until the headers and the
      // announced body are complete. With the blank line at offset 100 and a Content-Length of 20,
      // that is 100 + 4 + 20 = 124 bytes. Waiting for the end of the stream instead would hang, as
      // the client keeps the connection open for the answer.
      while (true) {
        auto head = in.find("\r\n\r\n");
        if (head != std::string::npos) {
          auto cl = in.find("Content-Length: ");
          // Skips the 16 characters of "Content-Length: "; stoul stops at the line end. A request
          // without the header counts as having no body.
          std::size_t want = cl == std::string::npos ? 0 : std::stoul(in.substr(cl + 16));
          if (in.size() >= head + 4 + want) break;
        }
        auto n = ::read(c, buf, sizeof buf);
        // The client closed early or the read failed; what has arrived so far is kept and still
        // answered.
        if (n <= 0) break;
        in.append(buf, std::size_t(n));
      }
      // Written on this thread and read in request() only after the join, so it needs no lock.
      request_ = in;
      std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body;
      (void)!::write(c, out.data(), out.size());
      ::close(c);
    });
  }
  // If no request ever came, the thread still sits in accept; the shutdown wakes it so that the
  // join can finish. The socket is closed last because the thread uses it until then.
  ~CaptureServer() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  // The request, once the dispatcher has returned.
  std::string request() {
    // Blocks until the one request has been answered. After the first call the thread is gone, and
    // later calls return the kept text at once.
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string request_;
};

// Builds a task in memory and leaves its schedule alone: the tests hand it straight to the
// dispatcher, so nothing here asks whether it is due.
bv::scheduler::Task task(const std::string& action, json payload, const std::string& user = "admin",
                         const std::string& topology = "1") {
  bv::scheduler::Task t;
  t.id = "t1";
  t.active = true;
  t.user = user;
  t.action = action;
  t.topology = topology;
  t.payload = std::move(payload);
  return t;
}

// Everything after the blank line that ends the headers; the request must contain one.
std::string body(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }

}  // namespace

// Numbers follow one rule whether they are whole or not: 123456 stays plain, but 1000000 turns
// into 1e+06, and 1234567 keeps all its digits as 1.234567e+06. On the small side 0.0001 stays
// plain and 0.00001 becomes 1e-05. Lists and objects are written recursively, with spaces between
// the entries and no quotes.
TEST(SchedulerDispatch, PayloadValuesAsText) {
  struct Case {
    json value;
    std::string text;
  } cases[] = {
      {"abc", "abc"},
      {3, "3"},
      {2.5, "2.5"},
      {123456, "123456"},
      {1000000, "1e+06"},
      {1234567, "1.234567e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {-42.125, "-42.125"},
      {true, "true"},
      {nullptr, "<nil>"},
      {json::array({"a", 1, json::array({2})}), "[a 1 [2]]"},
      {json{{"b", 1}, {"a", json{{"z", false}}}}, "map[a:map[z:false] b:1]"},
  };
  for (const auto& c : cases) EXPECT_EQ(bv::handlers::valueToText(c.value), c.text) << c.value.dump();
}

TEST(SchedulerDispatch, PromoteSendsTheFirstDestinationAsJsonWithTheOwnersToken) {
  TestServer s;
  CaptureServer peer(200);
  // The dispatcher takes users and keys from s but sends its call to the peer's port, so the
  // request can be read exactly as it went out.
  auto d = bv::handlers::MakeDispatcher(s.app(), {.port = peer.port()});
  auto st = d(task("/promote", {{"origin", "HML"}, {"destinations", {"PROD", "FISCAL"}}, {"type", "both"}}));
  ASSERT_TRUE(st.ok()) << st.message();
  auto req = peer.request();
  EXPECT_EQ(req.rfind("POST /promote HTTP/1.1\r\n", 0), 0u) << req;
  EXPECT_NE(req.find("Content-Type: application/json"), std::string::npos);
  auto auth = req.find("Authorization: Bearer ");
  ASSERT_NE(auth, std::string::npos);
  // Cuts the token out between the 22 characters of "Authorization: Bearer " and the end of that
  // line.
  std::string token = req.substr(auth + 22, req.find("\r\n", auth) - auth - 22);
  // The server's own keys must accept the token and name the task's owner, so the receiving route
  // sees the call as coming from that user.
  auto user = s.app().keys->verifyAccess(token);
  ASSERT_TRUE(user.ok()) << user.message();
  EXPECT_EQ(*user, "admin");
  // Compares the parsed body as a whole: the list of destinations has become the single
  // "destination" PROD, FISCAL is not sent, and the task's topology has been added.
  EXPECT_EQ(json::parse(body(req)),
            (json{{"origin", "HML"}, {"destination", "PROD"}, {"type", "both"}, {"topology", "1"}}));
}

TEST(SchedulerDispatch, FormActionsSendPayloadFieldsAndTheStoredFiles) {
  TestServer s;
  s.dir().write("stored/a.ptm", "PATCH-A");
  CaptureServer peer(201);
  auto d = bv::handlers::MakeDispatcher(s.app(), {.port = peer.port()});
  auto t = task("/apply-patch", {{"environment", "PROD"}, {"keep", 3}});
  // Only the last part of a stored name is sent, so dir/a.ptm arrives as a.ptm. The entry without
  // a name is skipped before its path is opened; otherwise this dispatch would fail, as a missing
  // file does further down.
  t.files = std::vector<bv::scheduler::StoredFile>{{"dir/a.ptm", s.dir().file("stored/a.ptm")}, {"", "ignored"}};
  auto st = d(t);
  ASSERT_TRUE(st.ok()) << st.message();
  auto b = body(peer.request());
  // The number 3 travels as text, and the topology goes out twice, as "topology" and as "tenant".
  for (auto want : {"name=\"environment\"\r\n\r\nPROD\r\n", "name=\"keep\"\r\n\r\n3\r\n", "name=\"topology\"\r\n\r\n1\r\n",
                    "name=\"tenant\"\r\n\r\n1\r\n", "name=\"patchFiles\"; filename=\"a.ptm\""})
    EXPECT_NE(b.find(want), std::string::npos) << want << "\n" << b;
  EXPECT_NE(b.find("PATCH-A"), std::string::npos);

  // A stored file that is gone fails the task before anything is sent.
  t.files = std::vector<bv::scheduler::StoredFile>{{"b.ptm", s.dir().file("stored/gone.ptm")}};
  auto gone = d(t);
  ASSERT_FALSE(gone.ok());
  // Checks the start only, since the system's own reason follows the path.
  EXPECT_EQ(gone.message().rfind("open stored file " + s.dir().file("stored/gone.ptm") + ": ", 0), 0u) << gone.message();
}

// Points the dispatcher at the test server itself, so a real route does the checking and answers.
TEST(SchedulerDispatch, ASelfCallGoesThroughTheServersOwnRoutesAndChecks) {
  TestServer s;
  addUser(s, "bia", "user");
  auto d = bv::handlers::MakeDispatcher(s.app(), {.port = s.port()});
  // The route answers; its refusal becomes the task's error, with the URL and status.
  auto st = d(task("/promote", {{"origin", "HML"}, {"destination", "PROD"}}, "bia", "404"));
  ASSERT_FALSE(st.ok());
  // Ends in the first digit of the status, so any 4xx refusal matches, whichever check in the
  // route turns the call down first.
  std::string prefix = "self-HTTP http://localhost:" + std::to_string(s.port()) + "/promote returned 4";
  EXPECT_EQ(st.message().rfind(prefix, 0), 0u) << st.message();

  // Nobody listening.
  auto closed = bv::handlers::MakeDispatcher(s.app(), {.port = 1})(task("/promote", json::object()));
  // Without a connection there is no status to report, so the message holds the URL followed by
  // the reason.
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.message().rfind("self-HTTP http://localhost:1/promote: ", 0), 0u) << closed.message();
}

TEST(SchedulerDispatch, DirectActionsAndTheirErrors) {
  // The empty service name between the two others is passed over: the combined error below goes on
  // to bv-none-b without an entry for it.
  TestServer s(R"([{"id": 1, "name": "T", "services": ["bv-none-a", "", "bv-none-b"]}])");
  // Writes to both output streams before failing, to show that the task's error carries the exit
  // status and the text of both.
  s.dir().write("fails.sh", "#!/bin/sh\necho out; echo err >&2; exit 3\n");
  s.dir().write("works.sh", "#!/bin/sh\nexit 0\n");
  // Without the execute bit the system would refuse to start the scripts and their own exit status
  // would never be seen.
  fs::permissions(s.dir().file("fails.sh"), fs::perms(0755));
  fs::permissions(s.dir().file("works.sh"), fs::perms(0755));
  auto d = bv::handlers::MakeDispatcher(s.app(), {.port = s.port()});

  // One failing service does not end the action: errors are collected and joined with "; ", so
  // bv-none-b is still tried after bv-none-a.
  auto all = d(task("/restart-all", json::object()));
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.message().rfind("service errors: bv-none-a: ", 0), 0u) << all.message();
  EXPECT_NE(all.message().find("; bv-none-b: "), std::string::npos) << all.message();
  // The monitor is told of the stop and the start even though the service commands failed.
  EXPECT_TRUE(s.app().monitorState->recentlyStopped("bv-none-a"));
  EXPECT_TRUE(s.app().monitorState->recentlyStarted("bv-none-b"));

  struct Case {
    std::string action;
    json payload;
    std::string topology;
    std::string error;  // empty: success; else the start of the error
  } cases[] = {
      {"/stop-service", json::object(), "1", "payload.service required for /stop-service"},
      {"/start-service", {{"service", "bv-none-a"}}, "1", "service bv-none-a start failed: "},
      {"/run-script", json::object(), "1", "payload.script_path required for /run-script"},
      {"/run-script", {{"script_path", s.dir().file("fails.sh")}}, "1", "script failed: exit status 3 — output: out\nerr\n"},
      {"/run-script", {{"script_path", s.dir().file("works.sh")}}, "1", ""},
      {"/stop-all", json::object(), "9", "topology 9 not found"},
      {"/reboot", json::object(), "1", "unknown scheduled action: /reboot"},
  };
  // These checks use rfind(text, 0), which tests whether the message starts with the text; the
  // rest may differ from system to system.
  for (const auto& c : cases) {
    auto st = d(task(c.action, c.payload, "admin", c.topology));
    if (c.error.empty()) {
      EXPECT_TRUE(st.ok()) << c.action << ": " << st.message();
    } else {
      ASSERT_FALSE(st.ok()) << c.action;
      EXPECT_EQ(st.message().rfind(c.error, 0), 0u) << c.action << ": " << st.message();
    }
  }

  // Exclusive mode is kept per topology, under the task's topology text "1", and needs no service
  // command.
  ASSERT_TRUE(d(task("/exclusive-mode-on", json::object())).ok());
  EXPECT_TRUE(s.app().monitorState->exclusive("1"));
  ASSERT_TRUE(d(task("/exclusive-mode-off", json::object())).ok());
  EXPECT_FALSE(s.app().monitorState->exclusive("1"));
}

// Rights are looked up again when the task is dispatched, so a task saved earlier does not keep
// rights its owner has lost. The refusal has to come before any effect, which the two checks after
// the loop confirm.
TEST(SchedulerDispatch, TheOwnerMustStillHoldTheRightWhenTheTaskRuns) {
  TestServer s(R"([{"id": 1, "name": "T", "services": ["bv-none-a"]}])");
  // Leaves works.sh.ran beside the script, so its absence proves that the script never started.
  s.dir().write("works.sh", "#!/bin/sh\ntouch \"$0.ran\"\n");
  fs::permissions(s.dir().file("works.sh"), fs::perms(0755));
  addUser(s, "bia", "user");
  auto d = bv::handlers::MakeDispatcher(s.app(), {.port = s.port()});
  for (auto action : {"/stop-all", "/exclusive-mode-on", "/run-script"}) {
    // All three actions get the same payload; script_path matters to /run-script alone.
    auto st = d(task(action, {{"script_path", s.dir().file("works.sh")}}, "bia"));
    ASSERT_FALSE(st.ok()) << action;
    EXPECT_EQ(st.message().rfind(std::string("user bia may not run ") + action, 0), 0u) << st.message();
  }
  EXPECT_FALSE(s.app().monitorState->exclusive("1"));
  EXPECT_FALSE(fs::exists(s.dir().file("works.sh.ran")));
  // An owner without an account gets a message of its own, different from one who merely lacks the
  // right.
  auto ghost = d(task("/exclusive-mode-on", json::object(), "deleted-user"));
  ASSERT_FALSE(ghost.ok());
  EXPECT_EQ(ghost.message(), "user deleted-user no longer exists");
}

namespace {

// An updater that writes its arguments next to itself.
void writeUpdater(const TempDir& d, const std::string& name, const std::string& tag) {
  // Without arguments "$*" is empty but the space before it stays, which is why the expected texts
  // are "staged " and "current " with a trailing space. The tag tells which of the two updaters
  // really ran.
  d.write(name, "#!/bin/sh\necho \"" + tag + " $*\" > \"$(dirname \"$0\")/ran\"\n");
}

// Uses the temporary folder as the updater's place and declares systemd absent, so the result does
// not depend on how the test machine was booted.
bv::scheduler::UpdaterPlace place(const TempDir& d) {
  bv::scheduler::UpdaterPlace p;
  p.dir = d.path();
  p.systemdBooted = false;
  return p;
}

}  // namespace

// The staged updater is check_updates_, the installed one check_updates. The staged one is taken
// when it is newer or when nothing is installed; an older one is left alone and the installed one
// starts.
TEST(SelfUpdate, InstallsANewerStagedUpdaterAndStartsIt) {
  struct Case {
    const char* name;
    bool current, staged, stagedNewer;
    int status;
    std::string ran;  // what the started updater wrote; empty: none started
  } cases[] = {
      {"staged only", false, true, true, 200, "staged "},
      {"staged newer", true, true, true, 200, "staged "},
      {"staged older", true, true, false, 200, "current "},
      {"current only", true, false, false, 200, "current "},
      {"neither", false, false, false, 500, ""},
  };
  for (const auto& c : cases) {
    TempDir d;
    auto now = fs::file_time_type::clock::now();
    if (c.current) {
      writeUpdater(d, "check_updates", "current");
      // Explicit times, because two files written moments apart could otherwise share a timestamp.
      // The installed updater is one hour old, and the staged one is dated either one hour ahead
      // or two hours back.
      fs::last_write_time(d.file("check_updates"), now - std::chrono::hours(1));
    }
    if (c.staged) {
      writeUpdater(d, "check_updates_", "staged");
      fs::last_write_time(d.file("check_updates_"), now + (c.stagedNewer ? std::chrono::hours(1) : -std::chrono::hours(2)));
    }
    auto o = bv::scheduler::performUpdate(place(d));
    EXPECT_EQ(o.status, c.status) << c.name << ": " << o.error;
    if (c.ran.empty()) {
      EXPECT_EQ(o.error, "updater not found at " + d.file("check_updates")) << c.name;
      continue;
    }
    EXPECT_EQ(o.message, "Update process started.");
    // The updater runs on its own after performUpdate has returned, so its output is polled for.
    // The shell creates the file before echo fills it, hence a second wait for the content.
    EXPECT_TRUE(eventually([&] { return fs::exists(d.file("ran")); })) << c.name;
    EXPECT_TRUE(eventually([&] { return d.read("ran") == c.ran + "\n"; })) << c.name << ": " << d.read("ran");
    // Holds for the installed file in every case that starts one, including the case where it was
    // there before.
    EXPECT_EQ(fs::status(d.file("check_updates")).permissions() & fs::perms::all, fs::perms(0755)) << c.name;
    // The staged file is copied, not moved, so it is still there afterwards.
    if (c.staged) EXPECT_TRUE(fs::exists(d.file("check_updates_"))) << c.name;
  }
}

// With a staged updater alone the beta update reports the same error as an empty folder, so it
// never installs one. Once check_updates exists, it is started with the single argument "beta".
TEST(SelfUpdate, BetaIgnoresTheStagedUpdaterAndPassesBeta) {
  TempDir d;
  writeUpdater(d, "check_updates_", "staged");
  auto missing = bv::scheduler::performBetaUpdate(place(d));
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.error, "updater not found at " + d.file("check_updates"));

  writeUpdater(d, "check_updates", "current");
  auto o = bv::scheduler::performBetaUpdate(place(d));
  ASSERT_EQ(o.status, 200) << o.error;
  EXPECT_EQ(o.message, "Beta update process started.");
  EXPECT_TRUE(eventually([&] { return fs::exists(d.file("ran")) && d.read("ran") == "current beta\n"; }));
}

TEST(SelfUpdate, RoutesAnswerTheOutcome) {
  TestServer s;  // its updater folder is its own temp folder
  // No updater was put into that folder, so the route must pass on the launcher's status 500 and
  // its message.
  auto r = s.post("/update", "");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.json()["error"].get<std::string>().rfind("updater not found at ", 0), 0u) << r.body;
  // The last argument leaves out the login, and the route answers 401 before it looks for an
  // updater.
  EXPECT_EQ(s.post("/update-beta", "", false).status, 401);
}
