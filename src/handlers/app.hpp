#pragma once
// What route families share: settings, databases, file locations.
#include <memory>
#include <string>
#include <vector>

#include "auth/permissions.hpp"
#include "auth/policy.hpp"
#include "core/settings.hpp"
#include "db/actionlog.hpp"
#include "db/database.hpp"
#include "db/remote.hpp"
#include "db/user_directory.hpp"
#include "http/router.hpp"
#include "ini/file_locks.hpp"
#include "topology/config_store.hpp"

namespace bv::realtime {
class Hub;
}
namespace bv::auth {
class Keys;
}
namespace bv::monitor {
class State;
}
namespace bv::workers {
class Pool;
}
namespace bv::service {
class ServerInfoCache;
}
namespace bv::scheduler {
class Store;
}

namespace bv::handlers {

class AuditCache;

struct App {
  std::shared_ptr<config::Settings> settings;
  db::DB mainDB;
  db::DB logDB;
  std::string baseDir;
  std::string configPath;  // config.json
  std::string updaterDir;  // where the self-updater lies; empty: beside the running executable
  // Every read and write of config.json; buildRouter makes it from configPath when left empty.
  std::shared_ptr<topology::ConfigStore> topologies;
  // The per-file locks every INI read-modify-write holds; buildRouter makes it when left empty.
  std::shared_ptr<ini::FileLocks> iniLocks;
  // Remote-database mode: the main instance (null in local mode). Fixed at
  // start; buildRouter sets it from db_remote_url when left empty.
  std::shared_ptr<const db::Remote> remote;
  // Names of the existing accounts for the token check (local mode); buildRouter loads it when left empty.
  std::shared_ptr<db::UserDirectory> users;
  std::shared_ptr<realtime::Hub> realtime;  // Socket.IO channel; SendMessage goes through it
  // What the server holds for its whole life; buildRouter makes any left
  // empty (in-process tests), main's Runtime makes them otherwise.
  std::shared_ptr<const auth::Keys> keys;
  std::shared_ptr<monitor::State> monitorState;  // service marks and exclusive mode
  std::shared_ptr<workers::Pool> pool;           // jobs that outlive their request
  std::shared_ptr<service::ServerInfoCache> serverInfo;
  std::shared_ptr<scheduler::Store> schedulerTasks;  // scheduler.json beside config.json; the run loop shares it
  // The audit snapshots; buildRouter makes it, the runtime runs its worker.
  std::shared_ptr<AuditCache> auditCache;
  // Route-family objects; their routes capture them, so they live as long as the App.
  std::vector<std::shared_ptr<void>> owned;

  auth::Access access() const { return {mainDB, remote}; }
  // The one implementation of every rights check; topology and service
  // refusals are written to the action log.
  policy::Rights rights() const;
  actionlog::Store actionLog() const { return {mainDB, logDB}; }
};

}  // namespace bv::handlers
