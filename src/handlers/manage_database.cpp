/*
 * Runs one SQL statement sent by an admin and returns its rows or a short message. The handler
 * takes sql and params from the body, checks the statement's first word against a fixed list,
 * converts the parameters and passes everything to the console runner together with Limits. Runner
 * error codes are then turned into answers.
 */
#include <cctype>

#include "auth/permissions.hpp"
#include "core/strings.hpp"
#include "db/actionlog.hpp"
#include "db/console.hpp"
#include "handlers/helpers.hpp"
#include "handlers/identity.hpp"

namespace bv::handlers {

namespace {

// Skips leading whitespace only. "  SELECT 1" gives "select", while text that starts with "(" or a
// comment gives "", which no allowed verb matches.
std::string firstWord(const std::string& sql) {
  size_t i = 0;
  while (i < sql.size() && std::isspace((unsigned char)sql[i])) ++i;
  size_t j = i;
  while (j < sql.size() && (std::isalnum((unsigned char)sql[j]) || sql[j] == '_')) ++j;
  return toLowerAscii(sql.substr(i, j - i));
}

// Picks a unit only when it divides evenly, so the limit is never rounded: 2048 is "2 KB", 1536
// stays "1536 bytes".
std::string sizeText(size_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KB";
  return std::to_string(bytes) + " bytes";
}

const char* kAllowed[] = {"select", "insert", "update", "delete", "create", "drop"};

}  // namespace

void ManageDatabaseHandler::Routes(policy::RouteGroup& g) {
  g.post("/db_manage", [this](Request& req) -> Response {
    auto body = decodeBody(req);
    std::string sql;
    json params = json::array();
    // A null body passes here but leaves sql empty, so it gets the same 400 as a missing query.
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

    // One statement per request: a second one would escape the check above.
    auto r = db::runConsoleStatement(*DB, sql, args, Limits);
    // Comes before the error check, so accounts are reloaded after a failed statement too. A
    // failed reload doesn't change the answer.
    if (verb != "select" && Users) (void)Users->reload(*DB);  // the statement may have added or removed accounts
    if (!r) {
      switch (r.error().code) {
        case db::kSeveralStatements:
          return jsonError("Only one SQL statement per request is allowed", 400);
        case db::kDeadlineExceeded:
          return jsonError("Query stopped: it ran longer than " + std::to_string(Limits.time.count()) + " ms", 400);
        case db::kResultTooLarge:
          return jsonError("Query stopped: the result is larger than " + std::to_string(Limits.rows) + " rows or " +
                               sizeText(Limits.bytes) + "; narrow it with WHERE or LIMIT",
                           400);
        default:
          return jsonError(r.message(), 500);
      }
    }
    // Rows are returned for select alone; other verbs get just the message.
    if (verb == "select") {
      ordered_json o;
      o["message"] = "Query executed successfully";
      o["results"] = rowsArray(*r);
      return jsonOK(o);
    }
    return jsonOK(ordered_json{{"message", "Query executed successfully"}});
  }, policy::admin);
}

}  // namespace bv::handlers
