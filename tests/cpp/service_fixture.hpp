#pragma once
// The host the service tests control. This test process moves into a private
// mount namespace with a tmpfs over /etc/init.d, so the init scripts the
// tests write are real but seen by nobody else; a systemctl stand-in
// (tests/stubs/systemctl) goes first on PATH because systemd is not PID 1
// here; a key-only sshd on a loopback port plays the remote host, and the
// ssh_config it comes with is bind-mounted over /etc/ssh/ssh_config so the
// code's own ssh command lines reach it through the alias "bvtest-remote".
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/process.hpp"

namespace bvtest {

// Runs commands for real and remembers their argument lists.
class RecordingRunner : public bv::process::CommandRunner {
 public:
  bv::process::RunResult run(const bv::process::Command& c) override;
  bv::Result<int> startDetached(const bv::process::Command& c) override;
  std::vector<std::vector<std::string>> commands() const;
  // argv[0] of each command, in order.
  std::vector<std::string> programs() const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::vector<std::vector<std::string>> cmds_;
};

// Answers from a script instead of running anything: for the Windows forms,
// which have no Windows host to run on here. Unmatched commands fail to start.
class ScriptedRunner : public bv::process::CommandRunner {
 public:
  using Reply = std::function<bv::process::RunResult(const std::vector<std::string>& argv)>;
  explicit ScriptedRunner(Reply reply = {}) : reply_(std::move(reply)) {}
  bv::process::RunResult run(const bv::process::Command& c) override;
  bv::Result<int> startDetached(const bv::process::Command& c) override;
  std::vector<bv::process::Command> commands() const;

  static bv::process::RunResult exited(int code, std::string out = "");

 private:
  Reply reply_;
  mutable std::mutex mu_;
  std::vector<bv::process::Command> cmds_;
};

struct InitScript {
  std::string name;
  bool pathbin = true;        // a pathbin= line and an appsrvlinux to run
  bool stuckStop = false;     // "stop" leaves appsrvlinux running
  std::string displayName;    // [Service] DisplayName of appserver.ini, when set
  std::string statusText;     // what "status" prints (scripts without pathbin)
  int statusCode = 3;
  std::string header;         // lines written after the script's first comment
};

struct Unit {
  std::string name;  // without ".service"
  std::string description;
  std::string execStart;
  std::string state = "inactive";
  std::string enabled = "enabled";
  bool stuck = false;
  int mainPid = 0;  // what systemctl show answers as MainPID
};

class ServiceHost {
 public:
  // Set up once per process; null with the reason when this host cannot.
  static ServiceHost* instance(std::string& whyNot);

  const std::string& base() const { return base_; }
  std::string unitsDir() const { return base_ + "/units"; }

  // Writes /etc/init.d/<name>; answers its pathbin folder (empty without one).
  std::string addInitScript(const InitScript& s);
  void addUnit(const Unit& u);
  std::string unitState(const std::string& name) const;
  std::string systemctlCalls() const;
  // From now on the stand-in fails every call, as systemctl does without systemd.
  void breakSystemctl();
  // Live appsrvlinux processes whose working folder is dir.
  std::vector<int> appsrvlinuxIn(const std::string& dir) const;
  // Starts a copy of sleep whose process name is `name`, in its own session.
  int startNamedProcess(const std::string& name);

  // Starts sshd the first time; false with the reason when it cannot.
  bool ensureSsh(std::string& whyNot);

  // Empties /etc/init.d and the units, kills what the tests left running
  // and reaps the orphans this process adopted.
  void reset();
  ~ServiceHost();

 private:
  ServiceHost() = default;
  std::string setUp();
  std::string startSsh();
  bool startsWithBase(const std::string& path) const;

  std::string base_;
  int sshdPid_ = 0;
  bool sshTried_ = false;
  std::string sshError_;
  int counter_ = 0;
};

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  ServiceHost* host = nullptr;
  RecordingRunner runner;
};

class RemoteServiceTest : public ServiceTest {
 protected:
  void SetUp() override;
  static constexpr const char* kHost = "bvtest-remote";
  static constexpr const char* kDownHost = "bvtest-down";
};

// Polls cond for up to 10 s.
bool eventually(const std::function<bool()>& cond);

}  // namespace bvtest
