#pragma once
// Users, groups, permission tables, the action log and the SQL console.
#include "db/console.hpp"
#include "db/user_directory.hpp"
#include "handlers/app.hpp"
#include "handlers/response.hpp"

namespace bv::handlers {

// In remote-database mode (Remote set) every route of these three families
// is forwarded to the main instance.
struct UsersHandler {
  db::DB DB;
  std::shared_ptr<const db::Remote> Remote;
  std::shared_ptr<db::UserDirectory> Directory;  // told of accounts added and removed
  void Routes(policy::RouteGroup& g);
};

struct GroupsHandler {
  db::DB DB;
  std::shared_ptr<const db::Remote> Remote;
  void Routes(policy::RouteGroup& g);
};

struct PoliciesHandler {
  db::DB DB;
  std::shared_ptr<const db::Remote> Remote;
  void Routes(policy::RouteGroup& g);
};

// /logs and /executive-stats, on the action-log database.
struct LogsHandler {
  db::DB DB;  // main database: permissions, and the log table when no log database is open
  actionlog::Store Log;
  auth::Access Access;
  void Routes(policy::RouteGroup& g);
  Response executiveStats(Request& req);
};

// POST /db_manage: administrators' SQL console on the main database.
struct ManageDatabaseHandler {
  db::DB DB;
  auth::Access Access;
  std::shared_ptr<db::UserDirectory> Users;  // reloaded after every statement that may write
  db::ConsoleLimits Limits;
  void Routes(policy::RouteGroup& g);
};

}  // namespace bv::handlers
