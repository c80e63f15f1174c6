#pragma once
// Release route families beside promotion: patch application, repository
// rollback and environment versioning.
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "auth/policy.hpp"
#include "core/process.hpp"
#include "core/settings.hpp"
#include "db/actionlog.hpp"
#include "handlers/response.hpp"
#include "http/router.hpp"
#include "ini/inifile.hpp"

namespace bv::handlers {

// POST /apply-patch
struct ApplyPatchHandler {
  std::string ConfigPath;
  std::shared_ptr<config::Settings> Settings;  // IsWindows, ApplyTimeout
  policy::Rights Rights;
  actionlog::Store Log;
  std::string LockDir;
  std::function<void(nlohmann::json)> Send;
  process::CommandRunner* Runner = nullptr;
  std::chrono::milliseconds LockTimeout{30000};
  std::chrono::milliseconds HardExtra{30000};  // how long past the deadline a stuck command is waited for
  int WriteAttempts = ini::kWriteRetries;
  std::chrono::milliseconds WriteDelay = ini::kWriteDelay;

  void Routes(policy::RouteGroup& g);
  Response ApplyPatch(Request& req);
};

// GET /history-sourcepath/{tenant_id}/{environment}, POST /rollback-sourcepath/{tenant_id}/{environment}
struct RollbackHandler {
  std::string ConfigPath;
  policy::Rights Rights;
  actionlog::Store Log;
  int WriteAttempts = ini::kWriteRetries;
  std::chrono::milliseconds WriteDelay = ini::kWriteDelay;

  void Routes(policy::RouteGroup& g);
};

// POST /check-env-versioning, POST /versionate-environments
struct VersioningHandler {
  std::string ConfigPath;
  int WriteAttempts = ini::kWriteRetries;
  std::chrono::milliseconds WriteDelay = ini::kWriteDelay;

  void Routes(policy::RouteGroup& g);
};

}  // namespace bv::handlers
