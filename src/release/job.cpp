/*
 * Builds the timestamps, alert messages and action-log stamps of release jobs; nothing is kept
 * between calls, and a row gets its start time from logFields and its end time from finishLogRow.
 */
#include "release/job.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "core/logger.hpp"

namespace bv::release {

std::string rfc3339Local() { return rfc3339Local(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now())); }

std::string rfc3339Local(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  long off = tm.tm_gmtoff;
  if (off == 0) return std::string(buf) + "Z";
  char zone[24];
  // The sign comes from the offset and both numbers from its absolute value: -12600 gives '-',
  // 12600 / 3600 = 3 and 1800 / 60 = 30, so the text ends in -03:30.
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", off < 0 ? '-' : '+', std::labs(off) / 3600,
                (std::labs(off) % 3600) / 60);
  return std::string(buf) + zone;
}

nlohmann::json alertMessage(const std::string& text) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  return {{"channel", "alert"}, {"id", std::to_string(ns.count())}, {"timestamp", rfc3339Local()}, {"content", text}};
}

void sendAlert(const JobContext& c, const std::string& text) {
  if (c.send) c.send(alertMessage(text));
}

void finishLogRow(const JobContext& c, std::int64_t logId, bool ok, const std::string& text) {
  if (logId <= 0) return;
  auto st = actionlog::now();
  // The function returns nothing, so a failed update is logged here and the job's own result
  // stands.
  if (auto s = actionlog::SaveLogFinish(c.log, logId,
                                        {{"finish_date", st.date}, {"finish_time", st.time}, {"log_result", text}}, ok);
      !s)
    logger::error("action log: finishing a row failed", {{"id", logId}, {"err", s.message()}});
}

actionlog::Fields logFields(actionlog::Fields f) {
  auto s = actionlog::now();
  f["date"] = s.date;
  f["time"] = s.time;
  return f;
}

}  // namespace bv::release
