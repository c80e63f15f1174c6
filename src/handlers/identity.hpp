#pragma once
// Users, groups, permission tables, the action log and the SQL console.
#include "handlers/app.hpp"
#include "handlers/response.hpp"

namespace bv::handlers {

// In remote-database mode (Remote set) every route of these three families
// is forwarded to the main instance.
struct UsersHandler {
  db::DB DB;
  std::shared_ptr<const db::Remote> Remote;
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
  void Routes(policy::RouteGroup& g);
};

}  // namespace bv::handlers
