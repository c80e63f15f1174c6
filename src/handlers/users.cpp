#include "auth/password.hpp"
#include "auth/permissions.hpp"
#include "auth/tokens.hpp"
#include "db/actionlog.hpp"
#include "handlers/helpers.hpp"
#include "handlers/identity.hpp"

namespace bv::handlers {

namespace {
constexpr int kBcryptCost = 10;

bool userExists(db::Database& db, const std::string& name, std::string* dbErr) {
  auto r = db.query("SELECT 1 FROM users WHERE username = ?", {name});
  if (!r) {
    *dbErr = r.message();
    return false;
  }
  return !r->rows.empty();
}
}  // namespace

void UsersHandler::Routes(policy::RouteGroup& g) {
  // In remote-database mode the main instance answers (and checks) these.
  auto fwd = g.with(remoteForward(Remote));
  auto route = [&](const char* method, const char* pattern, http::Handler h, const policy::Policy& p) {
    fwd.handle(method, pattern, std::move(h), p);
  };
  const auto rights = g.rights();

  route("GET", "/users", [this](Request&) -> Response {
    auto r = DB->query("SELECT username, name, role, email, company, cellphone FROM users");
    if (!r) return jsonError(r.message(), 500);
    return jsonOK(rowsArray(*r));
  }, policy::signedIn);

  route("GET", "/users/{username}", [this](Request& req) -> Response {
    auto r = DB->query("SELECT username, name, role, email, company, theme, cellphone FROM users WHERE username = ?",
                       {req.param("username")});
    if (!r) return jsonError(r.message(), 500);
    if (r->rows.empty()) return jsonError("User not found", 404);
    return jsonOK(rowObject(*r, r->rows[0]));
  }, policy::signedIn);

  route("GET", "/userinfo/{username}", [this](Request& req) -> Response {
    auto r = DB->query("SELECT name FROM users WHERE username = ?", {req.param("username")});
    if (!r) return jsonError(r.message(), 500);
    if (r->rows.empty() || r->rows[0].isNull(0)) return jsonError("User not found", 404);
    ordered_json o;
    o["name"] = sqlToJSON(r->rows[0].cols[0]);
    return jsonOK(o);
  }, policy::signedIn);

  route("POST", "/users", [this](Request& req) -> Response {
    auto f = decodeTextFields(req, {"username", "password", "name", "role", "email", "company", "cellphone"});
    if (!f || (*f)["username"].empty() || (*f)["password"].empty() || (*f)["role"].empty())
      return jsonError("Username, password, and role are required", 400);
    auto hash = auth::HashPassword((*f)["password"], kBcryptCost);
    if (!hash) return jsonError("Password hashing failed", 500);
    auto& v = *f;
    auto r =
        DB->run("INSERT INTO users (username, password, name, role, email, company, cellphone) VALUES (?,?,?,?,?,?,?)",
                {v["username"], *hash, v["name"], v["role"], v["email"], v["company"], v["cellphone"]});
    if (!r) return dbError(r.message());
    return jsonOK(ordered_json{{"message", "User '" + v["username"] + "' created successfully."}}, 201);
  }, policy::admin);

  route("PUT", "/users/{username}", [this, rights](Request& req) -> Response {
    std::string name = req.param("username");
    bool admin = rights.isAdmin(req);
    auto body = decodeObject(req);
    if (!body) return jsonError("Invalid JSON", 400);
    // Users cannot change their own role.
    if (body->contains("role") && !admin) return jsonError("You are not authorized to update users.", 403);

    std::vector<std::pair<std::string, json>> set;
    for (const char* k : {"name", "role", "email", "company", "theme", "cellphone"}) {
      if (auto it = body->find(k); it != body->end()) set.emplace_back(k, *it);
    }
    if (auto it = body->find("password"); it != body->end() && it->is_string() && !it->get<std::string>().empty()) {
      auto hash = auth::HashPassword(it->get<std::string>(), kBcryptCost);
      if (!hash) return jsonError("Password hashing failed", 500);
      set.emplace_back("password", *hash);
    }
    if (set.empty()) return jsonError("No fields to update", 400);

    std::string dbErr;
    if (!userExists(*DB, name, &dbErr)) {
      if (!dbErr.empty()) return jsonError(dbErr, 500);
      return jsonError("User not found", 404);
    }
    std::string sql = "UPDATE users SET ";
    std::vector<db::Value> params;
    for (size_t i = 0; i < set.size(); ++i) {
      auto v = actionlog::sqlValue(set[i].second);
      if (!v) return jsonError(set[i].first + ": " + v.message(), 500);
      sql += (i ? ", " : "") + set[i].first + " = ?";  // names from the fixed list above
      params.push_back(std::move(*v));
    }
    sql += " WHERE username = ?";
    params.emplace_back(name);
    if (auto r = DB->run(sql, params); !r) return jsonError(r.message(), 500);
    return jsonOK(ordered_json{{"message", "User '" + name + "' updated successfully."}});
  }, policy::selfOrAdmin("username", "You are not authorized to update users."));

  route("DELETE", "/users/{username}", [this](Request& req) -> Response {
    std::string name = req.param("username");
    std::string dbErr;
    if (!userExists(*DB, name, &dbErr)) {
      if (!dbErr.empty()) return jsonError(dbErr, 500);
      return jsonError("User not found", 404);
    }
    if (auto r = DB->run("DELETE FROM users WHERE username = ?", {name}); !r) return jsonError(r.message(), 500);
    return jsonOK(ordered_json{{"message", "User '" + name + "' deleted successfully."}});
  }, policy::admin);
}

}  // namespace bv::handlers
