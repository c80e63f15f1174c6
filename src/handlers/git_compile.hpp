#pragma once
// Git on this server: GET /git-check, and POST /git-compile (pull the
// topology's working copy, then compile the sources the pull changed).
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/process.hpp"
#include "handlers/app.hpp"
#include "handlers/compile_source.hpp"
#include "handlers/response.hpp"

namespace bv::handlers {

struct GitCompileHandler {
  process::CommandRunner* Runner = nullptr;        // null: the system runner
  std::shared_ptr<CompileSourceHandler> CompileH;  // whose compilation /git-compile reuses
  std::string DataDir;                             // holds the key git_access_token is sealed with
  std::chrono::milliseconds PullTimeout{600000};
  std::chrono::milliseconds GitTimeout{60000};  // rev-parse and diff

  void Routes(policy::RouteGroup& g);
  Response GitCheck(Request& req);
  Response GitCompile(Request& req);
  Response gitCompile(Request& req, std::int64_t& logId);
};

}  // namespace bv::handlers
