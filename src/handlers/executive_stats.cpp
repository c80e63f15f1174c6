/*
 * Builds the log summary for a period of days that ends today: totals per tracked action, the
 * busiest users, a day-by-day series and a success rate. One statistics query, limited by start
 * date and tenant, feeds all of it, and the handler then sorts, caps and fills the lists.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "core/strings.hpp"
#include "db/log_queries.hpp"
#include "handlers/helpers.hpp"
#include "handlers/identity.hpp"

namespace bv::handlers {

namespace {

constexpr size_t kTopUsers = 8;

// Today's local date and the dates before it, as the log writes dates.
class Calendar {
 public:
  Calendar() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 mean March 2024. Kept as a day
    // count, so subtracting days crosses months and leap years correctly.
    today_ = std::chrono::sys_days(std::chrono::year_month_day(std::chrono::year(tm.tm_year + 1900),
                                                               std::chrono::month(unsigned(tm.tm_mon + 1)),
                                                               std::chrono::day(unsigned(tm.tm_mday))));
  }
  // 0 gives today; one day before 2024-03-01 gives "2024-02-29".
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
  // Absent or unreadable input keeps 30; 0 becomes 1 and 1000 becomes 365.
  int days = 30;
  if (auto n = parseInt(req.query("days"))) days = int(std::clamp<long long>(*n, 1, 365));
  // One calendar serves the whole request, so the start date and the series agree even if midnight
  // passes meanwhile.
  Calendar cal;
  // Today counts as one of the days, so 30 days reach 29 back.
  std::string since = cal.daysBefore(days - 1);
  std::string tenant = trim(req.query("tenant"));

  auto stats = db::logStats(Log.target(), since, tenant);
  if (!stats) return jsonError(stats.message(), 500);
  const auto& perUser = stats->perUser;
  const auto& perDate = stats->perDate;

  ordered_json actions = ordered_json::array();
  std::int64_t totalOps = 0, success = 0, failed = 0;
  // Labels and counts are paired by index, so stats->actions must follow the order of
  // kTrackedActions.
  for (size_t i = 0; i < std::size(db::kTrackedActions); ++i) {
    const auto& t = db::kTrackedActions[i];
    const auto& c = stats->actions[i];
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
  // Cut only after sorting, so the users with the most rows remain.
  if (users.size() > kTopUsers) users.resize(kTopUsers);
  ordered_json topUsers = ordered_json::array();
  for (auto& [name, total] : users) {
    ordered_json u;
    u["user"] = name;
    u["total"] = total;
    topUsers.push_back(std::move(u));
  }

  ordered_json daily = ordered_json::array();
  // Counts down to give the oldest day first: 3 days run 2, 1, 0. Days without rows get 0, so the
  // series has no gaps; the lookup needs perDate keys in the format of daysBefore.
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
  // Divides by success plus failed, not by total_ops: 40 and 10 give 0.8. With neither, the rate
  // is 1.0 and a division by zero is avoided.
  o["success_rate"] = success + failed == 0 ? 1.0 : double(success) / double(success + failed);
  return jsonOK(o);
}

}  // namespace bv::handlers
