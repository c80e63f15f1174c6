/*
 * Wraps a command runner so that ssh commands to one host run one at a time and, while skipping is
 * on, a host that failed once is answered from memory. mu_ guards the two maps briefly, whereas
 * the host's own lock is held for the whole command.
 */
#include "inspect/host_runner.hpp"

#include "core/strings.hpp"

namespace bv::inspect {

std::string HostRunner::sshHost(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0] != "ssh") return "";
  size_t i = 1;
  while (i < argv.size()) {
    const std::string& a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    // These options carry a separate value, so "ssh -p 22 hosta" skips two words to reach hosta;
    // other dash words count as one.
    if (a == "-o" || a == "-p" || a == "-i" || a == "-l" || a == "-F") {
      i += 2;
      continue;
    }
    if (!a.empty() && a[0] == '-') {
      ++i;
      continue;
    }
    break;
  }
  return i < argv.size() ? argv[i] : "";
}

std::string HostRunner::unreachable(const std::string& host) const {
  std::lock_guard lk(mu_);
  auto it = down_.find(host);
  return it == down_.end() ? "" : it->second;
}

std::shared_ptr<std::mutex> HostRunner::hostLock(const std::string& host) {
  std::lock_guard lk(mu_);
  auto& m = hostLocks_[host];
  if (!m) m = std::make_shared<std::mutex>();
  return m;
}

process::RunResult HostRunner::run(const process::Command& cmd) {
  const std::string host = sshHost(cmd.argv);
  std::shared_ptr<std::mutex> one;
  std::unique_lock<std::mutex> turn;
  if (!host.empty()) {
    one = hostLock(host);
    turn = std::unique_lock(*one);
    // Asked only once the host's lock is held, so a caller that waited sees the failure of the one
    // before it.
    std::string why = skip_ ? unreachable(host) : "";
    if (!why.empty()) {
      process::RunResult r;
      r.startError = why;
      return r;
    }
  }
  process::Command c = cmd;
  // A zero timeout takes the deadline, and a longer one is cut down to it.
  if (c.timeout.count() == 0 || c.timeout > deadline_) c.timeout = deadline_;
  if (c.abandonAfter.count() == 0) c.abandonAfter = std::chrono::seconds(5);
  process::RunResult r = inner_.run(c);
  // 255 is ssh's own failure (no connection, refused key); a remote command
  // that ran over its deadline leaves the host just as unusable for this report.
  if (!host.empty() && (!r.started || r.timedOut || r.exitCode == 255)) {
    std::string why = trim(r.err);
    if (auto nl = why.rfind('\n'); nl != std::string::npos) why = trim(why.substr(nl + 1));
    if (why.empty() || r.timedOut) why = r.errorText();
    std::lock_guard lk(mu_);
    down_[host] = why;
  }
  return r;
}

}  // namespace bv::inspect
