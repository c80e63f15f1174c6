#pragma once
// Environment creation and removal, availability status, comment and type.
#include <memory>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "auth/permissions.hpp"
#include "db/actionlog.hpp"
#include "handlers/response.hpp"
#include "auth/policy.hpp"
#include "http/router.hpp"
#include "ini/inifile.hpp"
#include "ini/file_locks.hpp"
#include "topology/config_store.hpp"

namespace bv::handlers {

// INI writes retry this often; tests lower it to see a failure at once.
struct IniWriteRetry {
  int Retries = ini::kWriteRetries;
  std::chrono::milliseconds Delay = ini::kWriteDelay;
};

// What every environment route works with.
struct EnvironmentRoutes {
  std::shared_ptr<topology::ConfigStore> Topologies;
  std::shared_ptr<ini::FileLocks> IniLocks = std::make_shared<ini::FileLocks>();  // shared by every INI writer
  auth::Access Access;
  policy::Rights Rights;
  actionlog::Store Log;
  IniWriteRetry Write;
};

// POST /add-environment; Access.DB receives the creator's environment_access row.
struct EnvironmentCrudHandler : EnvironmentRoutes {
  void Routes(policy::RouteGroup& g);

 private:
  Response add(Request& req, std::int64_t& logId) const;
};

// POST /remove-environment
struct EnvironmentRemoveHandler : EnvironmentRoutes {
  void Routes(policy::RouteGroup& g);

 private:
  Response remove(Request& req, std::int64_t& logId) const;
};

// Marker files and comment of an environment's repository folder, and its
// type (app_environment / app_environment_extra) in the INI files.
struct EnvironmentStatusHandler : EnvironmentRoutes {
  void Routes(policy::RouteGroup& g);

 private:
  void typeRoutes(policy::RouteGroup& g);  // environment_type.cpp
};

// A topology's INI files and display name, for adding or removing an environment.
struct TenantInis {
  std::vector<std::string> iniFiles;
  std::string name;
};
// The answer to send when the topology or its INI files are missing.
std::optional<Response> loadTenantInis(const topology::ConfigStore& topologies, const std::string& tenantId,
                                       TenantInis& out);

// The action-log row of an environment change; `route` names the route in the error log.
struct EnvironmentLog {
  const actionlog::Store& log;
  std::int64_t& id;
  void start(Request& req, const char* route, const std::string& tenant, const char* service, const char* action,
             const std::string& origin, const std::string& destination, const char* text);
  void finish(bool ok, const std::string& text) const;
};

// A change logged once it is done: started and finished at the same moment, with result "Success".
void saveFinishedRow(const actionlog::Store& log, Request& req, actionlog::Fields f);

}  // namespace bv::handlers
