/*
 * Exposes the action log over HTTP: a filtered, sorted and paged list, and reading, adding,
 * changing and deleting single entries. Each route turns request text into typed values, calls a
 * database function with Log.target() and shapes the result with logJSON or a short message. Bad
 * input is answered 400, a missing entry 404 and a database failure 500.
 */
#include "auth/permissions.hpp"
#include "auth/tokens.hpp"
#include "core/strings.hpp"
#include "db/actionlog.hpp"
#include "db/log_queries.hpp"
#include "handlers/helpers.hpp"
#include "handlers/identity.hpp"

namespace bv::handlers {

namespace {

// id as stored, every other column as text (or null).
ordered_json logJSON(const db::LogEntry& e) {
  // ordered_json keeps the order of insertion, so the order of the put calls below is the order of
  // the keys in the answer.
  ordered_json o = ordered_json::object();
  o["id"] = sqlToJSON(e.id);
  // An absent value is written as null and not left out, so every entry has the same keys.
  auto put = [&](const char* k, const std::optional<std::string>& v) {
    if (v)
      o[k] = *v;
    else
      o[k] = nullptr;
  };
  put("date", e.date);
  put("time", e.time);
  put("finish_date", e.finishDate);
  put("finish_time", e.finishTime);
  put("user", e.user);
  put("tenant", e.tenant);
  put("origin_tenant", e.originTenant);
  put("destination_tenant", e.destinationTenant);
  put("service", e.service);
  put("action", e.action);
  put("origin", e.origin);
  put("destination", e.destination);
  put("result", e.result);
  put("log_result", e.logResult);
  return o;
}

db::Value idValue(const std::string& param) {
  // An id that parses as a number is bound as an integer, anything else as text: 42 becomes the
  // integer 42, while a42 stays a string.
  if (auto n = parseInt(param)) return std::int64_t(*n);
  return param;
}

int positiveOr(const std::string& text, int fallback) {
  auto n = parseInt(text);
  // Empty, unreadable, zero and negative text all give the fallback, so per_page is at least 1 and
  // can be divided by.
  if (!n || *n <= 0) return fallback;
  // The cap of 1,000,000,000 fits in an int, so the narrowing loses nothing.
  return *n > 1000000000 ? 1000000000 : int(*n);
}

}  // namespace

void LogsHandler::Routes(policy::RouteGroup& g) {
  g.get("/logs", [this](Request& req) -> Response {
    int page = positiveOr(req.query("page"), 1);
    int perPage = positiveOr(req.query("per_page"), 18);
    std::vector<db::LogFilter> filters;
    for (const char* f : db::kLogFilterColumns) {
      std::string v = req.query(f);
      // The percent signs make it a match anywhere in the column: ann becomes %ann%. Empty
      // parameters add no filter.
      if (!v.empty()) filters.push_back({f, "%" + v + "%"});
    }
    // Optional ordering: an allow-listed column and a direction; without them the newest row comes first.
    db::LogOrder order;
    const std::string sort = req.query("sort"), dir = req.query("order");
    if (!sort.empty()) {
      auto column = db::logSortColumn(sort);
      if (!column) return jsonError("invalid sort column", 400);
      // A chosen column starts ascending. This assignment replaces the whole order, so the
      // direction has to be read after it.
      order = {*column, false};
    }
    // The direction is also accepted without a sort column. The comparison is exact, so DESC in
    // capitals is a 400.
    if (dir == "asc" || dir == "desc")
      order.descending = dir == "desc";
    else if (!dir.empty())
      return jsonError("invalid sort order", 400);
    auto answer = [&](std::int64_t count, ordered_json logs) {
      ordered_json o;
      o["page"] = page;
      o["perPage"] = perPage;
      // Rounds up: 37 rows at 18 a page give (37 + 17) / 18 = 3, and no rows give 0 pages.
      o["totalPages"] = (count + perPage - 1) / perPage;
      o["logs"] = std::move(logs);
      return jsonOK(o);
    };

    auto found = db::listLog(Log.target(), filters, page, perPage, order);
    if (!found) return jsonError(found.message(), 500);
    ordered_json logs = ordered_json::array();
    for (const auto& e : found->entries) logs.push_back(logJSON(e));
    // matching is the count behind totalPages, not the number of entries on this page.
    return answer(found->matching, std::move(logs));
  }, policy::signedIn);

  g.get("/logs/{log_id}", [this](Request& req) -> Response {
    auto e = db::findLogEntry(Log.target(), idValue(req.param("log_id")));
    if (!e) return jsonError(e.message(), 500);
    // The result has two levels: the outer one fails on a database error, the inner one is empty
    // when no row has the id.
    if (!*e) return jsonError("Log entry not found", 404);
    return jsonOK(logJSON(**e));
  }, policy::signedIn);

  g.post("/logs", [this](Request& req) -> Response {
    auto body = decodeObject(req);
    if (!body) return jsonError("Invalid JSON", 400);
    auto id = actionlog::SaveLog(Log, auth::CurrentUser(req), *body);
    if (!id) return jsonError(id.message(), 500);
    ordered_json o;
    o["message"] = "Log entry created successfully";
    o["id"] = *id;
    return jsonOK(o, 201);
  }, policy::signedIn);

  g.put("/logs/{log_id}", [this](Request& req) -> Response {
    auto body = decodeObject(req);
    if (!body) return jsonError("Invalid JSON", 400);
    std::vector<std::pair<std::string, db::Value>> changes;
    // Loops over the editable columns and not over the body, so column names come from the fixed
    // list and unknown keys are ignored.
    for (const char* k : db::kLogEditableColumns) {
      auto it = body->find(k);
      if (it == body->end()) continue;
      auto v = actionlog::sqlValue(*it);
      // One value that cannot be converted ends the request before the update runs, so no part of
      // the change is written.
      if (!v) return jsonError(std::string(k) + ": " + v.message(), 500);
      changes.emplace_back(k, std::move(*v));
    }
    if (changes.empty()) return jsonError("No valid fields provided for update", 400);
    auto n = db::updateLogEntry(Log.target(), idValue(req.param("log_id")), changes);
    if (!n) return jsonError(n.message(), 500);
    if (*n == 0) return jsonError("Log entry not found", 404);
    return jsonOK(ordered_json{{"message", "Log entry updated successfully"}});
  }, policy::signedIn);

  g.del("/logs/{log_id}", [this](Request& req) -> Response {
    auto n = db::deleteLogEntry(Log.target(), idValue(req.param("log_id")));
    if (!n) return jsonError(n.message(), 500);
    // The affected row count tells a missing entry from a deleted one, so deleting the same id
    // again gives a 404.
    if (*n == 0) return jsonError("Log entry not found", 404);
    return jsonOK(ordered_json{{"message", "Log entry deleted successfully"}});
  }, policy::admin);

  g.get("/executive-stats", [this](Request& req) { return executiveStats(req); }, policy::signedIn);
}

}  // namespace bv::handlers
