/*
 * Plays the hosts of a topology for the audit tests and runs the audit report against them.
 * Services, refused hosts and compiler modes are kept in maps keyed by host, with an empty key for
 * the local machine, and FakeHosts::run picks its answer by matching the command text.
 * AuditTopology writes files to its temp folder and gathers ini paths in rec, which its run method
 * saves as config.json. Tests therefore set up files and hosts first and ask for a report or check
 * afterwards.
 */
#include "audit_support.hpp"

#include <fstream>

#include "core/base64.hpp"
#include "core/strings.hpp"
#include "inspect/host_runner.hpp"
#include "service/service.hpp"

namespace bvtest {

using bv::process::RunResult;

namespace {
RunResult exited(int code, std::string out = "", std::string err = "") {
  RunResult r;
  r.started = true;
  r.exitCode = code;
  r.out = std::move(out);
  r.err = std::move(err);
  return r;
}

// The single-quoted path after a command word, as shellQuote wrote it.
std::string unquote(std::string s) {
  s = bv::trim(s);
  // Turns 'it'\''s' back into it's: the outer quotes go first, then each escaped quote. Text
  // without outer quotes skips this step, and the size test keeps a lone quote from counting as
  // both ends.
  if (s.size() >= 2 && s.front() == '\'' && s.back() == '\'') s = s.substr(1, s.size() - 2);
  return bv::replaceAll(s, "'\\''", "'");
}
}  // namespace

void FakeHosts::service(const std::string& name, const std::string& dir) {
  std::lock_guard lk(mu_);
  // "app@h1" gives service app on host h1. Without an @, at is npos, so the host is empty and
  // substr keeps the whole name.
  auto at = name.find('@');
  std::string host = at == std::string::npos ? "" : name.substr(at + 1);
  scripts_[host][name.substr(0, at)] = dir;
}

void FakeHosts::down(const std::string& host) {
  std::lock_guard lk(mu_);
  down_.insert(host);
}

void FakeHosts::compilerMode(const std::string& host, const std::string& mode) {
  std::lock_guard lk(mu_);
  modes_[host] = mode;
}

int FakeHosts::sshCalls(const std::string& host) const {
  std::lock_guard lk(mu_);
  auto it = calls_.find(host);
  return it == calls_.end() ? 0 : it->second;
}

int FakeHosts::withoutDeadline() const {
  std::lock_guard lk(mu_);
  return unbounded_;
}

RunResult FakeHosts::run(const bv::process::Command& c) {
  std::lock_guard lk(mu_);
  // Counted before any matching, so refused and unknown commands are included.
  if (c.timeout.count() <= 0) ++unbounded_;
  const auto& a = c.argv;
  std::string host, text;
  if (a.at(0) == "ssh") {
    host = bv::inspect::HostRunner::sshHost(a);
    // The last ssh argument is the whole remote command line. The local branch below rebuilds the
    // same "sh -c" form, so one set of matches serves both.
    text = a.back();
    ++calls_[host];
    // ssh itself exits with 255 when it cannot connect. The call is already counted, so sshCalls
    // includes refused attempts.
    if (down_.count(host)) return exited(255, "", "ssh: connect to host " + host + " port 22: Connection refused\n");
  } else if (a.at(0) == "sh" && a.size() == 3) {
    text = "sh -c " + a[2];
  } else {
    text = bv::join(a, " ");
  }
  if (bv::startsWith(text, "sh -c ")) {
    // A remote script arrives quoted inside one string, but a local one is the raw argument, where
    // unquoting could strip quotes that belong to the script.
    std::string script = host.empty() ? text.substr(6) : unquote(text.substr(6));
    // The space after the name marks its end in the script. If a script mentions several known
    // services, the first in name order answers.
    for (const auto& [name, dir] : scripts_[host])
      if (script.find("/etc/init.d/" + bv::service::shellQuote(name) + " ") != std::string::npos)
        return exited(0, "#!/bin/sh\npathbin=" + dir + "\n");
    return exited(1);
  }
  if (bv::startsWith(text, "base64 ")) {
    std::ifstream in(unquote(text.substr(7)), std::ios::binary);
    if (!in) return exited(1, "", "base64: No such file or directory\n");
    std::string data((std::istreambuf_iterator<char>(in)), {});
    return exited(0, bv::base64Encode(data) + "\n");
  }
  if (bv::startsWith(text, "stat -c %a ")) {
    auto it = modes_.find(host);
    // An unset mode still exits with 0, so the caller has to read NOTFOUND from the output.
    return exited(0, (it == modes_.end() ? "NOTFOUND" : it->second) + "\n");
  }
  return exited(1);  // systemctl show and anything else: nothing known
}

std::string AuditTopology::ini(const std::string& rel, const std::string& text) {
  d.write(rel, text);
  rec["path_to_ini"].push_back(d.file(rel));
  return d.file(rel);
}

std::string AuditTopology::file(const std::string& rel, const std::string& content) {
  d.write(rel, content);
  return d.file(rel);
}

bv::inspect::AuditReport AuditTopology::run(int hostWidth) {
  // Written again on each run, so changes made to rec between two runs take effect.
  d.write("config.json", nlohmann::json::array({rec}).dump());
  bv::topology::ConfigStore store(d.file("config.json"));
  bv::inspect::AuditOptions o;
  o.hostWidth = hostWidth;
  auto r = bv::inspect::generateAuditReport(store, "t1", hosts, o);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.message());
  return r.ok() ? *r : bv::inspect::AuditReport{};
}

bv::inspect::AuditCheck AuditTopology::check(const std::string& id, int hostWidth) {
  auto r = run(hostWidth);
  const auto* c = r.check(id);
  EXPECT_NE(c, nullptr) << id;
  // Returns a copy because c points into the local report. A missing id has already failed the
  // test, and the empty check lets the caller go on without a null pointer.
  return c ? *c : bv::inspect::AuditCheck{};
}

}  // namespace bvtest
