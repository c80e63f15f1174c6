#include "auth/permissions.hpp"

#include "auth/tokens.hpp"
#include "core/json.hpp"
#include "core/strings.hpp"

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
std::optional<std::string> roleOf(db::Database& db, const std::string& user) {
  auto r = db.query("SELECT role FROM users WHERE username = ?", {user});
  if (!r || r->rows.empty() || r->rows[0].isNull(0)) return std::nullopt;
  return r->rows[0].text(0);
}

}  // namespace

bool CheckIsAdmin(db::Database& db, const std::string& user) {
  auto role = roleOf(db, user);
  return role && iequalsAscii(*role, "admin");
}

bool UserExists(db::Database& db, const std::string& user) {
  auto r = db.query("SELECT 1 FROM users WHERE username = ?", {user});
  return r && !r->rows.empty();
}

bool CheckEnvPermission(db::Database& db, const std::string& user, EnvPermission perm, const std::string& topologyId,
                        const std::string& environment) {
  auto role = roleOf(db, user);
  if (!role) return false;
  if (iequalsAscii(*role, "admin")) return true;
  // The column name comes from the enum above, never from input.
  auto r = db.query(std::string("SELECT 1 FROM environment_access WHERE group_id = ? AND topology_id = ? AND "
                                "environment = ? AND ") +
                        columnName(perm) + " = 1 LIMIT 1",
                    {*role, topologyId, environment});
  return r && !r->rows.empty();
}

}  // namespace bv::auth
