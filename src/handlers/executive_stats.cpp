#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <unordered_map>

#include "core/strings.hpp"
#include "db/actionlog.hpp"
#include "handlers/helpers.hpp"
#include "handlers/identity.hpp"

namespace bv::handlers {

namespace {

constexpr size_t kTopUsers = 8;

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Text of a column; one call per column, as every call takes the connection's mutex.
std::string_view columnText(sqlite3_stmt* st, int i, bool* isNull = nullptr) {
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
  if (isNull) *isNull = p == nullptr;
  return p ? std::string_view(p) : std::string_view();
}

// Today's local date and the dates before it, as the log writes dates.
class Calendar {
 public:
  Calendar() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    today_ = std::chrono::sys_days(std::chrono::year_month_day(std::chrono::year(tm.tm_year + 1900),
                                                               std::chrono::month(unsigned(tm.tm_mon + 1)),
                                                               std::chrono::day(unsigned(tm.tm_mday))));
  }
  std::string daysBefore(int back) const {
    std::chrono::year_month_day d(today_ - std::chrono::days(back));
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
    return buf;
  }

 private:
  std::chrono::sys_days today_;
};

}  // namespace

Response LogsHandler::executiveStats(Request& req) {
  int days = 30;
  if (auto n = parseInt(req.query("days"))) days = int(std::clamp<long long>(*n, 1, 365));
  Calendar cal;
  std::string since = cal.daysBefore(days - 1);
  std::string tenant = trim(req.query("tenant"));

  std::string cond = "date >= ? AND action IN (";
  std::vector<db::Value> params{since};
  for (size_t i = 0; i < std::size(actionlog::kTrackedActions); ++i) {
    cond += i ? ",?" : "?";
    params.emplace_back(std::string(actionlog::kTrackedActions[i].action));
  }
  cond += ")";
  if (!tenant.empty()) {
    // "+" keeps the planner on the covering index; tenant alone would send it to log_tenant and the table.
    cond += " AND +tenant = ?";
    params.emplace_back(tenant);
  }

  // One pass over the covering index (action, date, result, user, tenant)
  // gives all three figures; three GROUP BY queries would read it three times.
  struct Counts {
    std::int64_t total = 0, success = 0, failed = 0;
  };
  Counts counts[std::size(actionlog::kTrackedActions)];
  std::unordered_map<std::string, std::int64_t, TextHash, std::equal_to<>> perUser, perDate;
  {
    auto c = Log.target().acquire();
    sqlite3_stmt* st = nullptr;
    std::string sql = "SELECT action, date, result, user FROM log WHERE " + cond;
    if (sqlite3_prepare_v2(c.handle(), sql.c_str(), int(sql.size()), &st, nullptr) != SQLITE_OK)
      return jsonError(sqlite3_errmsg(c.handle()), 500);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(st, sqlite3_finalize);
    for (size_t i = 0; i < params.size(); ++i) {
      const auto& p = std::get<std::string>(params[i]);
      sqlite3_bind_text(st, int(i + 1), p.data(), int(p.size()), SQLITE_TRANSIENT);
    }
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
      while (a < std::size(actionlog::kTrackedActions) && action != actionlog::kTrackedActions[a].action) ++a;
      if (a == std::size(actionlog::kTrackedActions)) continue;
      counts[a].total++;
      if (!noResult) {
        if (result == "Success")
          counts[a].success++;
        else if (result == "Failed")
          counts[a].failed++;
      }
      if (!userCount || user != lastUser) {
        lastUser.assign(user);
        auto it = perUser.find(user);
        if (it == perUser.end()) it = perUser.emplace(lastUser, 0).first;
        userCount = &it->second;
      }
      ++*userCount;
      if (!dateCount || date != lastDate) {
        lastDate.assign(date);
        auto it = perDate.find(date);
        if (it == perDate.end()) it = perDate.emplace(lastDate, 0).first;
        dateCount = &it->second;
      }
      ++*dateCount;
    }
    if (rc != SQLITE_DONE) return jsonError(sqlite3_errmsg(c.handle()), 500);
  }

  ordered_json actions = ordered_json::array();
  std::int64_t totalOps = 0, success = 0, failed = 0;
  for (size_t i = 0; i < std::size(actionlog::kTrackedActions); ++i) {
    const auto& t = actionlog::kTrackedActions[i];
    const Counts& c = counts[i];
    totalOps += c.total;
    success += c.success;
    failed += c.failed;
    ordered_json a;
    a["action"] = t.action;
    a["label"] = t.label;
    a["total"] = c.total;
    a["success"] = c.success;
    a["failed"] = c.failed;
    actions.push_back(std::move(a));
  }

  // Most rows first, then by name.
  std::vector<std::pair<std::string, std::int64_t>> users(perUser.begin(), perUser.end());
  std::sort(users.begin(), users.end(),
            [](auto& x, auto& y) { return x.second != y.second ? x.second > y.second : x.first < y.first; });
  if (users.size() > kTopUsers) users.resize(kTopUsers);
  ordered_json topUsers = ordered_json::array();
  for (auto& [name, total] : users) {
    ordered_json u;
    u["user"] = name;
    u["total"] = total;
    topUsers.push_back(std::move(u));
  }

  ordered_json daily = ordered_json::array();
  for (int back = days - 1; back >= 0; --back) {
    std::string d = cal.daysBefore(back);
    ordered_json e;
    e["date"] = d;
    auto it = perDate.find(d);
    e["total"] = it == perDate.end() ? 0 : it->second;
    daily.push_back(std::move(e));
  }

  ordered_json o;
  o["days"] = days;
  o["since"] = since;
  o["tenant"] = tenant;
  o["actions"] = std::move(actions);
  o["top_users"] = std::move(topUsers);
  o["daily"] = std::move(daily);
  o["total_ops"] = totalOps;
  o["success_rate"] = success + failed == 0 ? 1.0 : double(success) / double(success + failed);
  return jsonOK(o);
}

}  // namespace bv::handlers
