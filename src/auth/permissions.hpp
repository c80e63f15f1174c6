#pragma once
// Who may do what. A role equal to "admin" (any letter case) passes every
// check; any other role names the caller's group, whose environment_access
// rows grant allow01..allow05 per topology and environment.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "db/database.hpp"
#include "db/remote.hpp"

namespace bv::auth {

// The permission columns; callers pick one, a request never names a column.
enum class EnvPermission { Allow01, Allow02, Allow03, Allow04, Allow05 };
const char* columnName(EnvPermission p);

// What the checks need: the main database, and in remote-database mode the
// main instance, which then decides instead of the local tables.
struct Access {
  db::DB DB;
  std::shared_ptr<const db::Remote> Remote;
};

// Local forms, for a given user name. Routes ask policy::Rights (auth/policy.hpp),
// which uses these or, in remote-database mode, the main instance.
bool CheckIsAdmin(db::Database& db, const std::string& user);
bool CheckEnvPermission(db::Database& db, const std::string& user, EnvPermission perm, const std::string& topologyId,
                        const std::string& environment);

inline constexpr const char* kAdminRequired = "Access denied. Admin privileges required.";
inline constexpr const char* kInsufficientPermissions = "Access denied. Insufficient permissions for this operation";

}  // namespace bv::auth
