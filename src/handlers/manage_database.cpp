#include <cctype>

#include "auth/permissions.hpp"
#include "core/strings.hpp"
#include "db/actionlog.hpp"
#include "handlers/helpers.hpp"
#include "handlers/identity.hpp"

namespace bv::handlers {

namespace {

std::string firstWord(const std::string& sql) {
  size_t i = 0;
  while (i < sql.size() && std::isspace((unsigned char)sql[i])) ++i;
  size_t j = i;
  while (j < sql.size() && (std::isalnum((unsigned char)sql[j]) || sql[j] == '_')) ++j;
  return toLowerAscii(sql.substr(i, j - i));
}

// Whether anything but white space, ";" and comments follows the first statement.
bool hasMoreStatements(sqlite3* h, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(h, sql.c_str(), int(sql.size()), &st, &tail) != SQLITE_OK) return false;
  sqlite3_finalize(st);
  while (tail && *tail) {
    sqlite3_stmt* next = nullptr;
    const char* rest = nullptr;
    if (sqlite3_prepare_v2(h, tail, -1, &next, &rest) != SQLITE_OK) return true;
    if (next) {
      sqlite3_finalize(next);
      return true;
    }
    if (rest == tail) break;
    tail = rest;
  }
  return false;
}

const char* kAllowed[] = {"select", "insert", "update", "delete", "create", "drop"};

}  // namespace

void ManageDatabaseHandler::Routes(policy::RouteGroup& g) {
  g.post("/db_manage", [this](Request& req) -> Response {
    auto body = decodeBody(req);
    std::string sql;
    json params = json::array();
    bool decoded = body && (body->is_object() || body->is_null());
    if (decoded && body->is_object()) {
      if (auto it = body->find("sql"); it != body->end() && !it->is_null()) {
        if (it->is_string())
          sql = it->get<std::string>();
        else
          decoded = false;
      }
      if (auto it = body->find("params"); it != body->end() && !it->is_null()) {
        if (it->is_array())
          params = *it;
        else
          decoded = false;
      }
    }
    if (!decoded || sql.empty()) return jsonError("SQL query is required", 400);

    std::string verb = firstWord(sql);
    bool allowed = false;
    for (auto a : kAllowed) allowed |= verb == a;
    if (!allowed) return jsonError("Only SELECT, INSERT, UPDATE, DELETE, CREATE and DROP operations are allowed", 403);

    std::vector<db::Value> args;
    for (const auto& p : params) {
      auto v = actionlog::sqlValue(p);
      if (!v) return jsonError(v.message(), 500);
      args.push_back(std::move(*v));
    }

    auto c = DB->acquire();
    // One statement per request: a second one would escape the check above.
    if (hasMoreStatements(c.handle(), sql)) return jsonError("Only one SQL statement per request is allowed", 400);
    if (verb == "select") {
      auto r = c.query(sql, args);
      if (!r) return jsonError(r.message(), 500);
      ordered_json o;
      o["message"] = "Query executed successfully";
      o["results"] = rowsArray(*r);
      return jsonOK(o);
    }
    if (auto r = c.run(sql, args); !r) return jsonError(r.message(), 500);
    return jsonOK(ordered_json{{"message", "Query executed successfully"}});
  }, policy::admin);
}

}  // namespace bv::handlers
