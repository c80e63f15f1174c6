#pragma once
// POST /update and /update-beta: start the self-updater beside the executable.
#include <memory>

#include "core/settings.hpp"
#include "handlers/app.hpp"
#include "handlers/response.hpp"
#include "scheduler/updater.hpp"

namespace bv::handlers {

struct UpdateHandler {
  std::shared_ptr<config::Settings> Cfg;
  scheduler::UpdaterPlace Place;  // isWindows is read from Cfg at each run
  void Routes(policy::RouteGroup& g);
};

}  // namespace bv::handlers
