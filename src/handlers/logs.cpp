#include "auth/permissions.hpp"
#include "core/strings.hpp"
#include "db/actionlog.hpp"
#include "handlers/helpers.hpp"
#include "handlers/identity.hpp"

namespace bv::handlers {

namespace {

constexpr const char* kLogColumns =
    "id, date, time, finish_date, finish_time, user, tenant, origin_tenant, destination_tenant, service, action, "
    "origin, destination, result, log_result";

// id as a number, every other column as text (or null).
ordered_json logRow(const db::Rows& rows, const db::Row& row) {
  ordered_json o = ordered_json::object();
  for (size_t i = 0; i < rows.columns.size(); ++i) {
    const auto& v = row.cols[i];
    if (i == 0 || row.isNull(i)) {
      o[rows.columns[i]] = sqlToJSON(v);
    } else if (auto d = std::get_if<double>(&v)) {
      std::string s;
      bv::jsonio::appendNumber(s, *d);
      o[rows.columns[i]] = s;
    } else {
      o[rows.columns[i]] = row.text(i);
    }
  }
  return o;
}

db::Value idValue(const std::string& param) {
  if (auto n = parseInt(param)) return std::int64_t(*n);
  return param;
}

int positiveOr(const std::string& text, int fallback) {
  auto n = parseInt(text);
  if (!n || *n <= 0) return fallback;
  return *n > 1000000000 ? 1000000000 : int(*n);
}

const char* kFilters[] = {"result", "date",   "time",  "user",        "tenant",     "service",
                          "action", "origin_tenant", "origin", "destination_tenant", "destination"};
const char* kUpdatable[] = {"date",   "time",   "finish_date", "finish_time", "user",   "tenant",
                            "service", "action", "origin",      "destination", "result", "log_result"};

}  // namespace

void LogsHandler::Routes(http::Router::Group& g) {
  g.get("/logs", [this](Request& req) -> Response {
    int page = positiveOr(req.query("page"), 1);
    int perPage = positiveOr(req.query("per_page"), 18);
    std::string where;
    std::vector<db::Value> params;
    for (const char* f : kFilters) {
      std::string v = req.query(f);
      if (v.empty()) continue;
      where += (where.empty() ? " WHERE " : " AND ") + std::string(f) + " LIKE ?";
      params.emplace_back("%" + v + "%");
    }
    db::Database& db = Log.target();
    std::int64_t count = 0;
    if (auto c = db.query("SELECT COUNT(*) FROM log" + where, params); c && !c->rows.empty())
      count = c->rows[0].integer(0);
    auto pageParams = params;
    pageParams.emplace_back(std::int64_t(perPage));
    pageParams.emplace_back(std::int64_t(page - 1) * perPage);
    auto r = db.query(std::string("SELECT ") + kLogColumns + " FROM log" + where +
                          " ORDER BY id DESC LIMIT ? OFFSET ?",
                      pageParams);
    if (!r) return jsonError(r.message(), 500);
    ordered_json logs = ordered_json::array();
    for (auto& row : r->rows) logs.push_back(logRow(*r, row));
    ordered_json o;
    o["page"] = page;
    o["perPage"] = perPage;
    o["totalPages"] = (count + perPage - 1) / perPage;
    o["logs"] = std::move(logs);
    return jsonOK(o);
  });

  g.get("/logs/{log_id}", [this](Request& req) -> Response {
    auto r = Log.target().query(std::string("SELECT ") + kLogColumns + " FROM log WHERE id = ?",
                                {idValue(req.param("log_id"))});
    if (!r) return jsonError(r.message(), 500);
    if (r->rows.empty()) return jsonError("Log entry not found", 404);
    return jsonOK(logRow(*r, r->rows[0]));
  });

  g.post("/logs", [this](Request& req) -> Response {
    auto body = decodeObject(req);
    if (!body) return jsonError("Invalid JSON", 400);
    auto id = actionlog::SaveLog(Log, &req, *body);
    if (!id) return jsonError(id.message(), 500);
    ordered_json o;
    o["message"] = "Log entry created successfully";
    o["id"] = *id;
    return jsonOK(o, 201);
  });

  g.put("/logs/{log_id}", [this](Request& req) -> Response {
    auto body = decodeObject(req);
    if (!body) return jsonError("Invalid JSON", 400);
    std::string set;
    std::vector<db::Value> params;
    for (const char* k : kUpdatable) {
      auto it = body->find(k);
      if (it == body->end()) continue;
      auto v = actionlog::sqlValue(*it);
      if (!v) return jsonError(std::string(k) + ": " + v.message(), 500);
      set += (set.empty() ? "" : ", ") + std::string(k) + " = ?";
      params.push_back(std::move(*v));
    }
    if (params.empty()) return jsonError("No valid fields provided for update", 400);
    params.push_back(idValue(req.param("log_id")));
    auto n = actionlog::withLimit(Log.target(), [&](db::Conn& c) { return c.run("UPDATE log SET " + set + " WHERE id = ?", params); });
    if (!n) return jsonError(n.message(), 500);
    if (*n == 0) return jsonError("Log entry not found", 404);
    return jsonOK(ordered_json{{"message", "Log entry updated successfully"}});
  });

  g.del("/logs/{log_id}", [this](Request& req) -> Response {
    if (auto denied = auth::requireAdmin(Access, req)) return *denied;
    auto n = actionlog::withLimit(Log.target(), [&](db::Conn& c) {
      return c.run("DELETE FROM log WHERE id = ?", {idValue(req.param("log_id"))});
    });
    if (!n) return jsonError(n.message(), 500);
    if (*n == 0) return jsonError("Log entry not found", 404);
    return jsonOK(ordered_json{{"message", "Log entry deleted successfully"}});
  });

  g.get("/executive-stats", [this](Request& req) { return executiveStats(req); });
}

}  // namespace bv::handlers
