#pragma once
// POST /get-rpo-hash and POST /compare-it: an environment's repository
// hashes, and the objects that differ between two environments or folders.
#include <chrono>
#include <memory>

#include "core/process.hpp"
#include "handlers/app.hpp"
#include "handlers/response.hpp"

namespace bv::handlers {

struct RPOHashHandler {
  std::shared_ptr<topology::ConfigStore> Topologies;
  std::shared_ptr<config::Settings> Settings;
  policy::Rights Rights;
  std::string LockDir;  // where brimvale_patch.lck lives
  std::chrono::milliseconds LockTimeout{10000};
  process::CommandRunner* Runner = nullptr;  // null: the system runner

  void Routes(policy::RouteGroup& g);
  Response GetRPOHash(Request& req);
  Response CompareInspector(Request& req);
};

}  // namespace bv::handlers
