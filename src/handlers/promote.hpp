#pragma once
// The promotion family: the promotion itself (the job is release::Promote),
// and checking one INI file and repairing its
// character set and duplicated sections and keys.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "auth/permissions.hpp"
#include "auth/policy.hpp"
#include "core/process.hpp"
#include "db/actionlog.hpp"
#include "handlers/response.hpp"
#include "http/router.hpp"
#include "ini/file_locks.hpp"
#include "ini/inifile.hpp"
#include "topology/config_store.hpp"

namespace bv::handlers {

struct PromoteHandler {
  std::shared_ptr<topology::ConfigStore> Topologies;
  std::shared_ptr<ini::FileLocks> IniLocks = std::make_shared<ini::FileLocks>();  // shared by every INI writer
  policy::Rights Rights;
  actionlog::Store Log;
  std::string LockDir;                       // where brimvale.lck lives
  std::function<void(nlohmann::json)> Send;  // real-time channel
  process::CommandRunner* Runner = nullptr;  // null: the system runner
  std::chrono::milliseconds LockTimeout{30000};
  // Repairs replace the file in up to this many attempts, this far apart.
  int WriteAttempts = ini::kWriteRetries;
  std::chrono::milliseconds WriteDelay = ini::kWriteDelay;

  void Routes(policy::RouteGroup& g);

  Response Promote(Request& req);
  Response ValidateINI(Request& req);
  Response FileToUTF8(Request& req);
  Response RemoveDuplicate(Request& req);
};

}  // namespace bv::handlers
