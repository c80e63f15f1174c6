// The server's own threads: the job pool, periodic tasks, and the real
// executable reporting readiness and stopping in order on SIGTERM / SIGINT.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <fcntl.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "core/workers.hpp"
#include "runtime/notify.hpp"
#include "service_fixture.hpp"
#include "test_support.hpp"

using namespace std::chrono_literals;

namespace {

TEST(WorkerPool, BoundedQueueAndOrderlyStop) {
  std::atomic<int> done{0};
  std::atomic<bool> started{false};
  std::mutex gate;
  std::unique_lock hold(gate);
  bv::workers::Pool pool(1, 2);
  // One job runs (held at the gate), two wait, the fourth does not fit.
  EXPECT_TRUE(pool.post([&] {
    started = true;
    std::lock_guard lk(gate);
    ++done;
  }));
  EXPECT_TRUE(bvtest::eventually([&] { return started.load(); }));
  EXPECT_EQ(pool.pending(), 1u);
  EXPECT_TRUE(pool.post([&] { ++done; }));
  EXPECT_TRUE(pool.post([&] { ++done; }));
  EXPECT_FALSE(pool.post([&] { ++done; }));
  hold.unlock();
  // Stop lets queued jobs finish within the deadline; nothing is taken after.
  pool.stop(std::chrono::steady_clock::now() + 10s);
  EXPECT_EQ(done, 3);
  EXPECT_FALSE(pool.post([&] { ++done; }));
  // A job that throws does not take its thread down.
  bv::workers::Pool p2(1, 4);
  p2.post([] { throw std::runtime_error("boom"); });
  p2.post([&] { ++done; });
  p2.stop(std::chrono::steady_clock::now() + 10s);
  EXPECT_EQ(done, 4);
}

TEST(WorkerPool, PeriodicTaskRunsAndStopsWithoutWaitingOutItsPeriod) {
  std::atomic<int> runs{0};
  {
    bv::workers::Periodic p("test", 0ns, 20ms, [&] { ++runs; });
    EXPECT_TRUE(bvtest::eventually([&] { return runs >= 3; }));
  }
  // A period of an hour: stop wakes the thread instead of waiting it out
  // (the test would hang otherwise).
  std::atomic<int> slow{0};
  bv::workers::Periodic p("hourly", 0ns, std::chrono::hours(1), [&] { ++slow; },
                          bv::workers::Periodic::Pace::Ticker);
  EXPECT_TRUE(bvtest::eventually([&] { return slow == 1; }));
  p.stop();
  EXPECT_EQ(slow, 1);
}

// A datagram socket standing in for the service manager's.
class NotifySocket {
 public:
  // An absolute path, or "@name" in the abstract namespace.
  explicit NotifySocket(std::string address) : address_(std::move(address)) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, address_.data(), address_.size());
    if (address_[0] == '@') sa.sun_path[0] = '\0';
    auto len = socklen_t(offsetof(sockaddr_un, sun_path) + address_.size());
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), len) == 0;
  }
  ~NotifySocket() { ::close(fd_); }
  bool bound() const { return bound_; }
  const std::string& address() const { return address_; }
  // The next datagram, or "" when none comes within the limit.
  std::string receive(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, int(limit.count())) != 1) return {};
    char buf[512];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
  }

 private:
  std::string address_;
  int fd_ = -1;
  bool bound_ = false;
};

TEST(ServiceNotifier, ReachesPathAndAbstractSocketsAndTakesTheVariableOutOfTheEnvironment) {
  bvtest::TempDir dir;
  for (std::string address : {dir.path() + "/notify", "@bv-notify-test-" + std::to_string(::getpid())}) {
    SCOPED_TRACE(address);
    NotifySocket sock(address);
    ASSERT_TRUE(sock.bound());
    ::setenv("NOTIFY_SOCKET", address.c_str(), 1);
    auto n = bv::runtime::ServiceNotifier::fromEnvironment();
    EXPECT_EQ(std::getenv("NOTIFY_SOCKET"), nullptr);
    EXPECT_TRUE(n.enabled());
    EXPECT_TRUE(n.notify("READY=1"));
    EXPECT_EQ(sock.receive(2s), "READY=1");
  }
  // Without the variable, or with a kind of address it does not speak, nothing is sent.
  ::unsetenv("NOTIFY_SOCKET");
  EXPECT_FALSE(bv::runtime::ServiceNotifier::fromEnvironment().notify("READY=1"));
  EXPECT_FALSE(bv::runtime::ServiceNotifier("vsock:2:1234").notify("READY=1"));
  EXPECT_FALSE(bv::runtime::ServiceNotifier(dir.path() + "/nobody-listens").notify("READY=1"));
}

std::uint16_t freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// The real executable in a temp base folder.
class ServerProcess {
 public:
  explicit ServerProcess(const bvtest::TempDir& dir, std::vector<std::string> env = {}) : port_(freePort()) {
    dir.write("brimvale.ini", "[setup]\napp_port = " + std::to_string(port_) + "\n");
    dir.write("config.json", "[]");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("BRIMVALE_ADMIN_PASSWORD", "proc-admin-pw", 1);
      for (auto& e : env) ::putenv(e.data());
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      std::string bin = std::string(BV_BINARY_DIR) + "/brimvale";
      ::execl(bin.c_str(), bin.c_str(), "--base-dir", dir.path().c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~ServerProcess() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() {
    return bvtest::eventually([&] { return bvtest::request("GET", url("/version")).status == 401; });
  }
  std::string url(const std::string& p) const { return "http://127.0.0.1:" + std::to_string(port_) + p; }
  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  // Exit status within the limit, -1 when it is still running.
  int waitExit(std::chrono::seconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

 private:
  std::uint16_t port_;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

std::string limitLine(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name, 0) == 0) return line;
  return {};
}

TEST(ServerProcess, StopSignalLetsTheRequestInFlightFinishAndExitsZero) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
    bvtest::TempDir dir;
    ServerProcess proc(dir);
    ASSERT_TRUE(proc.ready());

    // The soft limit of open files was raised to the hard one.
    std::istringstream limits(limitLine(proc.pid(), "Max open files"));
    std::string w1, w2, w3, soft, hard;
    limits >> w1 >> w2 >> w3 >> soft >> hard;
    EXPECT_EQ(soft, hard) << limitLine(proc.pid(), "Max open files");

    bvtest::RawClient idle(proc.port());
    ASSERT_TRUE(idle.connected());
    // A sign-in whose body is half sent when the signal comes.
    const std::string body = R"({"username":"admin","password":"proc-admin-pw"})";
    bvtest::RawClient inFlight(proc.port());
    ASSERT_TRUE(inFlight.send("POST /oauth HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 10)));
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(::kill(proc.pid(), sig), 0);

    // New connections are refused, the idle one is closed...
    EXPECT_TRUE(bvtest::eventually([&] { return !bvtest::RawClient(proc.port()).connected(); }));
    (void)idle.readAll(10s);
    EXPECT_TRUE(idle.closed());
    EXPECT_EQ(proc.waitExit(0s), -1) << "exited with a request in flight";

    // ...and the request in flight completes, then the process exits 0.
    ASSERT_TRUE(inFlight.send(body.substr(10)));
    std::string answer = inFlight.readAnswer(10s);
    EXPECT_EQ(bvtest::statusOf(answer), 200) << answer;
    EXPECT_NE(answer.find("\"access_token\""), std::string::npos) << answer;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
    EXPECT_EQ(proc.waitExit(30s), 0);
  }
}

TEST(ServerProcess, TellsTheServiceManagerItIsReadyOnlyOnceThePortIsOpen) {
  bvtest::TempDir dir;
  NotifySocket sock("@bv-notify-proc-" + std::to_string(::getpid()));
  ASSERT_TRUE(sock.bound());
  ServerProcess proc(dir, {"NOTIFY_SOCKET=" + sock.address()});
  EXPECT_EQ(sock.receive(30s), "READY=1");
  EXPECT_TRUE(bvtest::RawClient(proc.port()).connected()) << "ready before the port was open";
  ASSERT_EQ(::kill(proc.pid(), SIGTERM), 0);
  EXPECT_EQ(sock.receive(10s), "STOPPING=1");
  EXPECT_EQ(proc.waitExit(30s), 0);
}

}  // namespace

// A task the previous process left running would never be picked again.
TEST(ServerProcess, TasksLeftRunningAreMarkedFailedAtStart) {
  bvtest::TempDir dir;
  dir.write("scheduler.json", R"([{"id": "a", "active": true, "status": "running", "last_error": null},
                                   {"id": "b", "active": true, "status": "success", "last_error": null}])");
  ServerProcess proc(dir);
  ASSERT_TRUE(proc.ready());
  nlohmann::json tasks;
  EXPECT_TRUE(bvtest::eventually([&] {
    tasks = nlohmann::json::parse(dir.read("scheduler.json"), nullptr, false);
    return tasks.is_array() && tasks.size() == 2 && tasks[0]["status"] == "error";
  })) << tasks;
  EXPECT_NE(tasks[0]["last_error"].get<std::string>().find("servidor parou"), std::string::npos) << tasks;
  EXPECT_EQ(tasks[1]["status"], "success");
  EXPECT_TRUE(tasks[1]["last_error"].is_null());
}

// The clock of the real server picks a due task, runs it in its owner's name
// and writes the outcome back.
TEST(ServerProcess, TheClockRunsADueTaskAndRecordsItsOutcome) {
  bvtest::TempDir dir;
  dir.write("job.sh", "#!/bin/sh\necho ran >> \"$(dirname \"$0\")/job.out\"\n");
  std::filesystem::permissions(dir.file("job.sh"), std::filesystem::perms(0755));
  nlohmann::json tasks = nlohmann::json::array(
      {{{"id", "every-hour"}, {"active", true}, {"status", "pending"}, {"user", "admin"}, {"action", "/run-script"},
        {"topology", "1"}, {"payload", {{"script_path", dir.file("job.sh")}}},
        {"schedule", {{"type", "interval"}, {"value", 1}, {"unit", "hours"}}}, {"last_run", nullptr},
        {"last_error", nullptr}},
       {{"id", "not-allowed"}, {"active", true}, {"status", "pending"}, {"user", "nobody"},
        {"action", "/exclusive-mode-on"}, {"topology", "1"}, {"payload", nlohmann::json::object()},
        {"schedule", {{"type", "interval"}, {"value", 1}, {"unit", "hours"}}}, {"last_run", nullptr},
        {"last_error", nullptr}}});
  dir.write("scheduler.json", tasks.dump(2));
  ServerProcess proc(dir);
  ASSERT_TRUE(proc.ready());
  EXPECT_TRUE(bvtest::eventually([&] {
    tasks = nlohmann::json::parse(dir.read("scheduler.json"), nullptr, false);
    return tasks.is_array() && tasks.size() == 2 && tasks[0]["status"] == "success" && tasks[1]["status"] == "error";
  })) << tasks;
  EXPECT_EQ(dir.read("job.out"), "ran\n");
  EXPECT_TRUE(tasks[0]["last_run"].is_string());
  EXPECT_EQ(tasks[1]["last_error"], "user nobody no longer exists");
}
