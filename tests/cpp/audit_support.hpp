#pragma once
// A topology laid out in a temp folder and a runner that plays its hosts:
// init scripts that name a pathbin folder, remote files read from the local
// disk, a compiler probe, and hosts that refuse every connection.
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "inspect/audit_report.hpp"
#include "test_support.hpp"
#include "topology/config_store.hpp"

namespace bvtest {

class FakeHosts : public bv::process::CommandRunner {
 public:
  // "name" (local) or "name@host": its init script names dir as pathbin.
  void service(const std::string& name, const std::string& dir);
  void down(const std::string& host);
  // What `stat -c %a` answers on the compiler host.
  void compilerMode(const std::string& host, const std::string& mode);

  bv::process::RunResult run(const bv::process::Command& c) override;
  bv::Result<int> startDetached(const bv::process::Command&) override { return bv::err("not here"); }
  // ssh command lines run against a host.
  int sshCalls(const std::string& host) const;
  // Commands run without a deadline.
  int withoutDeadline() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::map<std::string, std::string>> scripts_;  // host -> service -> dir
  std::set<std::string> down_;
  std::map<std::string, std::string> modes_;
  std::map<std::string, int> calls_;
  int unbounded_ = 0;
};

struct AuditTopology {
  TempDir d;
  nlohmann::json rec = {{"id", "t1"}, {"name", "Topologia 1"}, {"environments", {"prd"}}};
  FakeHosts hosts;

  // Writes rel and lists it in path_to_ini.
  std::string ini(const std::string& rel, const std::string& text);
  // Writes a file of the given content (a binary, a library).
  std::string file(const std::string& rel, const std::string& content);
  bv::inspect::AuditReport run(int hostWidth = 4);
  bv::inspect::AuditCheck check(const std::string& id, int hostWidth = 4);
};

}  // namespace bvtest
