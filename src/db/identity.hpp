#pragma once
// Accounts and groups of the main database. Columns come back as SQLite
// holds them (text normally; a value written as a number stays a number),
// so answers show what was stored.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "db/database.hpp"

namespace bv::db {

struct User {
  Value username, name, role, email, company, theme, cellphone;
};

struct NewUser {
  std::string username, passwordHash, name, role, email, company, cellphone;
};

// The columns an update may set; the column names live in identity.cpp.
enum class UserField { Name, Role, Email, Company, Theme, Cellphone, PasswordHash };
using UserChanges = std::vector<std::pair<UserField, Value>>;

// Every account, theme left null.
Result<std::vector<User>> listUsers(Database& db);
Result<std::optional<User>> findUser(Database& db, const std::string& username);
// The display name; nullopt for no such account (or no name).
Result<std::optional<Value>> userDisplayName(Database& db, const std::string& username);
Result<bool> userExists(Database& db, const std::string& username);
// The role as text; nullopt for no such account or a NULL role.
Result<std::optional<std::string>> userRole(Database& db, const std::string& username);
Result<std::optional<std::string>> passwordHash(Database& db, const std::string& username);
Result<std::vector<std::string>> allUsernames(Database& db);
// Errors keep SQLite's text ("UNIQUE constraint failed: ...").
Status createUser(Database& db, const NewUser& u);
Status updateUser(Database& db, const std::string& username, const UserChanges& changes);
Status deleteUser(Database& db, const std::string& username);

struct Group {
  Value groupId, name, active;
};

Result<std::vector<Group>> listGroups(Database& db);
Result<std::optional<Group>> findGroup(Database& db, const std::string& groupId);
Result<bool> groupExists(Database& db, const std::string& groupId);
Status createGroup(Database& db, const std::string& groupId, const std::string& name, const Value& active);
// Only the given columns change.
Status updateGroup(Database& db, const std::string& groupId, const std::optional<Value>& name,
                   const std::optional<Value>& active);
Status deleteGroup(Database& db, const std::string& groupId);

}  // namespace bv::db
