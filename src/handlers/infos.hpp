#pragma once
// Read-only information routes: machine load, host processes and services,
// one service's details, CPU cores, a topology's memory use and the ports a
// service's INI configures.
#include <memory>
#include <string>

#include "core/process.hpp"
#include "core/settings.hpp"
#include "handlers/response.hpp"
#include "auth/policy.hpp"
#include "http/router.hpp"
#include "service/hostinfo.hpp"
#include "topology/config_store.hpp"

namespace bv::handlers {

struct InfosHandler {
  std::shared_ptr<topology::ConfigStore> Topologies;
  std::shared_ptr<config::Settings> Settings;
  process::CommandRunner* Runner = nullptr;  // null: the system runner
  std::shared_ptr<service::ServerInfoCache> ServerInfoSamples;

  void Routes(policy::RouteGroup& g);

  Response ServicesInfo(Request& req);
  Response ServerInfo(Request& req);
  Response ServerInfoHistory(Request& req);
  Response UserWindowsServices(Request& req);
  Response ServiceDetail(Request& req);
  Response CPUCores(Request& req);

 private:
  process::CommandRunner& runner() const;
  bool isWindows() const;
};

struct ServicesHandler {
  std::shared_ptr<topology::ConfigStore> Topologies;
  process::CommandRunner* Runner = nullptr;

  void Routes(policy::RouteGroup& g);

  Response GetPorts(Request& req);
};

}  // namespace bv::handlers
