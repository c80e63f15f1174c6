#pragma once
// Topology binary updates under /update/: the files of the installed
// services (binaries, web application, printer, DbAccess, TSS) and an
// environment's RPO replaced from an uploaded package, with backups. The
// request takes the update lock, writes the action-log row and stages the
// upload; the work runs on the job pool and reports through the row and the
// real-time channel.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "auth/policy.hpp"
#include "core/process.hpp"
#include "core/settings.hpp"
#include "db/actionlog.hpp"
#include "handlers/response.hpp"
#include "ini/file_locks.hpp"
#include "release/binary_update.hpp"
#include "topology/config_store.hpp"

namespace bv::workers {
class Pool;
}

namespace bv::handlers {

struct UpdateTopologyHandler {
  // Packages arrive whole in one form; larger declared bodies are refused before reading.
  static constexpr std::uint64_t kBodyLimit = 8ull << 30;

  std::shared_ptr<topology::ConfigStore> Topologies;
  std::shared_ptr<config::Settings> Settings;
  std::shared_ptr<ini::FileLocks> IniLocks = std::make_shared<ini::FileLocks>();
  policy::Rights Rights;
  actionlog::Store Log;
  std::string LockDir;                       // where brimvale_update.lck lives
  std::function<void(nlohmann::json)> Send;  // real-time channel
  std::shared_ptr<workers::Pool> Pool;       // runs the work after the answer
  process::CommandRunner* Runner = nullptr;  // null: the system runner
  std::chrono::milliseconds LockTimeout{30000};
  std::chrono::milliseconds DeleteLockTimeout{10000};
  release::WriteRetry Write;

  // g must accept bodies up to kBodyLimit.
  void Routes(policy::RouteGroup& g);

  Response ListServices(Request& req);
  Response ListBackups(Request& req);
  Response DeleteBackups(Request& req);
  Response MultiService(Request& req, const std::string& route);
  Response DbAccess(Request& req);
  Response Tss(Request& req);
  Response Rpo(Request& req);
};

}  // namespace bv::handlers
