#pragma once
// Repository history of an environment and the rollback to an earlier folder.
#include <chrono>
#include <memory>
#include <string>

#include "auth/policy.hpp"
#include "db/actionlog.hpp"
#include "handlers/response.hpp"
#include "ini/file_locks.hpp"
#include "ini/inifile.hpp"
#include "topology/config_store.hpp"

namespace bv::handlers {

// GET /history-sourcepath/{tenant_id}/{environment}, POST /rollback-sourcepath/{tenant_id}/{environment}
struct RollbackHandler {
  std::shared_ptr<topology::ConfigStore> Topologies;
  std::shared_ptr<ini::FileLocks> IniLocks = std::make_shared<ini::FileLocks>();  // shared by every INI writer
  policy::Rights Rights;
  actionlog::Store Log;
  int WriteAttempts = ini::kWriteRetries;
  std::chrono::milliseconds WriteDelay = ini::kWriteDelay;

  void Routes(policy::RouteGroup& g);
  Response HistorySourcepath(Request& req);
  Response RollbackSourcepath(Request& req);
};

}  // namespace bv::handlers
