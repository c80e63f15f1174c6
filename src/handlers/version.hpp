#pragma once
#include "handlers/app.hpp"

namespace bv::handlers {
struct VersionHandler {
  void Routes(http::Router::Group& g);
};
struct TenantsHandler {
  std::string ConfigPath;
  void Routes(http::Router::Group& g);
};
}  // namespace bv::handlers
