#include <ctime>
#include <map>

#include "core/strings.hpp"
#include "db/actionlog.hpp"
#include "handlers/helpers.hpp"
#include "handlers/identity.hpp"

namespace bv::handlers {

namespace {

// Local date `back` days before today, as the log writes dates.
std::string localDateBefore(int back) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  tm.tm_hour = 12;  // midday keeps daylight-saving shifts from changing the day
  tm.tm_min = tm.tm_sec = 0;
  tm.tm_mday -= back;
  tm.tm_isdst = -1;
  std::time_t shifted = std::mktime(&tm);
  localtime_r(&shifted, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

}  // namespace

Response LogsHandler::executiveStats(Request& req) {
  int days = 30;
  if (auto n = parseInt(req.query("days"))) days = int(std::clamp<long long>(*n, 1, 365));
  std::string since = localDateBefore(days - 1);
  std::string tenant = trim(req.query("tenant"));

  std::string cond = "date >= ? AND action IN (";
  std::vector<db::Value> params{since};
  for (size_t i = 0; i < std::size(actionlog::kTrackedActions); ++i) {
    cond += i ? ",?" : "?";
    params.emplace_back(std::string(actionlog::kTrackedActions[i].action));
  }
  cond += ")";
  if (!tenant.empty()) {
    cond += " AND tenant = ?";
    params.emplace_back(tenant);
  }

  db::Database& db = Log.target();
  auto byAction = db.query("SELECT action, result, COUNT(*) FROM log WHERE " + cond + " GROUP BY action, result", params);
  if (!byAction) return jsonError(byAction.message(), 500);
  auto byUser = db.query("SELECT user, COUNT(*) AS total FROM log WHERE " + cond +
                             " GROUP BY user ORDER BY total DESC, user ASC LIMIT 8",
                         params);
  if (!byUser) return jsonError(byUser.message(), 500);
  auto byDate = db.query("SELECT date, COUNT(*) FROM log WHERE " + cond + " GROUP BY date", params);
  if (!byDate) return jsonError(byDate.message(), 500);

  struct Counts {
    std::int64_t total = 0, success = 0, failed = 0;
  };
  std::map<std::string, Counts> counts;
  for (auto& row : byAction->rows) {
    auto& c = counts[row.text(0)];
    std::int64_t n = row.integer(2);
    c.total += n;
    if (!row.isNull(1) && row.text(1) == "Success") c.success += n;
    if (!row.isNull(1) && row.text(1) == "Failed") c.failed += n;
  }
  ordered_json actions = ordered_json::array();
  std::int64_t totalOps = 0, success = 0, failed = 0;
  for (const auto& t : actionlog::kTrackedActions) {
    Counts c = counts[t.action];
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

  ordered_json topUsers = ordered_json::array();
  for (auto& row : byUser->rows) {
    ordered_json u;
    u["user"] = row.text(0);
    u["total"] = row.integer(1);
    topUsers.push_back(std::move(u));
  }

  std::map<std::string, std::int64_t> perDate;
  for (auto& row : byDate->rows) perDate[row.text(0)] = row.integer(1);
  ordered_json daily = ordered_json::array();
  for (int back = days - 1; back >= 0; --back) {
    std::string d = localDateBefore(back);
    ordered_json e;
    e["date"] = d;
    e["total"] = perDate.count(d) ? perDate[d] : 0;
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
