#pragma once
// A service's INI file as text: read it, replace it whole (with a backup and
// an action-log row holding the changed lines), list and read its backups;
// and the same read and replace for an INI file named by its path.
#include <memory>
#include <string>

#include "auth/permissions.hpp"
#include "core/process.hpp"
#include "core/settings.hpp"
#include "db/actionlog.hpp"
#include "handlers/response.hpp"
#include "auth/policy.hpp"
#include "http/router.hpp"
#include "ini/file_locks.hpp"
#include "topology/config_store.hpp"

namespace bv::handlers {

struct ServiceIniHandler {
  std::shared_ptr<topology::ConfigStore> Topologies;
  std::shared_ptr<ini::FileLocks> IniLocks = std::make_shared<ini::FileLocks>();  // shared by every INI writer
  std::shared_ptr<config::Settings> Settings;
  policy::Rights Rights;
  actionlog::Store Log;
  process::CommandRunner* Runner = nullptr;  // null: the system runner

  void Routes(policy::RouteGroup& g);

  Response GetINI(Request& req);
  Response GetINIFile(Request& req);
  Response PutINI(Request& req);
  Response PutINIFile(Request& req);
  Response ListINIBackups(Request& req);
  Response GetINIBackup(Request& req);

 private:
  process::CommandRunner& runner() const;
  bool isWindows() const;
  // Non-administrators may read only INI files of topologies they may see,
  // or of services they may see.
  std::optional<Response> checkReadAccess(Request& req, const std::string& path, const std::string& server);
  // Non-administrators: the named service must be listed by a topology that
  // grants the right (the compiler's INI: the topology's own right).
  std::optional<Response> checkServiceAccess(Request& req, const std::string& name, policy::ServiceRight right);
  // Non-administrators never follow a link planted where a local INI file is.
  std::optional<Response> checkRegular(Request& req, const std::string& localPath);
};

}  // namespace bv::handlers
