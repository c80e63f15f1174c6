#pragma once
// Converting environments to numbered repository folders.
#include <chrono>
#include <memory>
#include <string>

#include "auth/policy.hpp"
#include "handlers/response.hpp"
#include "ini/file_locks.hpp"
#include "ini/inifile.hpp"
#include "topology/config_store.hpp"

namespace bv::handlers {

// POST /check-env-versioning, POST /versionate-environments
struct VersioningHandler {
  std::shared_ptr<topology::ConfigStore> Topologies;
  std::shared_ptr<ini::FileLocks> IniLocks = std::make_shared<ini::FileLocks>();  // shared by every INI writer
  int WriteAttempts = ini::kWriteRetries;
  std::chrono::milliseconds WriteDelay = ini::kWriteDelay;

  void Routes(policy::RouteGroup& g);
  Response CheckEnvVersioning(Request& req);
  Response VersionateEnvironments(Request& req);
};

}  // namespace bv::handlers
