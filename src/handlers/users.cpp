/*
 * Serves the user accounts: list, look up, create, change and delete. The routes are registered on
 * a group that carries remoteForward, and the handlers here work directly on the database.
 * Creating and deleting also update Directory, when there is one, but only after the database has
 * accepted the change. Passwords are hashed before they reach a database call.
 */
#include "auth/password.hpp"
#include "auth/permissions.hpp"
#include "auth/tokens.hpp"
#include "db/actionlog.hpp"
#include "db/identity.hpp"
#include "handlers/helpers.hpp"
#include "handlers/identity.hpp"

namespace bv::handlers {

namespace {
// bcrypt's cost is an exponent: 10 means 2^10 = 1024 rounds, and each step up doubles the time
// taken to create a user or change a password.
constexpr int kBcryptCost = 10;

// Leaves out the password hash, so no answer built here carries it. The order of the assignments
// is the order of the keys in the answer.
ordered_json userJSON(const db::User& u, bool withTheme) {
  ordered_json o = ordered_json::object();
  o["username"] = sqlToJSON(u.username);
  o["name"] = sqlToJSON(u.name);
  o["role"] = sqlToJSON(u.role);
  o["email"] = sqlToJSON(u.email);
  o["company"] = sqlToJSON(u.company);
  if (withTheme) o["theme"] = sqlToJSON(u.theme);
  o["cellphone"] = sqlToJSON(u.cellphone);
  return o;
}

// nullopt when the account exists; else the 404 (or 500) to answer.
std::optional<Response> missingUser(db::Database& db, const std::string& name) {
  auto found = db::userExists(db, name);
  if (!found) return jsonError(found.message(), 500);
  if (!*found) return jsonError("User not found", 404);
  return std::nullopt;
}

// The keys a PUT may change; others in the body are ignored. The username is absent, so an account
// cannot be renamed here, and the password is handled apart because it must be hashed first.
const std::pair<const char*, db::UserField> kEditable[] = {
    {"name", db::UserField::Name},       {"role", db::UserField::Role},   {"email", db::UserField::Email},
    {"company", db::UserField::Company}, {"theme", db::UserField::Theme}, {"cellphone", db::UserField::Cellphone},
};

// The reverse of kEditable, for error messages. PasswordHash is not in the table and so falls
// through to "password".
std::string fieldName(db::UserField f) {
  for (const auto& [k, field] : kEditable)
    if (field == f) return k;
  return "password";
}
}  // namespace

void UsersHandler::Routes(policy::RouteGroup& g) {
  // In remote-database mode the main instance answers (and checks) these.
  auto fwd = g.with(remoteForward(Remote));
  auto route = [&](const char* method, const char* pattern, http::Handler h, const policy::Policy& p) {
    fwd.handle(method, pattern, std::move(h), p);
  };
  // A copy, because the PUT handler captures it and runs after Routes has returned.
  const auto rights = g.rights();

  route("GET", "/users", [this](Request&) -> Response {
    auto users = db::listUsers(*DB);
    if (!users) return jsonError(users.message(), 500);
    ordered_json a = ordered_json::array();
    for (const auto& u : *users) a.push_back(userJSON(u, false));
    return jsonOK(a);
  }, policy::signedIn);

  route("GET", "/users/{username}", [this](Request& req) -> Response {
    // Two levels to test: u itself fails when the query fails, and holds an empty optional when
    // there is no such user.
    auto u = db::findUser(*DB, req.param("username"));
    if (!u) return jsonError(u.message(), 500);
    if (!*u) return jsonError("User not found", 404);
    return jsonOK(userJSON(**u, true));
  }, policy::signedIn);

  route("GET", "/userinfo/{username}", [this](Request& req) -> Response {
    auto name = db::userDisplayName(*DB, req.param("username"));
    if (!name) return jsonError(name.message(), 500);
    if (!*name) return jsonError("User not found", 404);
    ordered_json o;
    o["name"] = sqlToJSON(**name);
    return jsonOK(o);
  }, policy::signedIn);

  route("POST", "/users", [this](Request& req) -> Response {
    auto f = decodeTextFields(req, {"username", "password", "name", "role", "email", "company", "cellphone"});
    // Only these three are required. A body that cannot be decoded gets the same answer.
    if (!f || (*f)["username"].empty() || (*f)["password"].empty() || (*f)["role"].empty())
      return jsonError("Username, password, and role are required", 400);
    auto hash = auth::HashPassword((*f)["password"], kBcryptCost);
    if (!hash) return jsonError("Password hashing failed", 500);
    auto& v = *f;
    db::NewUser u{v["username"], *hash, v["name"], v["role"], v["email"], v["company"], v["cellphone"]};
    if (auto s = db::createUser(*DB, u); !s) return dbError(s.message());
    // After the insert, so a refused user is not added to the directory.
    if (Directory) Directory->add(u.username);
    return jsonOK(ordered_json{{"message", "User '" + v["username"] + "' created successfully."}}, 201);
  }, policy::admin);

  route("PUT", "/users/{username}", [this, rights](Request& req) -> Response {
    std::string name = req.param("username");
    // The route's policy also lets users edit their own account, so the role needs this further
    // test. The key's presence is enough: a non-administrator who sends an unchanged role has the
    // whole request refused.
    bool admin = rights.isAdmin(req);
    auto body = decodeObject(req);
    if (!body) return jsonError("Invalid JSON", 400);
    // Users cannot change their own role.
    if (body->contains("role") && !admin) return jsonError("You are not authorized to update users.", 403);

    std::vector<std::pair<db::UserField, json>> set;
    for (const auto& [k, field] : kEditable) {
      if (auto it = body->find(k); it != body->end()) set.emplace_back(field, *it);
    }
    // An empty or non-string password counts as not sent. With an email beside it only the email
    // changes; alone it ends in "No fields to update".
    if (auto it = body->find("password"); it != body->end() && it->is_string() && !it->get<std::string>().empty()) {
      auto hash = auth::HashPassword(it->get<std::string>(), kBcryptCost);
      if (!hash) return jsonError("Password hashing failed", 500);
      set.emplace_back(db::UserField::PasswordHash, *hash);
    }
    if (set.empty()) return jsonError("No fields to update", 400);
    // Comes after the checks on the body, so an empty change gets 400 even when the user does not
    // exist.
    if (auto missing = missingUser(*DB, name)) return *missing;
    // Every value is converted before updateUser is called, so one bad value leaves the account
    // untouched.
    db::UserChanges changes;
    for (const auto& [field, value] : set) {
      auto v = actionlog::sqlValue(value);
      if (!v) return jsonError(fieldName(field) + ": " + v.message(), 500);
      changes.emplace_back(field, std::move(*v));
    }
    if (auto s = db::updateUser(*DB, name, changes); !s) return jsonError(s.message(), 500);
    return jsonOK(ordered_json{{"message", "User '" + name + "' updated successfully."}});
  }, policy::selfOrAdmin("username", "You are not authorized to update users."));

  route("DELETE", "/users/{username}", [this](Request& req) -> Response {
    std::string name = req.param("username");
    // Looked up first so that an unknown name is answered with 404 instead of a success message.
    if (auto missing = missingUser(*DB, name)) return *missing;
    if (auto s = db::deleteUser(*DB, name); !s) return jsonError(s.message(), 500);
    // A failed delete returns above and leaves the directory entry in place.
    if (Directory) Directory->remove(name);
    return jsonOK(ordered_json{{"message", "User '" + name + "' deleted successfully."}});
  }, policy::admin);
}

}  // namespace bv::handlers
