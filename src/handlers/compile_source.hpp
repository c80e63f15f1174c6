#pragma once
// Source compilation: uploaded sources (or archives of them) compiled by the
// topology's compiler into the environment's next repository folder.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "auth/policy.hpp"
#include "core/process.hpp"
#include "core/settings.hpp"
#include "db/actionlog.hpp"
#include "handlers/response.hpp"
#include "ini/file_locks.hpp"
#include "ini/inifile.hpp"
#include "release/compile.hpp"
#include "topology/config_store.hpp"

namespace bv::handlers {

// POST /compile-source; /git-compile reuses its compilation.
struct CompileSourceHandler {
  std::shared_ptr<topology::ConfigStore> Topologies;
  std::shared_ptr<ini::FileLocks> IniLocks = std::make_shared<ini::FileLocks>();  // shared by every INI writer
  std::shared_ptr<config::Settings> Settings;                                     // IsWindows, ApplyTimeout
  policy::Rights Rights;
  actionlog::Store Log;
  std::string LockDir;                       // where brimvale_patch.lck lives
  std::function<void(nlohmann::json)> Send;  // real-time channel
  process::CommandRunner* Runner = nullptr;  // null: the system runner
  std::chrono::milliseconds LockTimeout{30000};
  std::chrono::milliseconds HardExtra{30000};  // how long past the deadline a stuck command is waited for
  int WriteAttempts = ini::kWriteRetries;
  std::chrono::milliseconds WriteDelay = ini::kWriteDelay;

  void Routes(policy::RouteGroup& g);
  Response CompileSource(Request& req);
  Response compileSource(Request& req, std::int64_t& logId);

  release::JobContext jobContext(Request& req) const;
  release::CompileSettings compileSettings() const;
};

// The record's name when it is non-empty text, else the id (also when config.json cannot be read).
std::string compileTopologyName(const topology::ConfigStore& topologies, const std::string& tenant);

}  // namespace bv::handlers
