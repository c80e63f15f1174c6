#pragma once
// POST /update-dictionary: UPDDISTR from uploaded dictionary files, prepared
// in the request and run in the background.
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
#include "ini/file_locks.hpp"
#include "ini/inifile.hpp"
#include "topology/config_store.hpp"

namespace bv::workers {
class Pool;
}

namespace bv::handlers {

struct UpdateDictionaryHandler {
  std::shared_ptr<topology::ConfigStore> Topologies;
  std::shared_ptr<ini::FileLocks> IniLocks = std::make_shared<ini::FileLocks>();
  std::shared_ptr<config::Settings> Settings;  // IsWindows
  actionlog::Store Log;
  std::string LockDir;                       // where brimvale_dictionary.lck lives
  std::function<void(nlohmann::json)> Send;  // real-time channel
  workers::Pool* Pool = nullptr;             // runs UPDDISTR after the answer
  process::CommandRunner* Runner = nullptr;  // null: the system runner
  std::chrono::milliseconds LockTimeout{30000};
  std::chrono::milliseconds RunTimeout = std::chrono::hours(3);
  int WriteAttempts = ini::kWriteRetries;
  std::chrono::milliseconds WriteDelay = ini::kWriteDelay;

  void Routes(policy::RouteGroup& g);
  Response UpdateDictionary(Request& req);
};

}  // namespace bv::handlers
