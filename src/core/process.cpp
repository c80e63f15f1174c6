/*
 * Starts child processes and follows them to their end. Both entry points build the child through
 * spawnChild, which turns a Command into one posix_spawn call. run then drives everything from a
 * single poll loop: it feeds standard input, collects output, watches for the exit and steps
 * through the deadline stages. The child stays unreaped until run has finished signalling its
 * process group, because reaping frees the number. Children that nobody waits for, detached or
 * abandoned, go through adopt onto a list shared under adoptedMu_, which the reaper thread sweeps.
 */
#include "core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <thread>

#include "core/strings.hpp"

extern char** environ;

namespace bv::process {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Owns one descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  // The source is left at -1, so each descriptor is closed by one owner. Declaring the moves also
  // rules out copies.
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Hands the descriptor over without closing it; the caller must close it from here on.
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::string errnoText(int e) { return std::strerror(e); }

// Keeps our pipe ends off 0-2 so the child's dup2 onto those never collides
// with them (the server may run with a standard descriptor closed).
int aboveStdio(int fd) {
  // A failed descriptor (-1) passes straight through, so makePipe can check both ends in one
  // place.
  if (fd < 0 || fd > 2) return fd;
  // Asks for the lowest free number from 3 up: a pipe end that landed on 1 may become 3. The new
  // number is -1 if none could be had.
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

bool makePipe(Fd& r, Fd& w) {
  int p[2];
  // Close-on-exec keeps these ends out of children started at the same time by other threads. The
  // child's own dup2 copies on 0-2 do not carry the flag.
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  r = Fd(aboveStdio(p[0]));
  w = Fd(aboveStdio(p[1]));
  return r.valid() && w.valid();
}

// Needed because poll only promises room for some bytes: a large write to a nearly full pipe would
// otherwise block and stop the timers. The child's end is a separate open file and keeps its
// blocking mode.
void setNonBlocking(int fd) {
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

// Gives a descriptor that poll reports as readable once the process ends. On -1, run falls back to
// asking exitedNoReap at short intervals.
int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  int fd = int(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#else
  errno = ENOSYS;
  return -1;
#endif
}

// Has the child exited? Leaves it unreaped so its process group number
// stays reserved until we are done signalling the group.
bool exitedNoReap(pid_t pid) {
  // Zeroed first: with WNOHANG, waitid also succeeds when nothing has ended, and si_pid left at 0
  // tells the two cases apart.
  siginfo_t si{};
  // ECHILD means there is no such child left to wait for; it counts as exited, or run would keep
  // asking for ever.
  if (::waitid(P_PID, id_t(pid), &si, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return si.si_pid != 0;
}

// "A=b=c" gives "A"; an entry without '=' is its own key.
std::string envKey(const std::string& kv) {
  auto eq = kv.find('=');
  return eq == std::string::npos ? kv : kv.substr(0, eq);
}

// A negative pid means the start failed, and error says why.
struct Spawned {
  pid_t pid = -1;
  std::string error;
};

// Everything posix_spawn needs, kept alive until it returns.
class SpawnSpec {
 public:
  SpawnSpec() {
    posix_spawn_file_actions_init(&fa_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSpec() {
    posix_spawn_file_actions_destroy(&fa_);
    posix_spawnattr_destroy(&attr_);
  }
  // Both structs hold memory that the destructor frees, so a copy would free it twice.
  SpawnSpec(const SpawnSpec&) = delete;
  SpawnSpec& operator=(const SpawnSpec&) = delete;

  posix_spawn_file_actions_t fa_;
  posix_spawnattr_t attr_;
};

int sinkFlags(bool append) { return O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC); }

// Wires one output stream of the child. captureW is the write end of its
// capture pipe (unused unless the sink is Capture).
int addSink(posix_spawn_file_actions_t* fa, int target, Sink sink, const std::string& file, bool append,
            int captureW) {
  switch (sink) {
    case Sink::Capture:
      // captureW lies above 2 thanks to aboveStdio, so this is a real copy and the result survives
      // the exec.
      return posix_spawn_file_actions_adddup2(fa, captureW, target);
    case Sink::Null:
      return posix_spawn_file_actions_addopen(fa, target, "/dev/null", O_WRONLY, 0);
    case Sink::File:
      return posix_spawn_file_actions_addopen(fa, target, file.c_str(), sinkFlags(append), 0666);
    case Sink::Stdout:
      // Copies whatever descriptor 1 is at that moment. The actions run in the order they were
      // added, so standard output must be wired first.
      return target == 2 ? posix_spawn_file_actions_adddup2(fa, 1, 2) : 0;
    case Sink::Inherit:
      return 0;
  }
  return 0;
}

// Starts the child. pipes: stdin read end, stdout/stderr write ends (or -1).
Spawned spawnChild(const Command& cmd, bool detached, int inR, int outW, int errW) {
  Spawned s;
  if (cmd.argv.empty() || cmd.argv[0].empty()) {
    s.error = "exec: no command";
    return s;
  }
  // The program is looked up on the PATH the child will get, if the command sets one; otherwise on
  // the server's, even when inheritEnv is false.
  std::optional<std::string> pathOverride;
  for (const auto& kv : cmd.env)
    if (startsWith(kv, "PATH=")) pathOverride = kv.substr(5);
  std::optional<std::string> prog =
      pathOverride ? lookPath(cmd.argv[0], std::string_view(*pathOverride)) : lookPath(cmd.argv[0]);
  if (!prog) {
    s.error = "exec: " + quote(cmd.argv[0]) + ": executable file not found in $PATH";
    return s;
  }

  std::vector<std::string> envStore;
  if (cmd.inheritEnv) {
    // Inherited entries that the command sets again are left out, since a lookup in the child
    // would normally find the first duplicate. With HOME=/root inherited and HOME=/tmp given, just
    // the second is passed.
    std::set<std::string> overridden;
    for (const auto& kv : cmd.env) overridden.insert(envKey(kv));
    for (char** e = environ; e && *e; ++e) {
      std::string kv(*e);
      if (!overridden.count(envKey(kv))) envStore.push_back(std::move(kv));
    }
  }
  for (const auto& kv : cmd.env) envStore.push_back(kv);
  // Pointers are taken once envStore is complete, because its growth could move the strings they
  // point into.
  std::vector<char*> envp;
  for (auto& kv : envStore) envp.push_back(kv.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore(cmd.argv);
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  SpawnSpec sp;
  // The posix_spawn family returns the error number instead of setting errno. Each later step runs
  // only while rc is 0, so the first failure is the one reported.
  int rc = 0;
  if (inR >= 0)
    rc = posix_spawn_file_actions_adddup2(&sp.fa_, inR, 0);
  else
    rc = posix_spawn_file_actions_addopen(&sp.fa_, 0, "/dev/null", O_RDONLY, 0);
  Sink out = cmd.out, err = cmd.err;
  if (out == Sink::Stdout) out = Sink::Null;  // meaningless for stdout
  if (detached) {
    // A detached start has no pipes and no reader, so captured output goes to /dev/null.
    if (out == Sink::Capture) out = Sink::Null;
    if (err == Sink::Capture) err = Sink::Null;
  }
  if (rc == 0) rc = addSink(&sp.fa_, 1, out, cmd.outFile, cmd.appendFiles, outW);
  if (rc == 0) rc = addSink(&sp.fa_, 2, err, cmd.errFile, cmd.appendFiles, errW);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors other threads opened without O_CLOEXEC must not leak into
  // the child (a leaked pipe end keeps another run's output open).
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&sp.fa_, 3);
#endif
  // Added after the sinks were opened, so a relative outFile or errFile is resolved in the
  // server's folder and not in cwd.
  if (rc == 0 && !cmd.cwd.empty()) rc = posix_spawn_file_actions_addchdir_np(&sp.fa_, cmd.cwd.c_str());

  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // Either way the child leads its own process group, numbered like its pid. That is why run can
  // signal the child and its descendants in that group with kill(-pid), without touching the
  // server.
  flags |= detached ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The dispositions of SIGKILL and SIGSTOP cannot be changed, so they are kept out of the set to
  // reset.
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  if (rc == 0) rc = posix_spawnattr_setflags(&sp.attr_, flags);
  // The child would otherwise inherit the signals blocked in the calling thread.
  if (rc == 0) rc = posix_spawnattr_setsigmask(&sp.attr_, &none);
  // Dispositions the server ignores (SIGPIPE) must not carry over.
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&sp.attr_, &all);
  if (rc == 0 && !detached) rc = posix_spawnattr_setpgroup(&sp.attr_, 0);
  if (rc != 0) {
    s.error = "fork/exec " + *prog + ": " + errnoText(rc);
    return s;
  }
  pid_t pid = -1;
  rc = ::posix_spawn(&pid, prog->c_str(), &sp.fa_, &sp.attr_, argv.data(), envp.data());
  if (rc != 0) {
    s.error = "fork/exec " + *prog + ": " + errnoText(rc);
    // ENOENT does not tell whether the program or the working folder is missing, so the folder is
    // checked to name the right one.
    if (!cmd.cwd.empty() && rc == ENOENT && ::access(cmd.cwd.c_str(), F_OK) != 0)
      s.error = "chdir " + cmd.cwd + ": " + errnoText(rc);
    return s;
  }
  s.pid = pid;
  return s;
}

struct Stream {
  Fd fd;
  std::string* into = nullptr;
};

// Blocks SIGPIPE for this thread while we write a child's standard input,
// and swallows the one a closed pipe raises.
class PipeSignalGuard {
 public:
  PipeSignalGuard() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    // Looked at before blocking: a SIGPIPE that was already waiting is not ours, and the
    // destructor then leaves it alone.
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  ~PipeSignalGuard() {
    if (!wasPending_) {
      // The zero timeout makes sigtimedwait return at once when no signal is left.
      timespec zero{0, 0};
      while (sigtimedwait(&set_, nullptr, &zero) > 0) {
      }
    }
    // The old mask comes back last. Unblocking before the pending SIGPIPE was taken would deliver
    // it.
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t set_, old_;
  bool wasPending_ = false;
};

}  // namespace

// The order of the tests matters: a run past its deadline usually also ends by our signal, and
// must read as a timeout. It does so even if the child answers SIGTERM by exiting with 0.
std::string RunResult::errorText() const {
  if (!started) return startError.empty() ? "exec: not started" : startError;
  if (timedOut) return "timeout after " + formatDuration(timeout);
  if (signal != 0) {
    const char* name = ::strsignal(signal);
    return "signal: " + (name ? toLowerAscii(name) : std::to_string(signal));
  }
  if (exitCode != 0) return "exit status " + std::to_string(exitCode);
  return "";
}

// A pathList that is given but empty finds nothing; it does not fall back to the server's PATH.
std::optional<std::string> lookPath(std::string_view name, std::optional<std::string_view> pathList) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) return std::string(name);
  std::string path;
  if (pathList) {
    path = std::string(*pathList);
  } else if (const char* p = ::getenv("PATH")) {
    path = p;
  }
  if (path.empty()) return std::nullopt;
  for (const auto& dir : split(path, ':')) {
    // An empty entry, as in "/bin::/usr/bin", stands for the current folder.
    std::string cand = (dir.empty() ? std::string(".") : dir) + "/" + std::string(name);
    struct stat st;
    // Folders can pass the X_OK test too, hence the check for a regular file.
    if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0)
      return cand;
  }
  return std::nullopt;
}

RunResult SystemRunner::run(const Command& cmd) {
  RunResult r;
  r.timeout = cmd.timeout;
  // Taken before the spawn, so the time to start the child counts against the deadline.
  auto t0 = Clock::now();

  Fd inR, inW, outR, outW, errR, errW;
  bool pipesOk = true;
  if (cmd.input) pipesOk = pipesOk && makePipe(inR, inW);
  if (cmd.out == Sink::Capture) pipesOk = pipesOk && makePipe(outR, outW);
  if (cmd.err == Sink::Capture) pipesOk = pipesOk && makePipe(errR, errW);
  if (!pipesOk) {
    r.startError = "pipe: " + errnoText(errno);
    return r;
  }

  Spawned sp = spawnChild(cmd, false, inR.valid() ? inR.get() : -1, outW.valid() ? outW.get() : -1,
                          errW.valid() ? errW.get() : -1);
  // The parent must drop its copies of the child's ends. While it held a write end, the read end
  // would never report end of file.
  inR.reset();
  outW.reset();
  errW.reset();
  if (sp.pid < 0) {
    r.startError = sp.error;
    r.elapsed = Clock::now() - t0;
    return r;
  }
  r.started = true;
  r.pid = sp.pid;
  const pid_t pid = sp.pid;
  // The child has not been reaped yet, so its number cannot have passed to another process.
  Fd pidfd(openPidfd(pid));

  // Just the runs that write input change the thread's signal mask.
  std::optional<PipeSignalGuard> pipeGuard;
  if (inW.valid()) {
    pipeGuard.emplace();
    setNonBlocking(inW.get());
  }
  size_t inOff = 0;
  const std::string* input = cmd.input ? &*cmd.input : nullptr;
  // With nothing to send, closing now gives the child end of file at once.
  if (input && input->empty()) inW.reset();

  Stream streams[2];
  streams[0].fd = std::move(outR);
  streams[0].into = &r.out;
  streams[1].fd = std::move(errR);
  streams[1].into = &r.err;
  for (auto& s : streams)
    if (s.fd.valid()) setNonBlocking(s.fd.get());

  // Moves forward only: the deadline sends SIGTERM, killGrace later comes SIGKILL. With a timeout
  // of 1000 ms, killGrace 2000 and abandonAfter 500, the steps fall at 1000, 3000 and 3500 ms.
  enum class Phase { Running, TermSent, KillSent } phase = Phase::Running;
  const bool hasDeadline = cmd.timeout.count() > 0;
  const auto deadline = t0 + cmd.timeout;
  Clock::time_point phaseAt{}, exitAt{};
  bool exited = false;
  char buf[65536];

  for (;;) {
    auto now = Clock::now();
    // Timers first, so a busy pipe cannot starve the deadline.
    if (!exited) {
      if (phase == Phase::Running && hasDeadline && now >= deadline) {
        r.timedOut = true;
        ::kill(-pid, SIGTERM);
        phase = Phase::TermSent;
        phaseAt = now;
        // Stops feeding the child, and lets one that waits for input see its end.
        inW.reset();
      }
      // A separate test, not an else, so a killGrace of zero sends both signals in the same pass.
      if (phase == Phase::TermSent && now >= phaseAt + cmd.killGrace) {
        ::kill(-pid, SIGKILL);
        phase = Phase::KillSent;
        phaseAt = now;
      }
      if (phase == Phase::KillSent && cmd.abandonAfter.count() > 0 && now >= phaseAt + cmd.abandonAfter) {
        r.abandoned = true;
        break;
      }
    } else {
      // Once the child is gone, the loop ends when both outputs are closed or the drain time is
      // over, whichever is first. The run's deadline no longer applies.
      bool open = streams[0].fd.valid() || streams[1].fd.valid();
      if (!open || now >= exitAt + cmd.drainAfterExit) break;
    }

    // Next moment a timer needs us.
    std::optional<Clock::time_point> wake;
    if (!exited) {
      if (phase == Phase::Running && hasDeadline) wake = deadline;
      if (phase == Phase::TermSent) wake = phaseAt + cmd.killGrace;
      if (phase == Phase::KillSent && cmd.abandonAfter.count() > 0) wake = phaseAt + cmd.abandonAfter;
    } else {
      wake = exitAt + cmd.drainAfterExit;
    }
    // -1 lets poll wait until a descriptor is ready.
    int waitMs = -1;
    if (wake) {
      // Rounded up: 0.4 ms left becomes 1, where 0 would make the loop spin until the timer is
      // due.
      auto d = std::chrono::ceil<milliseconds>(*wake - now).count();
      // Overdue timers give 0. Waits over a minute are cut to fit an int; the loop then simply
      // works out the rest again.
      waitMs = int(std::clamp<long long>(d, 0, 60000));
    }
    // Without a pidfd the exit wakes nobody, so poll returns at least every 10 ms to let the check
    // below run.
    if (!pidfd.valid() && !exited) waitMs = waitMs < 0 ? 10 : std::min(waitMs, 10);

    pollfd pf[4];
    // The set is rebuilt each round as descriptors close; an index of -1 means that one is not
    // being watched.
    int n = 0, iPid = -1, iIn = -1, iS[2] = {-1, -1};
    if (pidfd.valid() && !exited) {
      iPid = n;
      pf[n++] = {pidfd.get(), POLLIN, 0};
    }
    if (inW.valid()) {
      iIn = n;
      pf[n++] = {inW.get(), POLLOUT, 0};
    }
    for (int k = 0; k < 2; ++k)
      if (streams[k].fd.valid()) {
        iS[k] = n;
        pf[n++] = {streams[k].fd.get(), POLLIN, 0};
      }
    int pr = ::poll(pf, nfds_t(n), waitMs);
    // An interrupted poll is no failure: the steps below skip their work when pr is not positive,
    // and the loop goes round again.
    if (pr < 0 && errno != EINTR) break;

    for (int k = 0; k < 2; ++k) {
      // A closed pipe may report POLLHUP without POLLIN; the read then returns 0 and the stream is
      // closed.
      if (iS[k] < 0 || pr <= 0 || !(pf[iS[k]].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(streams[k].fd.get(), buf, sizeof buf);
      if (got > 0) {
        std::string& into = *streams[k].into;
        // With maxCapture 100 and 90 bytes held, a read of 30 keeps 10 and marks the result
        // truncated. Reading goes on regardless, so the child does not block on a full pipe.
        size_t room = cmd.maxCapture > into.size() ? cmd.maxCapture - into.size() : 0;
        into.append(buf, std::min(size_t(got), room));
        if (size_t(got) > room) r.truncated = true;
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        // End of file or a real error; EAGAIN and EINTR leave the stream open for the next round.
        streams[k].fd.reset();
      }
    }
    if (iIn >= 0 && pr > 0 && pf[iIn].revents) {
      if (pf[iIn].revents & POLLOUT) {
        ssize_t w = ::write(inW.get(), input->data() + inOff, std::min<size_t>(input->size() - inOff, 65536));
        if (w > 0) inOff += size_t(w);
        // Closing after the last byte is what tells the child its input is complete. A failed
        // write, such as to a closed pipe, ends the feeding without failing the run.
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || inOff >= input->size()) inW.reset();
      } else {
        inW.reset();  // reader gone
      }
    }
    bool nowExited = false;
    if (iPid >= 0 && pr > 0 && (pf[iPid].revents & POLLIN)) nowExited = true;
    if (!pidfd.valid() && !exited && exitedNoReap(pid)) nowExited = true;
    if (nowExited && !exited) {
      exited = true;
      // The drain time counts from here.
      exitAt = Clock::now();
      inW.reset();
    }
  }

  for (auto& s : streams) s.fd.reset();
  inW.reset();
  pipeGuard.reset();

  if (r.abandoned) {
    // Waiting here could block for as long as the child is stuck, so the reaper takes over.
    // exitCode stays at -1.
    adopt(pid);
    r.elapsed = Clock::now() - t0;
    return r;
  }
  // Members of the group that outlived the leader go too.
  if (r.timedOut) ::kill(-pid, SIGKILL);
  int st = 0;
  pid_t w;
  // Reaping must follow the last signal to the group, since afterwards the number may be given to
  // a stranger.
  while ((w = ::waitpid(pid, &st, 0)) < 0 && errno == EINTR) {
  }
  // If the wait failed, exitCode keeps its -1 and ok() is false.
  if (w == pid) {
    if (WIFEXITED(st)) r.exitCode = WEXITSTATUS(st);
    if (WIFSIGNALED(st)) r.signal = WTERMSIG(st);
  }
  r.elapsed = Clock::now() - t0;
  return r;
}

Result<int> SystemRunner::startDetached(const Command& cmd) {
  Spawned sp = spawnChild(cmd, true, -1, -1, -1);
  if (sp.pid < 0) return err(sp.error);
  // Without this an ended child would remain a zombie as long as the server runs.
  adopt(sp.pid);
  return int(sp.pid);
}

// reaper_ is the last member declared, so the mutex, condition and list exist before the thread
// uses them.
SystemRunner::SystemRunner() : reaper_([this] { reaperLoop(); }) {}

SystemRunner::~SystemRunner() {
  {
    std::lock_guard lk(adoptedMu_);
    // Set under the mutex so the reaper cannot miss it between testing the flag and going to
    // sleep. Adopted children that still run are left running.
    stopping_ = true;
  }
  adoptedCv_.notify_all();
  if (reaper_.joinable()) reaper_.join();
}

void SystemRunner::adopt(pid_t pid) {
  {
    std::lock_guard lk(adoptedMu_);
    adopted_.push_back(pid);
  }
  adoptedCv_.notify_all();
}

void SystemRunner::reaperLoop() {
  std::unique_lock lk(adoptedMu_);
  while (!stopping_) {
    // Waits for each adopted number by itself, never for any child, so it cannot take an exit
    // status that a concurrent run() is waiting for. WNOHANG keeps the sweep short while the mutex
    // is held.
    std::erase_if(adopted_, [](pid_t pid) {
      int st;
      pid_t w = ::waitpid(pid, &st, WNOHANG);
      return w == pid || (w < 0 && errno == ECHILD);
    });
    // Polled: a zombie left for a moment is harmless, a thread per child is not.
    if (adopted_.empty()) adoptedCv_.wait(lk, [&] { return stopping_ || !adopted_.empty(); });
    else adoptedCv_.wait_for(lk, std::chrono::milliseconds(20), [&] { return stopping_; });
  }
}

CommandRunner& systemRunner() {
  // Built on first use, which starts the reaper thread; destroyed at normal program exit, which
  // joins it.
  static SystemRunner runner;
  return runner;
}

}  // namespace bv::process
