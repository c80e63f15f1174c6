#pragma once
// Git on this server: GET /git-check.
#include "core/process.hpp"
#include "handlers/app.hpp"
#include "handlers/response.hpp"

namespace bv::handlers {

struct GitCompileHandler {
  process::CommandRunner* Runner = nullptr;  // null: the system runner
  void Routes(policy::RouteGroup& g);
  Response GitCheck(Request& req);
};

}  // namespace bv::handlers
