#pragma once
// The runner an audit gives the service helpers: every command gets a
// deadline, commands to one host run one at a time, and a host that failed
// to answer once is not asked again, so a dead host costs one connection
// timeout per report instead of one per file.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/process.hpp"

namespace bv::inspect {

class HostRunner final : public process::CommandRunner {
 public:
  HostRunner(process::CommandRunner& inner, std::chrono::milliseconds deadline, bool skipUnreachable = true)
      : inner_(inner), deadline_(deadline), skip_(skipUnreachable) {}

  process::RunResult run(const process::Command& cmd) override;
  Result<int> startDetached(const process::Command& cmd) override { return inner_.startDetached(cmd); }

  // Why the host did not answer; empty while it has.
  std::string unreachable(const std::string& host) const;

  // The host of an ssh command line; empty for any other command.
  static std::string sshHost(const std::vector<std::string>& argv);

 private:
  std::shared_ptr<std::mutex> hostLock(const std::string& host);

  process::CommandRunner& inner_;
  std::chrono::milliseconds deadline_;
  bool skip_;
  mutable std::mutex mu_;
  std::map<std::string, std::string> down_;
  std::map<std::string, std::shared_ptr<std::mutex>> hostLocks_;
};

}  // namespace bv::inspect
