#include "service_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace bvtest {

namespace fs = std::filesystem;
using bv::process::Command;

// ---- RecordingRunner ------------------------------------------------------

bv::process::RunResult RecordingRunner::run(const Command& c) {
  {
    // The command is recorded before it runs, so one that fails to start is still listed. The lock
    // ends with this block, so a slow command does not hold up other threads or commands().
    std::lock_guard<std::mutex> g(mu_);
    cmds_.push_back(c.argv);
  }
  return bv::process::systemRunner().run(c);
}

bv::Result<int> RecordingRunner::startDetached(const Command& c) {
  {
    std::lock_guard<std::mutex> g(mu_);
    cmds_.push_back(c.argv);
  }
  return bv::process::systemRunner().startDetached(c);
}

// Returns a copy taken under the lock, so callers can walk it while other threads go on recording.
std::vector<std::vector<std::string>> RecordingRunner::commands() const {
  std::lock_guard<std::mutex> g(mu_);
  return cmds_;
}

// Works on the copy from commands() and must not take mu_ itself, since std::mutex is not
// recursive and the nested lock would hang. An empty argv gives "", which keeps positions in step
// with commands().
std::vector<std::string> RecordingRunner::programs() const {
  std::vector<std::string> out;
  for (const auto& c : commands()) out.push_back(c.empty() ? "" : c[0]);
  return out;
}

void RecordingRunner::clear() {
  std::lock_guard<std::mutex> g(mu_);
  cmds_.clear();
}

// ---- ScriptedRunner ----------------------------------------------------------

bv::process::RunResult ScriptedRunner::run(const Command& c) {
  {
    std::lock_guard<std::mutex> g(mu_);
    // The whole Command is kept, not just argv, so tests can also check settings such as env and
    // timeout.
    cmds_.push_back(c);
  }
  // The reply runs outside the lock, so it may call commands() itself.
  if (reply_) return reply_(c.argv);
  bv::process::RunResult r;
  // With no reply set, the result reads as a failed start, for example "exec: ls: not scripted",
  // and nothing real is run.
  r.startError = "exec: " + (c.argv.empty() ? std::string() : c.argv[0]) + ": not scripted";
  return r;
}

// Records the command but always fails, as there is no process whose pid could be returned.
bv::Result<int> ScriptedRunner::startDetached(const Command& c) {
  std::lock_guard<std::mutex> g(mu_);
  cmds_.push_back(c);
  return bv::err("not scripted");
}

std::vector<Command> ScriptedRunner::commands() const {
  std::lock_guard<std::mutex> g(mu_);
  return cmds_;
}

// Builds the result of a program that ran to its end, for reply functions to return.
bv::process::RunResult ScriptedRunner::exited(int code, std::string out) {
  bv::process::RunResult r;
  r.started = true;
  r.exitCode = code;
  r.out = std::move(out);
  return r;
}

// ---- helpers -----------------------------------------------------------------

namespace {

// Missing parent directories are created first. The stream is a temporary that is flushed and
// closed at the end of its statement, so the content is complete before the mode is set.
void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  ::chmod(path.c_str(), mode);
}

// A file that cannot be opened reads as empty. The /proc helpers rely on this, because a process
// can vanish between being listed and being read.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string cwdOf(int pid) {
  std::error_code ec;
  auto t = fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
  return ec ? "" : t.string();
}

// The kernel separates arguments with NUL bytes. Spaces make the line searchable as ordinary text.
std::string cmdlineOf(int pid) {
  std::string s = readFile("/proc/" + std::to_string(pid) + "/cmdline");
  for (auto& c : s)
    if (c == '\0') c = ' ';
  return s;
}

// Linux cuts this name to 15 characters, and appsrvlinux, at 11, fits whole.
std::string commOf(int pid) {
  std::string s = readFile("/proc/" + std::to_string(pid) + "/comm");
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

std::vector<int> allPids() {
  std::vector<int> pids;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string n = e.path().filename().string();
    if (!n.empty() && std::all_of(n.begin(), n.end(), ::isdigit)) pids.push_back(std::stoi(n));
  }
  return pids;
}

// Collects whichever children have exited, without blocking: waitpid gives 0 while the rest still
// run and -1 when none are left. It takes any child's exit status, so call it only when nothing
// else is waiting for one.
void reapOrphans() {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// closed before returning, so the port is not reserved, which is one reason startSsh tries again
// with fresh ports.
int freePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

// Nothing is special inside single quotes except the quote itself, so each one closes the string,
// adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shq(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

// Polls 400 times at 25 ms, about ten seconds plus the time cond takes, then checks a last time
// after the final sleep.
bool eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 400; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return cond();
}

// ---- ServiceHost -------------------------------------------------------------

ServiceHost* ServiceHost::instance(std::string& whyNot) {
  // Declared before host because host's initialiser writes to it. Both are set up once, so after a
  // failure every later call returns null with the same reason and does not try again.
  static std::string failure;
  static ServiceHost* host = [] {
    auto* h = new ServiceHost();
    failure = h->setUp();
    if (!failure.empty()) {
      delete h;
      return static_cast<ServiceHost*>(nullptr);
    }
    return h;
  }();
  // Torn down when the process exits.
  static struct Cleanup {
    ~Cleanup() { delete host; }
  } cleanup;
  whyNot = failure;
  return host;
}

std::string ServiceHost::setUp() {
  if (::geteuid() != 0)
    return "service tests need root: they mount a tmpfs over /etc/init.d in a private mount namespace";
  // The mount namespace belongs to this thread and the threads and children
  // it starts from now on; gtest runs every test on this thread.
  if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
  // Where / is a shared mount, the new namespace would still pass mounts back to the original.
  // Making the whole tree private keeps the tmpfs and the later bind mounts in here.
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("making / private: ") + std::strerror(errno);
  std::error_code ec;
  fs::create_directories("/etc/init.d", ec);
  if (::mount("tmpfs", "/etc/init.d", "tmpfs", 0, "mode=0755") != 0)
    return std::string("tmpfs over /etc/init.d: ") + std::strerror(errno);
  // Daemons the init scripts start outlive their scripts; adopt and reap them.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);

  // mkdtemp writes the chosen name over the X's, so this must be a writable array, not a pointer
  // to a literal.
  char tmpl[] = "/tmp/bvsvc-XXXXXX";
  if (!::mkdtemp(tmpl)) return std::string("mkdtemp: ") + std::strerror(errno);
  // mkdtemp creates the directory for its owner alone, and the chmod below lets other users enter
  // it.
  base_ = tmpl;
  ::chmod(base_.c_str(), 0755);
  fs::create_directories(base_ + "/bin");
  fs::create_directories(unitsDir());
  fs::copy_file(std::string(BV_SOURCE_DIR) + "/tests/stubs/systemctl", base_ + "/bin/systemctl", ec);
  if (ec) return "copying the systemctl stand-in: " + ec.message();
  ::chmod((base_ + "/bin/systemctl").c_str(), 0755);
  // A real sleep program is copied under other names, giving idle processes that carry whatever
  // name a test needs.
  auto sleepBin = bv::process::lookPath("sleep");
  if (!sleepBin) return "no sleep program to stand in for appsrvlinux";
  fs::copy_file(*sleepBin, base_ + "/sleep.bin", ec);
  if (ec) return "copying sleep: " + ec.message();
  const char* path = ::getenv("PATH");
  ::setenv("PATH", (base_ + "/bin:" + (path ? path : "/usr/sbin:/usr/bin:/sbin:/bin")).c_str(), 1);
  return "";
}

// Returns an empty string on success and otherwise the reason. Both paths are checked first, as a
// bind mount needs an existing target.
std::string ServiceHost::startSsh() {
  if (!fs::exists("/usr/sbin/sshd")) return "no /usr/sbin/sshd (scripts/bootstrap.sh installs openssh-server)";
  if (!fs::exists("/etc/ssh/ssh_config")) return "no /etc/ssh/ssh_config to bind the test config over";
  std::string dir = base_ + "/sshd";
  std::string last;
  // Each attempt picks new ports, so losing one to another program costs only a retry.
  for (int attempt = 0; attempt < 3; ++attempt) {
    Command c = Command::of({"bash", std::string(BV_SOURCE_DIR) + "/tests/sshd/start.sh", dir,
                             std::to_string(freePort()), base_ + "/bin"});
    c.env = {"BVTEST_SSH_DOWN_PORT=" + std::to_string(freePort())};
    // The script's error output joins its normal output, so the failure text below can show both.
    c.err = bv::process::Sink::Stdout;
    c.timeout = std::chrono::seconds(60);
    auto r = bv::process::systemRunner().run(c);
    if (r.ok()) {
      // atoi reads leading digits, so the script must print the pid first. Other text gives 0,
      // which the destructor does not signal.
      sshdPid_ = std::atoi(r.out.c_str());
      if (::mount((dir + "/ssh_config").c_str(), "/etc/ssh/ssh_config", nullptr, MS_BIND, nullptr) != 0)
        return std::string("binding ssh_config: ") + std::strerror(errno);
      // bash reads ~/.bashrc for every ssh command; a developer's slow one
      // (pyenv, nvm) is not part of the remote host under test.
      if (const passwd* pw = ::getpwuid(::geteuid())) {
        std::string rc = std::string(pw->pw_dir) + "/.bashrc";
        writeFile(base_ + "/empty.bashrc", "");
        if (fs::exists(rc)) ::mount((base_ + "/empty.bashrc").c_str(), rc.c_str(), nullptr, MS_BIND, nullptr);
      }
      return "";
    }
    last = r.errorText() + ": " + r.out;
  }
  return "sshd did not start: " + last;
}

// The first outcome is kept, good or bad. After a failure later tests skip at once and do not wait
// through three more attempts of up to 60 seconds each.
bool ServiceHost::ensureSsh(std::string& whyNot) {
  if (!sshTried_) {
    sshTried_ = true;
    sshError_ = startSsh();
  }
  whyNot = sshError_;
  return sshError_.empty();
}

// Writes one of two kinds of script. With pathbin it controls a real background process and
// returns that process's directory; without it the script only prints fixed answers, and the
// result is empty.
std::string ServiceHost::addInitScript(const InitScript& s) {
  std::string dir;
  std::string script = "#!/bin/sh\n# init script written by the service tests\n" + s.header;
  if (s.pathbin) {
    // The counter goes on across resets, so each script gets a new directory (p1, p2 and so on)
    // and its processes can be told apart by it.
    dir = base_ + "/srv/p" + std::to_string(++counter_);
    fs::create_directories(dir);
    fs::copy_file(base_ + "/sleep.bin", dir + "/appsrvlinux", fs::copy_options::overwrite_existing);
    std::string ini = "[General]\nconsolefile=console.log\n";
    // The spaces around the equals sign, the trailing blanks and the CRLF are deliberate: a reader
    // must trim them to get the display name.
    if (!s.displayName.empty()) ini += "\n[Service]\nName=svc\nDisplayName = " + s.displayName + "  \r\n";
    writeFile(dir + "/appserver.ini", ini);
    script += "pathbin=\"" + dir + "\"\n";
    // The cd matters because appsrvlinuxIn finds a daemon by its working directory. Redirecting
    // all three streams keeps the daemon from holding the caller's output pipe open after the
    // script ends.
    script +=
        "case \"$1\" in\n"
        "  start)\n"
        "    cd \"$pathbin\" || exit 1\n"
        "    \"$pathbin/appsrvlinux\" 3600 </dev/null >/dev/null 2>&1 &\n"
        "    echo \"Starting $0: ok\"\n"
        "    ;;\n"
        "  stop)\n";
    // A stuck stop reports normally but kills nothing, so the process is still there afterwards.
    if (s.stuckStop) {
      script += "    echo \"Stopping $0: ignored\"\n";
    } else {
      // Matching on the full path spares daemons of other scripts. The loop waits for the process
      // to go, at most 200 rounds of 0.05 s, about ten seconds.
      script +=
          "    pkill -f \"$pathbin/appsrvlinux\"\n"
          "    i=0; while pgrep -f \"$pathbin/appsrvlinux\" >/dev/null && [ $i -lt 200 ]; do sleep 0.05; "
          "i=$((i+1)); done\n"
          "    echo \"Stopping $0: ok\"\n";
    }
    // Status exits 3 even while the daemon runs, so code that trusts it instead of looking for the
    // process gets the wrong answer and fails its test.
    script +=
        "    ;;\n"
        "  status)\n"
        "    echo \"status is not what decides\"; exit 3\n"
        "    ;;\n"
        "esac\n";
  } else {
    // shq keeps quotes in the status text from ending the shell string. Other actions echo the
    // variable they were given, for example "restart done skip=1", so a test can see whether the
    // caller set it.
    script +=
        "case \"$1\" in\n"
        "  status) printf '%s\\n' " +
        shq(s.statusText) + "; exit " + std::to_string(s.statusCode) +
        " ;;\n"
        "  *) echo \"$1 done skip=$SYSTEMCTL_SKIP_REDIRECT\" ;;\n"
        "esac\n";
  }
  writeFile("/etc/init.d/" + s.name, script, 0755);
  return dir;
}

// A unit is a group of files sharing its name. Stuck is an empty marker whose presence is the
// flag, and a pid file exists only for a positive mainPid. All of them disappear at the next
// reset.
void ServiceHost::addUnit(const Unit& u) {
  std::string d = unitsDir() + "/" + u.name;
  writeFile(d + ".service", "[Unit]\nDescription=" + u.description + "\n[Service]\nExecStart=" + u.execStart + "\n");
  writeFile(d + ".state", u.state + "\n");
  writeFile(d + ".enabled", u.enabled + "\n");
  if (u.stuck) writeFile(d + ".stuck", "");
  if (u.mainPid > 0) writeFile(d + ".pid", std::to_string(u.mainPid) + "\n");
}

// Trailing newlines are dropped so that the state compares directly with plain text. An unknown
// unit gives an empty string.
std::string ServiceHost::unitState(const std::string& name) const {
  std::string s = readFile(unitsDir() + "/" + name + ".state");
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// The marker sits in the units directory, so the next reset removes it.
void ServiceHost::breakSystemctl() { writeFile(unitsDir() + "/.broken", ""); }

std::string ServiceHost::systemctlCalls() const { return readFile(unitsDir() + "/calls.log"); }

// Both name and directory must match. The directory is compared as exact text, so pass the path as
// addInitScript returned it.
std::vector<int> ServiceHost::appsrvlinuxIn(const std::string& dir) const {
  std::vector<int> out;
  for (int pid : allPids())
    if (commOf(pid) == "appsrvlinux" && cwdOf(pid) == dir) out.push_back(pid);
  return out;
}

// The copy lies under base_, so its command line contains that path and reset can find and kill
// it. Returns -1 when it does not start.
int ServiceHost::startNamedProcess(const std::string& name) {
  std::string bin = base_ + "/named/" + name;
  fs::create_directories(fs::path(bin).parent_path());
  fs::copy_file(base_ + "/sleep.bin", bin, fs::copy_options::overwrite_existing);
  auto pid = bv::process::systemRunner().startDetached(Command::of({bin, "3600"}));
  return pid.ok() ? *pid : -1;
}

void ServiceHost::reset() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/etc/init.d", ec)) fs::remove_all(e.path(), ec);
  // Recreating the directory drops the units, the broken marker and the call log together.
  fs::remove_all(unitsDir(), ec);
  fs::create_directories(unitsDir(), ec);
  const int self = ::getpid();
  for (int pid : allPids()) {
    // sshd is started once and shared by the remote tests, so it must outlive a reset.
    if (pid == self || pid == sshdPid_) continue;
    // Daemons from init scripts are recognised by their working directory, and named processes by
    // the path in their command line.
    if (startsWithBase(cwdOf(pid)) || cmdlineOf(pid).find(base_ + "/") != std::string::npos) ::kill(pid, SIGKILL);
  }
  // Killed processes need a moment to exit before they can be reaped. The subreaper setting makes
  // orphaned daemons children of this process, so waitpid can collect them.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  reapOrphans();
}

// The added slash limits the match to paths inside the directory: with base /tmp/bvsvc-abc,
// /tmp/bvsvc-abcd/x does not match.
bool ServiceHost::startsWithBase(const std::string& path) const {
  return !base_.empty() && path.rfind(base_ + "/", 0) == 0;
}

ServiceHost::~ServiceHost() {
  // reset passes over sshd, so it is stopped here. The directory goes last, after the processes
  // using it have been killed.
  if (sshdPid_ > 0) ::kill(sshdPid_, SIGTERM);
  reset();
  std::error_code ec;
  fs::remove_all(base_, ec);
}

// ---- fixtures ------------------------------------------------------------------

void ServiceTest::SetUp() {
  std::string why;
  host = ServiceHost::instance(why);
  // GTEST_SKIP returns from this function only, but the test body is then not run.
  if (!host) GTEST_SKIP() << why;
  host->reset();
}

void ServiceTest::TearDown() {
  // TearDown runs even after a skip in SetUp, when host may be null.
  if (host) host->reset();
}

void RemoteServiceTest::SetUp() {
  ServiceTest::SetUp();
  // A skip in the base SetUp returns to here, so host must be checked before it is used.
  if (!host) return;
  std::string why;
  if (!host->ensureSsh(why)) GTEST_SKIP() << why;
}

}  // namespace bvtest
