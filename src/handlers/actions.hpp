#pragma once
// Service actions: start, stop and restart one service or a whole topology,
// live service lists, host inventories and exclusive mode.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "core/settings.hpp"
#include "core/workers.hpp"
#include "db/actionlog.hpp"
#include "handlers/response.hpp"
#include "auth/policy.hpp"
#include "http/router.hpp"
#include "monitor/monitor.hpp"
#include "topology/config_store.hpp"

namespace bv::handlers {

struct ActionsHandler {
  std::shared_ptr<topology::ConfigStore> Topologies;
  std::shared_ptr<config::Settings> Settings;
  actionlog::Store Log;
  policy::Rights Rights;
  process::CommandRunner* Runner = nullptr;       // null: the system runner
  std::function<void(nlohmann::json)> Send;       // progress messages; null: not sent
  std::shared_ptr<monitor::State> Marks;          // tells the monitor which changes were ours
  workers::Pool* Pool = nullptr;                  // runs start-all/stop-all commands after the answer
  std::chrono::milliseconds RestartPause{1000};   // between stop and start of one service
  std::chrono::milliseconds RestartAllPause{5000};  // between the stop and start phases of restart-all

  void Routes(policy::RouteGroup& g);

  Response StartService(Request& req);
  Response StopService(Request& req);
  Response RestartService(Request& req);
  Response GetServices(Request& req);
  Response GetServiceEnvironments(Request& req);
  Response GetAllServices(Request& req);
  Response DiscoverServices(Request& req);
  Response GetEnvironments(Request& req);
  Response GetTenants(Request& req);
  Response StartAll(Request& req);
  Response StopAll(Request& req);
  Response RestartAll(Request& req);
  Response ExclusiveModeOn(Request& req);
  Response ExclusiveModeOff(Request& req);
  Response ExclusiveMode(Request& req);

 private:
  process::CommandRunner& runner() const;
  void progress(const std::string& text) const;
  enum class Kind { Start, Stop, Restart };
  Response single(Request& req, Kind kind);
  Response bulk(Request& req, bool start);
  Response exclusive(Request& req, bool on);
  ordered_json runServiceAction(const std::vector<std::string>& services, const std::string& action) const;
};

}  // namespace bv::handlers
