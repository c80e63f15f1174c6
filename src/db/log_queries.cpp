#include "db/log_queries.hpp"

#include <sqlite3.h>

#include <memory>

#include "core/json.hpp"

namespace bv::db {

namespace {

constexpr const char* kLogColumns =
    "id, date, time, finish_date, finish_time, user, tenant, origin_tenant, destination_tenant, service, action, "
    "origin, destination, result, log_result";

std::optional<std::string> cellText(const Row& row, size_t i) {
  const auto& v = row.cols[i];
  if (row.isNull(i)) return std::nullopt;
  if (auto d = std::get_if<double>(&v)) {
    std::string s;
    jsonio::appendNumber(s, *d);
    return s;
  }
  return row.text(i);
}

LogEntry entryOf(const Row& row) {
  LogEntry e;
  e.id = row.cols[0];
  std::optional<std::string>* fields[] = {&e.date,   &e.time,        &e.finishDate, &e.finishTime, &e.user,
                                          &e.tenant, &e.originTenant, &e.destinationTenant, &e.service,
                                          &e.action, &e.origin,      &e.destination, &e.result,     &e.logResult};
  for (size_t i = 0; i < std::size(fields); ++i) *fields[i] = cellText(row, i + 1);
  return e;
}

std::vector<LogEntry> entriesOf(const Rows& rows) {
  std::vector<LogEntry> out;
  out.reserve(rows.rows.size());
  for (auto& row : rows.rows) out.push_back(entryOf(row));
  return out;
}

template <size_t N>
bool listed(const std::string& column, const char* const (&names)[N]) {
  for (const char* n : names)
    if (column == n) return true;
  return false;
}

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
  std::vector<Value> params;
  bool nothing = false;  // some filter matches no value at all
};

// "column LIKE %v%" on an indexed column becomes "column IN (the distinct
// values that are LIKE it)": the same rows, but counted through the index
// instead of reading every row. The distinct values are found by skipping
// through the index, one seek per value; a column with too many of them keeps
// the LIKE.
Conditions listConditions(Conn& c, const std::vector<LogFilter>& filters) {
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

// Text of a column; one call per column, as every call takes the connection's mutex.
std::string_view columnText(sqlite3_stmt* st, int i, bool* isNull = nullptr) {
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
  if (isNull) *isNull = p == nullptr;
  return p ? std::string_view(p) : std::string_view();
}

// Fixed ORDER BY texts; nothing from a request reaches the statement.
struct SortSQL {
  LogSortColumn column;
  const char* name;
  const char* ascending;
  const char* descending;
};
constexpr SortSQL kSortSQL[] = {
    {LogSortColumn::Id, "id", "id ASC", "id DESC"},
    {LogSortColumn::Date, "date", "date ASC, time ASC, id ASC", "date DESC, time DESC, id DESC"},
    {LogSortColumn::User, "user", "user COLLATE NOCASE ASC, id DESC", "user COLLATE NOCASE DESC, id DESC"},
    {LogSortColumn::Tenant, "tenant", "tenant COLLATE NOCASE ASC, id DESC", "tenant COLLATE NOCASE DESC, id DESC"},
    {LogSortColumn::Service, "service", "service COLLATE NOCASE ASC, id DESC",
     "service COLLATE NOCASE DESC, id DESC"},
    {LogSortColumn::Action, "action", "action COLLATE NOCASE ASC, id DESC", "action COLLATE NOCASE DESC, id DESC"},
    {LogSortColumn::Result, "result", "result COLLATE NOCASE ASC, id DESC", "result COLLATE NOCASE DESC, id DESC"},
};

std::string orderBy(LogOrder order) {
  for (const auto& s : kSortSQL)
    if (s.column == order.column) return std::string(" ORDER BY ") + (order.descending ? s.descending : s.ascending);
  return " ORDER BY id DESC";
}

}  // namespace

std::optional<LogSortColumn> logSortColumn(std::string_view name) {
  for (const auto& s : kSortSQL)
    if (name == s.name) return s.column;
  return std::nullopt;
}

Result<LogPage> listLog(Database& db, const std::vector<LogFilter>& filters, int page, int perPage, LogOrder order) {
  for (const auto& f : filters)
    if (!listed(f.column, kLogFilterColumns)) return err("no filter on column " + f.column);
  LogPage out;
  auto c = db.acquire();
  auto where = listConditions(c, filters);
  if (where.nothing) return out;
  const bool newestFirst = order.column == LogSortColumn::Id && order.descending;
  bool counted = false;
  if (auto r = c.query("SELECT COUNT(*) FROM log" + where.sql, where.params); r && !r->rows.empty()) {
    out.matching = r->rows[0].integer(0);
    counted = true;
  }

  std::int64_t offset = std::int64_t(page - 1) * perPage;
  auto pageParams = [&](std::vector<Value> p) {
    p.emplace_back(std::int64_t(perPage));
    p.emplace_back(offset);
    return p;
  };
  const std::string select = std::string("SELECT ") + kLogColumns + " FROM log";
  Result<Rows> r = Rows{};
  if (!newestFirst) {
    // Any other order reads every matching row anyway; the walk below only pays off newest first.
    r = c.query(select + where.sql + orderBy(order) + " LIMIT ? OFFSET ?", pageParams(where.params));
  } else if (filters.empty()) {
    r = c.query(select + " ORDER BY id DESC LIMIT ? OFFSET ?", pageParams({}));
  } else if (offset < out.matching || !counted) {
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
      if (!ids) return ids.error();
      std::string list;
      std::vector<Value> idParams;
      for (auto& row : ids->rows) {
        list += list.empty() ? "?" : ",?";
        idParams.push_back(row.cols[0]);
      }
      r = list.empty() ? Result<Rows>(Rows{})
                       : c.query(select + " WHERE id IN (" + list + ") ORDER BY id DESC", idParams);
    }
  }
  if (!r) return r.error();
  out.entries = entriesOf(*r);
  return out;
}

Result<std::optional<LogEntry>> findLogEntry(Database& db, const Value& id) {
  auto r = db.query(std::string("SELECT ") + kLogColumns + " FROM log WHERE id = ?", {id});
  if (!r) return r.error();
  if (r->rows.empty()) return std::optional<LogEntry>();
  return std::optional<LogEntry>(entryOf(r->rows[0]));
}

namespace {
// Every statement on the log waits at most this long, the wait for the connection included.
constexpr std::chrono::seconds kLogStatementLimit{5};

template <class Fn>
Result<std::int64_t> limited(Database& db, Fn fn) {
  auto deadline = std::chrono::steady_clock::now() + kLogStatementLimit;
  auto c = db.acquireUntil(deadline);
  if (!c) return err("context deadline exceeded");
  c->setDeadline(deadline);
  return fn(*c);
}
}  // namespace

Result<std::int64_t> updateLogEntry(Database& db, const Value& id,
                                    const std::vector<std::pair<std::string, Value>>& changes) {
  std::string set;
  std::vector<Value> params;
  for (const auto& [column, v] : changes) {
    if (!listed(column, kLogEditableColumns)) return err("column " + column + " cannot be edited");
    set += (set.empty() ? "" : ", ") + column + " = ?";
    params.push_back(v);
  }
  if (params.empty()) return std::int64_t(0);
  params.push_back(id);
  return limited(db, [&](Conn& c) { return c.run("UPDATE log SET " + set + " WHERE id = ?", params); });
}

Result<std::int64_t> deleteLogEntry(Database& db, const Value& id) {
  return limited(db, [&](Conn& c) { return c.run("DELETE FROM log WHERE id = ?", {id}); });
}

Result<LogStats> logStats(Database& db, const std::string& since, const std::string& tenant) {
  std::string cond = "date >= ? AND action IN (";
  std::vector<std::string> params{since};
  for (size_t i = 0; i < std::size(kTrackedActions); ++i) {
    cond += i ? ",?" : "?";
    params.emplace_back(kTrackedActions[i].action);
  }
  cond += ")";
  if (!tenant.empty()) {
    // "+" keeps the planner on the covering index; tenant alone would send it to log_tenant and the table.
    cond += " AND +tenant = ?";
    params.push_back(tenant);
  }

  // One pass over the covering index (action, date, result, user, tenant)
  // gives all three figures; three GROUP BY queries would read it three times.
  // The rows are read in place, without copying each into a Row.
  LogStats out;
  auto c = db.acquire();
  sqlite3_stmt* st = nullptr;
  std::string sql = "SELECT action, date, result, user FROM log WHERE " + cond;
  if (sqlite3_prepare_v2(c.handle(), sql.c_str(), int(sql.size()), &st, nullptr) != SQLITE_OK)
    return err(sqlite3_errmsg(c.handle()));
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(st, sqlite3_finalize);
  for (size_t i = 0; i < params.size(); ++i)
    sqlite3_bind_text(st, int(i + 1), params[i].data(), int(params[i].size()), SQLITE_TRANSIENT);
  // Rows arrive grouped by action and date, so the last counters are usually the next ones.
  std::string lastUser, lastDate;
  std::int64_t* userCount = nullptr;
  std::int64_t* dateCount = nullptr;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    bool noResult = false;
    std::string_view action = columnText(st, 0), date = columnText(st, 1), result = columnText(st, 2, &noResult),
                     user = columnText(st, 3);
    size_t a = 0;
    while (a < std::size(kTrackedActions) && action != kTrackedActions[a].action) ++a;
    if (a == std::size(kTrackedActions)) continue;
    auto& counts = out.actions[a];
    counts.total++;
    if (!noResult) {
      if (result == "Success")
        counts.success++;
      else if (result == "Failed")
        counts.failed++;
    }
    if (!userCount || user != lastUser) {
      lastUser.assign(user);
      auto it = out.perUser.find(user);
      if (it == out.perUser.end()) it = out.perUser.emplace(lastUser, 0).first;
      userCount = &it->second;
    }
    ++*userCount;
    if (!dateCount || date != lastDate) {
      lastDate.assign(date);
      auto it = out.perDate.find(date);
      if (it == out.perDate.end()) it = out.perDate.emplace(lastDate, 0).first;
      dateCount = &it->second;
    }
    ++*dateCount;
  }
  if (rc != SQLITE_DONE) return err(sqlite3_errmsg(c.handle()));
  return out;
}

}  // namespace bv::db
