#pragma once
#include "handlers/app.hpp"

namespace bv::handlers {
struct VersionHandler {
  void Routes(policy::RouteGroup& g);
};
struct TenantsHandler {
  std::string ConfigPath;
  void Routes(policy::RouteGroup& g);
};
}  // namespace bv::handlers
