// The process runner against real children: argument passing, pipes in both
// directions, environment, folders, file sinks, deadlines that take the whole
// process group down, detached starts and concurrent use.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/process.hpp"
#include "test_support.hpp"

// Designated initialisers leave the other fields at their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using bv::process::Command;
using bv::process::RunResult;
using bv::process::Sink;
using namespace std::chrono_literals;

// Takes the command by value, so a test can pass a temporary or run the same Command again with
// its fields unchanged.
RunResult run(Command c) { return bv::process::systemRunner().run(c); }

// A live process, not a zombie waiting for its parent.
bool alive(int pid) {
  // The file exists only while the pid does. If the process has gone, nothing can be read and the
  // empty string counts as not alive.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  if (stat.empty()) return false;
  // The command name stands in parentheses and may contain a ')' itself, so the last one is
  // searched for. In "42 (sleep) S 1" it is at index 9 and the state letter at index 11.
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
         stat[close + 2] != 'X';
}

// Polls for at most 200 × 25 ms = 5 s. The final alive() call gives the result, so running out of
// tries is not taken for success.
bool waitGone(int pid) {
  for (int i = 0; i < 200 && alive(pid); ++i) std::this_thread::sleep_for(25ms);
  return !alive(pid);
}

// One row of the table below. An input without a value means no stdin data was given, and an empty
// errorText means the run must count as ok.
struct SimpleCase {
  const char* name;
  std::vector<std::string> argv;
  std::optional<std::string> input;
  std::string out, err;
  int exitCode, signal;
  std::string errorText;
};

TEST(Process, RunsArgumentListsAndReportsHowTheyEnded) {
  const SimpleCase cases[] = {
      {"exit status and both streams", {"sh", "-c", "echo out; echo err >&2; exit 3"}, {}, "out\n",
       "err\n", 3, 0, "exit status 3"},
      {"arguments reach the child untouched",
       {"sh", "-c", "printf '%s|' \"$@\"", "sh", "a 'b' \"c\"", "$HOME;`id`", ""},
       {},
       "a 'b' \"c\"|$HOME;`id`||",
       "",
       0,
       0,
       ""},
      {"stdin data", {"cat"}, std::string("line1\nline2"), "line1\nline2", "", 0, 0, ""},
      {"no stdin reads as empty", {"cat"}, {}, "", "", 0, 0, ""},
      {"killed by a signal", {"sh", "-c", "kill -9 $$"}, {}, "", "", -1, SIGKILL, "signal: killed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Command cmd;
    cmd.argv = c.argv;
    cmd.input = c.input;
    RunResult r = run(cmd);
    // Leaves the whole test, not just this row, because the output fields mean nothing when the
    // child never ran.
    ASSERT_TRUE(r.started) << r.startError;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.signal, c.signal);
    EXPECT_EQ(r.errorText(), c.errorText);
    // Ties the two accessors together: ok() must be true exactly when errorText() has nothing to
    // report.
    EXPECT_EQ(r.ok(), c.errorText.empty());
  }
}

TEST(Process, StartFailuresAreReportedNotThrown) {
  RunResult missing = run(Command{.argv = {"bv-no-such-program"}});
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.errorText(), "exec: \"bv-no-such-program\": executable file not found in $PATH");

  // The program itself exists, so the folder is the only possible cause and must be named in the
  // text.
  RunResult badCwd = run(Command{.argv = {"true"}, .cwd = "/nonexistent/bv-folder"});
  EXPECT_FALSE(badCwd.started);
  EXPECT_NE(badCwd.errorText().find("chdir /nonexistent/bv-folder"), std::string::npos) << badCwd.errorText();

  // An argument list without a program is reported as a failed start too, not as a crash or an
  // exit status.
  RunResult empty = run(Command{});
  EXPECT_FALSE(empty.started);
}

TEST(Process, MergedStreamsKeepTheirOrder) {
  Command c{.argv = {"sh", "-c", "echo 1; echo 2 >&2; echo 3; echo 4 >&2"}};
  // Both streams now go into one pipe, which keeps the order of the writes. With two pipes the
  // order between them would be lost.
  c.err = Sink::Stdout;
  RunResult r = run(c);
  EXPECT_EQ(r.out, "1\n2\n3\n4\n");
  EXPECT_EQ(r.err, "");
}

TEST(Process, LargeInputAndOutputAtOnceDoNotDeadlock) {
  std::string data;
  // 4 MiB is far more than a pipe holds. If the runner wrote all the input before reading, cat
  // would block on its full output, stop reading, and both sides would wait forever.
  for (int i = 0; data.size() < (4u << 20); ++i) data += "line " + std::to_string(i) + "\n";
  Command c{.argv = {"cat"}, .input = data};
  RunResult r = run(c);
  ASSERT_TRUE(r.ok()) << r.errorText();
  EXPECT_EQ(r.out.size(), data.size());
  // Compared as a bool so that a mismatch does not print megabytes of text.
  EXPECT_TRUE(r.out == data);

  // The reader quits early: the rest of the input is dropped, no SIGPIPE here.
  RunResult early = run(Command{.argv = {"head", "-c", "5"}, .input = data});
  EXPECT_TRUE(early.ok()) << early.errorText();
  EXPECT_EQ(early.out, "line ");
}

TEST(Process, CaptureIsCappedButTheChildIsNotBlocked) {
  Command c{.argv = {"head", "-c", "200000", "/dev/zero"}};
  // Only 1000 of the 200000 bytes are kept. The rest must still be read, or head could not finish
  // with status 0.
  c.maxCapture = 1000;
  RunResult r = run(c);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.out.size(), 1000u);
  EXPECT_TRUE(r.truncated);
}

TEST(Process, EnvironmentFolderAndPath) {
  bvtest::TempDir dir;
  // For a script, $0 is the path it was started by, so the output proves which file the lookup
  // found.
  dir.write("bin/bv-hello", "#!/bin/sh\necho hello from \"$0\"\n");
  ::chmod(dir.file("bin/bv-hello").c_str(), 0755);

  // The given HOME replaces the inherited one, while the remaining variables still come from this
  // process.
  Command env{.argv = {"sh", "-c", "echo \"$BV_A|$HOME\""}, .env = {"BV_A=1", "HOME=/elsewhere"}};
  EXPECT_EQ(run(env).out, "1|/elsewhere\n");

  // The program has an absolute path because the child gets no PATH. The exact comparison shows
  // that nothing leaked in from this process.
  Command bare{.argv = {"/usr/bin/env"}, .env = {"ONLY=this"}, .inheritEnv = false};
  EXPECT_EQ(run(bare).out, "ONLY=this\n");

  Command cwd{.argv = {"pwd"}, .cwd = dir.path()};
  EXPECT_EQ(run(cwd).out, dir.path() + "\n");

  // A PATH given to the child is also where its program is looked up.
  Command path{.argv = {"bv-hello"}, .env = {"PATH=" + dir.file("bin") + ":/usr/bin:/bin"}};
  RunResult r = run(path);
  ASSERT_TRUE(r.ok()) << r.errorText();
  EXPECT_EQ(r.out, "hello from " + dir.file("bin/bv-hello") + "\n");
  // Without the extra PATH the lookup uses this process's own, which does not contain the
  // temporary folder.
  EXPECT_FALSE(run(Command{.argv = {"bv-hello"}}).started);
}

TEST(Process, FileAndNullSinks) {
  bvtest::TempDir dir;
  std::string log = dir.file("run.log");
  Command c{.argv = {"sh", "-c", "echo one; echo two >&2"}};
  c.out = Sink::File;
  c.outFile = log;
  // Here Sink::Stdout means wherever stdout goes, so both lines end up in the file, in order.
  c.err = Sink::Stdout;
  ASSERT_TRUE(run(c).ok());
  ASSERT_TRUE(run(c).ok());  // truncated, not appended
  EXPECT_EQ(dir.read("run.log"), "one\ntwo\n");
  c.appendFiles = true;
  ASSERT_TRUE(run(c).ok());
  EXPECT_EQ(dir.read("run.log"), "one\ntwo\none\ntwo\n");

  Command quiet{.argv = {"sh", "-c", "echo gone; echo gone >&2"}};
  quiet.out = Sink::Null;
  quiet.err = Sink::Null;
  RunResult q = run(quiet);
  EXPECT_TRUE(q.ok());
  EXPECT_EQ(q.out + q.err, "");

  // The runner does not create missing folders; a sink that cannot be opened prevents the start.
  Command noDir{.argv = {"true"}};
  noDir.out = Sink::File;
  noDir.outFile = dir.file("missing/run.log");
  EXPECT_FALSE(run(noDir).started);
}

TEST(Process, DeadlineTakesDownTheWholeProcessGroup) {
  // The grandchild shares the group; it must die with its parent.
  Command c{.argv = {"sh", "-c", "sleep 60 & echo $!; wait"}};
  // The shell prints the pid of its background sleep at once and then waits, so the deadline falls
  // well after the output.
  c.timeout = 300ms;
  RunResult r = run(c);
  EXPECT_TRUE(r.timedOut);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.errorText(), "timeout after 300ms");
  // Output captured before the deadline is still returned after a timeout.
  int grandchild = std::atoi(r.out.c_str());
  ASSERT_GT(grandchild, 0) << r.out;
  EXPECT_TRUE(waitGone(grandchild));
  // Far below the 60 s sleep, so a runner that waited for the grandchild would fail here.
  EXPECT_LT(r.elapsed, 10s);
}

TEST(Process, ChildThatIgnoresTermIsKilledAfterTheGrace) {
  // An ignored signal stays ignored across exec, so the inner sleeps do not react to TERM either.
  // Only SIGKILL after the grace ends the loop, about 500 ms after the start.
  Command c{.argv = {"sh", "-c", "trap '' TERM; echo ready; while :; do sleep 0.05; done"}};
  c.timeout = 200ms;
  c.killGrace = 300ms;
  RunResult r = run(c);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_EQ(r.out, "ready\n");
}

TEST(Process, DaemonHoldingThePipeDoesNotHoldTheRun) {
  // The background sleep inherits stdout, so the pipe reaches no end of file while it lives. The
  // run has to end when the shell exits.
  Command c{.argv = {"sh", "-c", "sleep 60 & echo $!"}};
  // Shorter than the 60 s sleep, so waiting for the pipe to close would show up as a timeout.
  c.timeout = 30s;
  RunResult r = run(c);
  EXPECT_TRUE(r.ok()) << r.errorText();
  EXPECT_FALSE(r.timedOut);
  int daemon = std::atoi(r.out.c_str());
  ASSERT_GT(daemon, 0);
  EXPECT_TRUE(alive(daemon));  // a normal exit leaves the group alone
  ::kill(daemon, SIGKILL);
}

TEST(Process, DetachedStartRunsInItsOwnSessionAndIsReaped) {
  bvtest::TempDir dir;
  // exec keeps the pid, so the number the shell writes is also that of the sleep and of the value
  // startDetached returns.
  Command c{.argv = {"sh", "-c", "echo $$ > pid; exec sleep 60"}, .cwd = dir.path()};
  auto pid = bv::process::systemRunner().startDetached(c);
  ASSERT_TRUE(pid.ok()) << pid.message();
  // A process whose session id equals its own pid leads that session, cut off from the one the
  // tests run in.
  EXPECT_EQ(::getsid(*pid), *pid);
  EXPECT_EQ(::getpgid(*pid), *pid);
  // The start does not wait for the child, so the file may be missing or still empty for a moment;
  // this allows 2 s.
  for (int i = 0; i < 200 && dir.read("pid").empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(std::atoi(dir.read("pid").c_str()), *pid);
  ::kill(*pid, SIGKILL);
  // Reaped by the runner: no zombie left behind.
  for (int i = 0; i < 200 && ::access(("/proc/" + std::to_string(*pid)).c_str(), F_OK) == 0; ++i)
    std::this_thread::sleep_for(10ms);
  // A zombie keeps its /proc entry until its parent waits for it, so only a missing entry proves
  // the reaping.
  EXPECT_NE(::access(("/proc/" + std::to_string(*pid)).c_str(), F_OK), 0);

  EXPECT_FALSE(bv::process::systemRunner().startDetached(Command{.argv = {"bv-no-such-program"}}).ok());
}

TEST(Process, ChildrenStartWithDefaultSignalsAndNoStrayDescriptors) {
  // The server ignores SIGPIPE; its children must not.
  struct sigaction ign {}, old{};
  // An ignored signal is inherited through fork and exec, so the runner has to restore the default
  // in the child.
  ign.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ign, &old);
  RunResult r = run(Command{.argv = {"sh", "-c", "yes | head -c 4 >/dev/null; echo done"}});
  ::sigaction(SIGPIPE, &old, nullptr);
  EXPECT_EQ(r.out, "done\n");
  EXPECT_EQ(r.err, "") << "yes saw EPIPE instead of dying of SIGPIPE";

  int fd = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
  ASSERT_GE(fd, 0);
  // 57 lies well above the numbers ls opens itself, so finding it in the listing can only mean it
  // was inherited. The copy made by dup2 has no close-on-exec flag either.
  ASSERT_EQ(::dup2(fd, 57), 57);
  RunResult fds = run(Command{.argv = {"ls", "/proc/self/fd"}});
  ::close(57);
  ::close(fd);
  EXPECT_EQ(fds.out.find("57"), std::string::npos) << fds.out;
}

TEST(Process, ManyThreadsAtOnce) {
  constexpr int kThreads = 8, kRuns = 25;
  std::atomic<int> wrong{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([t, &wrong] {
      for (int i = 0; i < kRuns; ++i) {
        std::string want = std::to_string(t) + "-" + std::to_string(i);
        // The expected text names the thread and the run, so output that reached the wrong caller
        // is noticed. Thread 2, run 7 expects "2-7" and exit status 7 % 3 = 1.
        Command c{.argv = {"sh", "-c", "printf '%s' \"$1\"; echo \"$1\" >&2; exit $2", "sh", want,
                           std::to_string(i % 3)}};
        // Every fifth run also gets input that the shell never reads, which must not spoil the
        // result.
        if (i % 5 == 0) c.input = want;
        RunResult r = run(c);
        // Threads only count mismatches; the single check comes after the joins.
        if (r.out != want || r.err != want + "\n" || r.exitCode != i % 3) ++wrong;
      }
    });
  // A run that times out meanwhile must not disturb the others.
  Command slow{.argv = {"sleep", "30"}};
  slow.timeout = 200ms;
  EXPECT_TRUE(run(slow).timedOut);
  // The threads refer to the local counter, so they must end before it is read and before it goes
  // out of scope.
  for (auto& t : ts) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
