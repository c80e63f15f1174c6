#pragma once
// POST /update/webagent: web agent installers copied into a target folder and
// the topology's INI files (or the JSON file they name) pointed at them; the
// work runs after the 202 answer.
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "auth/policy.hpp"
#include "core/settings.hpp"
#include "db/actionlog.hpp"
#include "handlers/response.hpp"
#include "ini/file_locks.hpp"
#include "ini/inifile.hpp"
#include "topology/config_store.hpp"

namespace bv::workers {
class Pool;
}

namespace bv::handlers {

struct UpdateWebAgentHandler {
  std::shared_ptr<topology::ConfigStore> Topologies;
  std::shared_ptr<ini::FileLocks> IniLocks = std::make_shared<ini::FileLocks>();
  std::shared_ptr<config::Settings> Settings;  // IsWindows
  actionlog::Store Log;
  std::string LockDir;                       // where brimvale_update.lck lives
  std::function<void(nlohmann::json)> Send;  // real-time channel
  workers::Pool* Pool = nullptr;             // runs the work after the answer
  std::chrono::milliseconds LockTimeout{30000};
  int WriteAttempts = ini::kWriteRetries;
  std::chrono::milliseconds WriteDelay = ini::kWriteDelay;

  void Routes(policy::RouteGroup& g);
  Response UpdateWebAgent(Request& req);
};

}  // namespace bv::handlers
