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

const char* kFilters[] = {"result",     "date",   "time",          "user",   "tenant",
                          "service",    "action", "origin_tenant", "origin", "destination_tenant",
                          "destination"};
const char* kUpdatable[] = {"date",    "time",   "finish_date", "finish_time", "user",   "tenant",
                            "service", "action", "origin",      "destination", "result", "log_result"};

// Newest rows a filtered page walks through before it asks the indexes.
constexpr std::int64_t kWalkWindow = 50000;
// Distinct values an indexed column may have for its filter to become a list.
constexpr int kDistinctBudget = 4096;

// Columns with an index that starts with them (see OpenLogDB).
bool indexed(const std::string& column) {
  return column == "user" || column == "tenant" || column == "action" || column == "result" || column == "date";
}

struct Conditions {
  std::string sql;  // " WHERE ..." or empty
  std::vector<db::Value> params;
  bool nothing = false;  // some filter matches no value at all
};

// "column LIKE %v%" on an indexed column becomes "column IN (the distinct
// values that are LIKE it)": the same rows, but counted through the index
// instead of reading every row. The distinct values are found by skipping
// through the index, one seek per value; a column with too many of them keeps
// the LIKE.
Conditions listConditions(db::Conn& c, const std::vector<std::pair<std::string, std::string>>& filters) {
  Conditions out;
  auto add = [&](const std::string& cond) { out.sql += (out.sql.empty() ? " WHERE " : " AND ") + cond; };
  for (const auto& [column, pattern] : filters) {
    if (indexed(column)) {
      auto r = c.query("WITH RECURSIVE d(v) AS (SELECT MIN(" + column + ") FROM log WHERE " + column +
                           " >= '' UNION ALL SELECT (SELECT MIN(" + column + ") FROM log WHERE " + column +
                           " > d.v) FROM d WHERE d.v IS NOT NULL LIMIT ?) SELECT v, v LIKE ? FROM d WHERE v IS NOT "
                           "NULL",
                       {std::int64_t(kDistinctBudget + 1), pattern});
      if (r && r->rows.size() <= size_t(kDistinctBudget)) {
        std::string list;
        for (auto& row : r->rows) {
          if (row.integer(1) != 1) continue;
          list += list.empty() ? "?" : ",?";
          out.params.push_back(row.cols[0]);
        }
        if (list.empty()) {
          out.nothing = true;
          return out;
        }
        add(column + " IN (" + list + ")");
        continue;
      }
    }
    add(column + " LIKE ?");
    out.params.emplace_back(pattern);
  }
  return out;
}

}  // namespace

void LogsHandler::Routes(policy::RouteGroup& g) {
  g.get("/logs", [this](Request& req) -> Response {
    int page = positiveOr(req.query("page"), 1);
    int perPage = positiveOr(req.query("per_page"), 18);
    std::vector<std::pair<std::string, std::string>> filters;
    for (const char* f : kFilters) {
      std::string v = req.query(f);
      if (!v.empty()) filters.emplace_back(f, "%" + v + "%");
    }
    auto answer = [&](std::int64_t count, ordered_json logs) {
      ordered_json o;
      o["page"] = page;
      o["perPage"] = perPage;
      o["totalPages"] = (count + perPage - 1) / perPage;
      o["logs"] = std::move(logs);
      return jsonOK(o);
    };

    auto c = Log.target().acquire();
    auto where = listConditions(c, filters);
    if (where.nothing) return answer(0, ordered_json::array());
    std::int64_t count = 0;
    bool counted = false;
    if (auto r = c.query("SELECT COUNT(*) FROM log" + where.sql, where.params); r && !r->rows.empty()) {
      count = r->rows[0].integer(0);
      counted = true;
    }

    std::int64_t offset = std::int64_t(page - 1) * perPage;
    auto pageParams = [&](std::vector<db::Value> p) {
      p.emplace_back(std::int64_t(perPage));
      p.emplace_back(offset);
      return p;
    };
    const std::string select = std::string("SELECT ") + kLogColumns + " FROM log";
    Result<db::Rows> r = db::Rows{};
    if (filters.empty()) {
      r = c.query(select + " ORDER BY id DESC LIMIT ? OFFSET ?", pageParams({}));
    } else if (offset < count || !counted) {
      // Matches among the newest rows are found by walking back from the
      // newest row, within a window so a match far back cannot make it read
      // the whole table. When the window does not fill the page, the ids
      // come from the indexes (sorted there) and the rows by id.
      std::int64_t newest = 0;
      if (auto m = c.query("SELECT MAX(id) FROM log"); m && !m->rows.empty()) newest = m->rows[0].integer(0);
      auto windowParams = where.params;
      windowParams.emplace_back(newest - kWalkWindow);
      r = c.query(select + " NOT INDEXED" + where.sql + " AND id > ? ORDER BY id DESC LIMIT ? OFFSET ?",
                  pageParams(windowParams));
      if (r && r->rows.size() < size_t(perPage)) {
        auto ids =
            c.query("SELECT id FROM log" + where.sql + " ORDER BY id DESC LIMIT ? OFFSET ?", pageParams(where.params));
        if (!ids) return jsonError(ids.message(), 500);
        std::string list;
        std::vector<db::Value> idParams;
        for (auto& row : ids->rows) {
          list += list.empty() ? "?" : ",?";
          idParams.push_back(row.cols[0]);
        }
        r = list.empty() ? Result<db::Rows>(db::Rows{})
                         : c.query(select + " WHERE id IN (" + list + ") ORDER BY id DESC", idParams);
      }
    }
    if (!r) return jsonError(r.message(), 500);
    ordered_json logs = ordered_json::array();
    for (auto& row : r->rows) logs.push_back(logRow(*r, row));
    return answer(count, std::move(logs));
  }, policy::signedIn);

  g.get("/logs/{log_id}", [this](Request& req) -> Response {
    auto r = Log.target().query(std::string("SELECT ") + kLogColumns + " FROM log WHERE id = ?",
                                {idValue(req.param("log_id"))});
    if (!r) return jsonError(r.message(), 500);
    if (r->rows.empty()) return jsonError("Log entry not found", 404);
    return jsonOK(logRow(*r, r->rows[0]));
  }, policy::signedIn);

  g.post("/logs", [this](Request& req) -> Response {
    auto body = decodeObject(req);
    if (!body) return jsonError("Invalid JSON", 400);
    auto id = actionlog::SaveLog(Log, &req, *body);
    if (!id) return jsonError(id.message(), 500);
    ordered_json o;
    o["message"] = "Log entry created successfully";
    o["id"] = *id;
    return jsonOK(o, 201);
  }, policy::signedIn);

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
    auto n = actionlog::withLimit(
        Log.target(), [&](db::Conn& c) { return c.run("UPDATE log SET " + set + " WHERE id = ?", params); });
    if (!n) return jsonError(n.message(), 500);
    if (*n == 0) return jsonError("Log entry not found", 404);
    return jsonOK(ordered_json{{"message", "Log entry updated successfully"}});
  }, policy::signedIn);

  g.del("/logs/{log_id}", [this](Request& req) -> Response {
    auto n = actionlog::withLimit(Log.target(), [&](db::Conn& c) {
      return c.run("DELETE FROM log WHERE id = ?", {idValue(req.param("log_id"))});
    });
    if (!n) return jsonError(n.message(), 500);
    if (*n == 0) return jsonError("Log entry not found", 404);
    return jsonOK(ordered_json{{"message", "Log entry deleted successfully"}});
  }, policy::admin);

  g.get("/executive-stats", [this](Request& req) { return executiveStats(req); }, policy::signedIn);
}

}  // namespace bv::handlers
