#pragma once
// When a task is due: the three kinds of schedule and the local time texts
// the task file keeps. Nothing here reads the clock; callers pass "now".
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "scheduler/cron.hpp"

namespace bv::scheduler {

using TimePoint = std::chrono::system_clock::time_point;

struct Schedule {
  std::string type;        // "once", "interval", "cron"; empty is cron
  std::string expression;  // cron expression, interval seconds or once time
  nlohmann::json value;    // interval: how many units, when a number
  std::string unit;
  std::string runAt;
  std::string timezone;
};

// The server's zone: $TZ when it names a zone, else the system's, else UTC.
const date::time_zone* localZone();
// The zone of that name; null when there is none.
const date::time_zone* findZone(std::string_view name);
// The zone name names, or fallback when it is empty or unknown.
const date::time_zone* zoneOr(std::string_view name, const date::time_zone* fallback);

// "2024-05-31T14:03:09" in zone.
std::string formatTime(TimePoint t, const date::time_zone* zone);
// RFC 3339 with the zone's offset at that instant: "2024-05-31T14:03:09-03:00".
std::string formatWithOffset(Instant t, const date::time_zone* zone);
std::string zoneName(const date::time_zone* zone);
// The reverse of formatTime, strictly in that form; a skipped wall time is the instant the
// clocks jump, a repeated one its first occurrence.
std::optional<Instant> parseTime(std::string_view text, const date::time_zone* zone);
// A once-task's run time: RFC 3339 with its own offset, else year-month-day
// with "T" or a space and hours:minutes[:seconds] read in zone.
Result<Instant> parseRunAt(std::string_view text, const date::time_zone* zone);

// Whether a task with this schedule and last run (time form, local zone) is
// due at now; window is how far back (seconds) a cron activation still counts.
// local stands for the server's zone (localZone() when null).
bool ShouldRunNow(std::string_view lastRun, int windowSeconds, const Schedule& s, TimePoint now,
                  const date::time_zone* local = nullptr);

// The activations after `after` that ShouldRunNow would act on, in the
// schedule's zone; a parse error of the expression as the error.
Result<std::vector<Instant>> nextCronRuns(const Schedule& s, TimePoint after, int count,
                                          const date::time_zone* local = nullptr);

}  // namespace bv::scheduler
