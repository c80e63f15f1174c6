#pragma once
// The topology audit: GET /audit-topology/{topology} computes it in the
// request; the snapshot routes serve and refresh the cached reports.
#include <memory>

#include "auth/policy.hpp"
#include "core/process.hpp"
#include "core/settings.hpp"
#include "handlers/audit_cache.hpp"
#include "handlers/response.hpp"
#include "inspect/audit_report.hpp"
#include "topology/config_store.hpp"

namespace bv::handlers {

struct AuditHandler {
  std::shared_ptr<topology::ConfigStore> Topologies;
  std::shared_ptr<config::Settings> Settings;  // IsWindows
  std::shared_ptr<AuditCache> Cache;           // null: no snapshot routes answer from a worker
  policy::Rights Rights;
  process::CommandRunner* Runner = nullptr;  // null: the system runner
  inspect::AuditOptions Options;             // isWindows is taken from Settings

  void Routes(policy::RouteGroup& g);
  Response AuditTopology(Request& req);
  Response GetAuditSnapshots(Request& req);
  Response GetAuditSnapshot(Request& req);
  Response RefreshAuditSnapshot(Request& req);

  // What the cache runs: the report of one topology, as the route computes it.
  static AuditCache::Generate generator(std::shared_ptr<topology::ConfigStore> topologies,
                                        std::shared_ptr<config::Settings> settings, inspect::AuditOptions options,
                                        process::CommandRunner* runner = nullptr);
};

}  // namespace bv::handlers
