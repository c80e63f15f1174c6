#pragma once
// An environment's keys, read and written in all of a topology's INI files.
#include <memory>
#include <chrono>
#include <string>

#include "db/actionlog.hpp"
#include "db/database.hpp"
#include "handlers/response.hpp"
#include "auth/policy.hpp"
#include "http/router.hpp"
#include "ini/inifile.hpp"
#include "ini/file_locks.hpp"
#include "topology/config_store.hpp"

namespace bv::handlers {

struct PropertiesHandler {
  std::shared_ptr<topology::ConfigStore> Topologies;
  std::shared_ptr<ini::FileLocks> IniLocks = std::make_shared<ini::FileLocks>();  // shared by every INI writer
  actionlog::Store Log;
  int WriteRetries = ini::kWriteRetries;
  std::chrono::milliseconds WriteDelay = ini::kWriteDelay;

  void Routes(policy::RouteGroup& g);

  Response GetINIKeys(Request& req);
  Response GetKeyDefaults(Request& req);
  Response GetSourcepath(Request& req);
  Response UpdateINIKeys(Request& req);
};

}  // namespace bv::handlers
