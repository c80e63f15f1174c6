/*
 * Reads and writes the users and groups tables through the one-statement helpers of Database, so
 * each call takes the connection for itself and two calls in a row are not atomic. Lookups tell a
 * failed query (an error) from a missing row (an empty optional or false). Rows are turned into
 * structs by position, which ties each SELECT list to the initializer below it. Values are bound
 * as parameters; the SQL text is built only from fixed column names.
 */
#include "db/identity.hpp"

namespace bv::db {

namespace {

// The sole source of column names for updateUser, which puts them into the SQL text, where a
// parameter cannot stand for a name.
const char* columnOf(UserField f) {
  switch (f) {
    case UserField::Name: return "name";
    case UserField::Role: return "role";
    case UserField::Email: return "email";
    case UserField::Company: return "company";
    case UserField::Theme: return "theme";
    case UserField::Cellphone: return "cellphone";
    case UserField::PasswordHash: return "password";
  }
  // Reached only by a value outside the enum, as each enumerator returns above.
  return "name";
}

Result<bool> anyRow(Database& db, const std::string& sql, const std::string& key) {
  auto r = db.query(sql, {key});
  if (!r) return r.error();
  return !r->rows.empty();
}

// Drops the count of changed rows, so an update or delete that matches no row still reports
// success.
Status done(const Result<std::int64_t>& r) {
  if (!r) return r.error();
  return {};
}

}  // namespace

Result<std::vector<User>> listUsers(Database& db) {
  auto r = db.query("SELECT username, name, role, email, company, cellphone FROM users");
  if (!r) return r.error();
  std::vector<User> out;
  out.reserve(r->rows.size());
  for (auto& row : r->rows) {
    auto& c = row.cols;
    // User is filled in member order: theme is not selected, so nullptr takes its place and
    // cellphone comes from c[5], not c[6] as in findUser.
    out.push_back(User{c[0], c[1], c[2], c[3], c[4], nullptr, c[5]});
  }
  return out;
}

Result<std::optional<User>> findUser(Database& db, const std::string& username) {
  auto r = db.query("SELECT username, name, role, email, company, theme, cellphone FROM users WHERE username = ?",
                    {username});
  if (!r) return r.error();
  if (r->rows.empty()) return std::optional<User>();
  auto& c = r->rows[0].cols;
  return std::optional<User>(User{c[0], c[1], c[2], c[3], c[4], c[5], c[6]});
}

Result<std::optional<Value>> userDisplayName(Database& db, const std::string& username) {
  auto r = db.query("SELECT name FROM users WHERE username = ?", {username});
  if (!r) return r.error();
  // A missing account and a NULL name give the same empty answer; an empty string is still
  // returned as a name.
  if (r->rows.empty() || r->rows[0].isNull(0)) return std::optional<Value>();
  return std::optional<Value>(r->rows[0].cols[0]);
}

Result<bool> userExists(Database& db, const std::string& username) {
  return anyRow(db, "SELECT 1 FROM users WHERE username = ?", username);
}

Result<std::optional<std::string>> userRole(Database& db, const std::string& username) {
  auto r = db.query("SELECT role FROM users WHERE username = ?", {username});
  if (!r) return r.error();
  if (r->rows.empty() || r->rows[0].isNull(0)) return std::optional<std::string>();
  return std::optional<std::string>(r->rows[0].text(0));
}

Result<std::optional<std::string>> passwordHash(Database& db, const std::string& username) {
  auto r = db.query("SELECT password FROM users WHERE username = ?", {username});
  if (!r) return r.error();
  if (r->rows.empty()) return std::optional<std::string>();
  // Unlike userRole, a NULL password on an existing account comes back as "", so nullopt here
  // means only that the account is missing.
  return std::optional<std::string>(r->rows[0].text(0));
}

Result<std::vector<std::string>> allUsernames(Database& db) {
  auto r = db.query("SELECT username FROM users");
  if (!r) return r.error();
  std::vector<std::string> out;
  out.reserve(r->rows.size());
  for (auto& row : r->rows) out.push_back(row.text(0));
  return out;
}

Status createUser(Database& db, const NewUser& u) {
  return done(
      db.run("INSERT INTO users (username, password, name, role, email, company, cellphone) VALUES (?,?,?,?,?,?,?)",
             {u.username, u.passwordHash, u.name, u.role, u.email, u.company, u.cellphone}));
}

Status updateUser(Database& db, const std::string& username, const UserChanges& changes) {
  // Without this an empty list would give "SET  WHERE", which SQLite rejects.
  if (changes.empty()) return {};
  std::string sql = "UPDATE users SET ";
  std::vector<Value> params;
  for (size_t i = 0; i < changes.size(); ++i) {
    // Name and Role give "UPDATE users SET name = ?, role = ? WHERE username = ?"; the values are
    // pushed in the same order as their placeholders.
    sql += (i ? ", " : "") + std::string(columnOf(changes[i].first)) + " = ?";
    params.push_back(changes[i].second);
  }
  sql += " WHERE username = ?";
  // The key goes last because its placeholder ends the statement.
  params.emplace_back(username);
  return done(db.run(sql, params));
}

Status deleteUser(Database& db, const std::string& username) {
  return done(db.run("DELETE FROM users WHERE username = ?", {username}));
}

Result<std::vector<Group>> listGroups(Database& db) {
  auto r = db.query("SELECT group_id, name, active FROM groups");
  if (!r) return r.error();
  std::vector<Group> out;
  out.reserve(r->rows.size());
  for (auto& row : r->rows) out.push_back(Group{row.cols[0], row.cols[1], row.cols[2]});
  return out;
}

Result<std::optional<Group>> findGroup(Database& db, const std::string& groupId) {
  auto r = db.query("SELECT group_id, name, active FROM groups WHERE group_id = ?", {groupId});
  if (!r) return r.error();
  if (r->rows.empty()) return std::optional<Group>();
  auto& c = r->rows[0].cols;
  return std::optional<Group>(Group{c[0], c[1], c[2]});
}

Result<bool> groupExists(Database& db, const std::string& groupId) {
  return anyRow(db, "SELECT 1 FROM groups WHERE group_id = ?", groupId);
}

Status createGroup(Database& db, const std::string& groupId, const std::string& name, const Value& active) {
  return done(db.run("INSERT INTO groups (group_id, name, active) VALUES (?,?,?)", {groupId, name, active}));
}

// nullopt leaves a column as it is, while an optional holding a null Value writes NULL.
Status updateGroup(Database& db, const std::string& groupId, const std::optional<Value>& name,
                   const std::optional<Value>& active) {
  std::string set;
  std::vector<Value> params;
  if (name) {
    set = "name = ?";
    params.push_back(*name);
  }
  if (active) {
    // The comma depends on whether name came first: active alone gives "active = ?", both give
    // "name = ?, active = ?".
    set += set.empty() ? "active = ?" : ", active = ?";
    params.push_back(*active);
  }
  // Must be tested before groupId is added, since after that params is never empty.
  if (params.empty()) return {};
  params.emplace_back(groupId);
  return done(db.run("UPDATE groups SET " + set + " WHERE group_id = ?", params));
}

Status deleteGroup(Database& db, const std::string& groupId) {
  return done(db.run("DELETE FROM groups WHERE group_id = ?", {groupId}));
}

}  // namespace bv::db
