/*
 * Declares two route holders; the tenants one also shares ownership of the topology store it is
 * given.
 */
#pragma once
#include <memory>
#include "handlers/app.hpp"
#include "topology/config_store.hpp"

namespace bv::handlers {
struct VersionHandler {
  void Routes(policy::RouteGroup& g);
};
struct TenantsHandler {
  std::shared_ptr<topology::ConfigStore> Topologies;
  void Routes(policy::RouteGroup& g);
};
}  // namespace bv::handlers
