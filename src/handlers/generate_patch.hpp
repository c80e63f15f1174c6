#pragma once
// Patch generation: POST /list-patch-objects and POST /generate-patch.
#include <chrono>
#include <memory>
#include <string>

#include "auth/policy.hpp"
#include "core/process.hpp"
#include "core/settings.hpp"
#include "db/actionlog.hpp"
#include "handlers/response.hpp"
#include "topology/config_store.hpp"

namespace bv::handlers {

struct GeneratePatchHandler {
  std::shared_ptr<topology::ConfigStore> Topologies;
  std::shared_ptr<config::Settings> Settings;  // IsWindows, ApplyTimeout
  policy::Rights Rights;
  actionlog::Store Log;
  std::string LockDir;                       // where brimvale_patch.lck lives
  process::CommandRunner* Runner = nullptr;  // null: the system runner
  std::chrono::milliseconds ListLockTimeout{10000};
  std::chrono::milliseconds LockTimeout{30000};
  std::chrono::milliseconds HardExtra{30000};

  void Routes(policy::RouteGroup& g);
  Response ListPatchObjects(Request& req);
  Response GeneratePatch(Request& req);
};

}  // namespace bv::handlers
