/*
 * Answers admin and environment questions for a user name from the database. Both checks first
 * fetch the user's role; "admin" passes at once, and any other role is used as the group name in
 * the grant lookup.
 */
#include "auth/permissions.hpp"

#include "auth/tokens.hpp"
#include "core/json.hpp"
#include "core/strings.hpp"
#include "db/access_tables.hpp"
#include "db/identity.hpp"

namespace bv::auth {

const char* columnName(EnvPermission p) {
  switch (p) {
    case EnvPermission::Allow01:
      return "allow01";
    case EnvPermission::Allow02:
      return "allow02";
    case EnvPermission::Allow03:
      return "allow03";
    case EnvPermission::Allow04:
      return "allow04";
    case EnvPermission::Allow05:
      return "allow05";
  }
  return "allow05";
}

namespace {
// A failed query and a user without a role both come back as nullopt, which callers treat as a
// refusal.
std::optional<std::string> roleOf(db::Database& db, const std::string& user) {
  auto r = db::userRole(db, user);
  if (!r) return std::nullopt;
  return *r;
}

}  // namespace

bool CheckIsAdmin(db::Database& db, const std::string& user) {
  auto role = roleOf(db, user);
  return role && iequalsAscii(*role, "admin");
}

bool CheckEnvPermission(db::Database& db, const std::string& user, EnvPermission perm, const std::string& topologyId,
                        const std::string& environment) {
  auto role = roleOf(db, user);
  if (!role) return false;
  if (iequalsAscii(*role, "admin")) return true;
  // The cast carries the position over, Allow03 as 2, so db::EnvColumn must keep the same order.
  auto r = db::groupHasEnvironmentRight(db, *role, db::EnvColumn(int(perm)), topologyId, environment);
  return r && *r;
}

}  // namespace bv::auth
