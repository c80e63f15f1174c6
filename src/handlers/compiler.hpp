#pragma once
// POST /generate-compiler and POST /check-compiler.
#include <chrono>
#include <functional>
#include <memory>

#include "core/process.hpp"
#include "handlers/app.hpp"
#include "handlers/response.hpp"

namespace bv::handlers {

struct GenerateCompilerHandler {
  std::shared_ptr<topology::ConfigStore> Topologies;
  std::shared_ptr<ini::FileLocks> IniLocks;
  std::shared_ptr<config::Settings> Settings;
  policy::Rights Rights;
  actionlog::Store Log;
  process::CommandRunner* Runner = nullptr;  // null: the system runner
  // The folder of a service's executable; null: looked up on the host (init script or service manager).
  std::function<std::string(const std::string& service)> ServiceDir;
  std::chrono::milliseconds WriteDelay{1000};

  void Routes(policy::RouteGroup& g);
  Response GenerateCompiler(Request& req);
  Response CheckCompiler(Request& req);
};

}  // namespace bv::handlers
