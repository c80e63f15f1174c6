#pragma once
// Child processes with argument lists: every host command of the server runs
// through a CommandRunner. The program is never given to a shell unless the
// caller names a shell in argv itself.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace bv::process {

// Where a child's standard output or standard error goes.
enum class Sink {
  Capture,  // collected into RunResult::out / err
  Null,     // /dev/null
  Inherit,  // the server's own descriptor
  File,     // Command::outFile / errFile, created with mode 0666
  Stdout,   // standard error only: wherever standard output goes, interleaved
};

struct Command {
  static Command of(std::vector<std::string> argv) {
    Command c;
    c.argv = std::move(argv);
    return c;
  }

  std::vector<std::string> argv;  // argv[0] is looked up on PATH unless it holds a '/'
  // "KEY=VALUE" entries on top of the inherited environment (or of an empty
  // one). A PATH given here is also the one argv[0] is looked up on.
  std::vector<std::string> env;
  bool inheritEnv = true;
  std::string cwd;                   // empty: the server's working folder
  std::optional<std::string> input;  // fed to standard input; none: /dev/null
  Sink out = Sink::Capture;
  Sink err = Sink::Capture;
  std::string outFile, errFile;
  bool appendFiles = false;  // File sinks append instead of truncating

  // Deadline for the whole run; zero means none. When it passes, the child's
  // process group gets SIGTERM, and SIGKILL once killGrace has gone by.
  std::chrono::milliseconds timeout{0};
  std::chrono::milliseconds killGrace{2000};
  // After SIGKILL, give up waiting this long later (a child stuck in the
  // kernel); zero waits for as long as it takes. An abandoned child is reaped
  // by the runner's reaper thread.
  std::chrono::milliseconds abandonAfter{0};
  // Output pipes may stay open after the child exits (a daemon it started
  // holds them); reading stops this long after the exit.
  std::chrono::milliseconds drainAfterExit{250};
  std::size_t maxCapture = std::size_t(64) << 20;  // per stream; the rest is read and dropped
};

struct RunResult {
  bool started = false;
  std::string startError;  // why the child could not be started
  int pid = 0;
  int exitCode = -1;  // when it exited normally
  int signal = 0;     // the signal that ended it, 0 when it exited normally
  bool timedOut = false;
  bool abandoned = false;  // did not exit after SIGKILL within abandonAfter
  bool truncated = false;  // output beyond maxCapture was dropped
  std::string out, err;
  std::chrono::milliseconds timeout{0};  // the deadline the run had
  std::chrono::nanoseconds elapsed{0};

  bool ok() const { return started && !timedOut && signal == 0 && exitCode == 0; }
  // Empty when ok; otherwise "exit status 2", "signal: killed",
  // "timeout after 1m0s" or the start error.
  std::string errorText() const;
};

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Runs the command to its end (or its deadline) and reports; never throws.
  virtual RunResult run(const Command& cmd) = 0;
  // Starts the command in a new session and does not wait for it; a
  // background thread reaps it when it ends. Capture sinks act as Null and
  // input is ignored. Answers the process number.
  virtual Result<int> startDetached(const Command& cmd) = 0;
};

// The real thing: posix_spawn, one process group per run, a pidfd to wait on.
// Safe for concurrent use from any number of threads; it installs no signal
// handler and never waits for a child that is not its own.
class SystemRunner final : public CommandRunner {
 public:
  RunResult run(const Command& cmd) override;
  Result<int> startDetached(const Command& cmd) override;

  SystemRunner();
  ~SystemRunner();

 private:
  // Children not waited for where they ended (abandoned runs, detached
  // starts) go to one reaper thread, which the runner joins.
  void adopt(pid_t pid);
  void reaperLoop();
  std::mutex adoptedMu_;
  std::condition_variable adoptedCv_;
  std::vector<pid_t> adopted_;
  bool stopping_ = false;
  std::thread reaper_;
};

// The process-wide SystemRunner.
CommandRunner& systemRunner();

// Full path of an executable found on pathList (PATH syntax; the server's
// PATH when not given). A name holding '/' is answered as it is.
std::optional<std::string> lookPath(std::string_view name,
                                    std::optional<std::string_view> pathList = std::nullopt);

}  // namespace bv::process
