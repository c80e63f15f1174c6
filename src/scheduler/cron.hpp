#pragma once
// Five-field cron expressions (minute hour day-of-month month day-of-week)
// and their activations in a time zone.
#include <bitset>
#include <chrono>
#include <optional>
#include <string_view>

#include "core/result.hpp"

// Only this library compiles against the zone library, with its build
// settings; users see the zone as an opaque pointer.
namespace date {
class time_zone;
}

namespace bv::scheduler {

using Instant = std::chrono::sys_seconds;

struct CronFields {
  std::bitset<60> minutes;
  std::bitset<24> hours;
  std::bitset<32> days;     // 1..31
  std::bitset<13> months;   // 1..12
  std::bitset<7> weekdays;  // 0 = Sunday
  // Only a literal "*" leaves a day field unrestricted; when both day fields
  // are restricted a day matching either one matches.
  bool anyDay = true;
  bool anyWeekday = true;
};

// Ranges, lists, steps ("*/15", "1-30/5", "5/10") and names (JAN..DEC,
// SUN..SAT, any case); 7 is Sunday too. No seconds field, no "@" forms.
Result<CronFields> parseCron(std::string_view expression);

// The first activation strictly after `after`, the expression read as wall
// time in zone; nullopt when there is none up to `notAfter` (or within eight
// years). A wall minute the clocks skip that day fires at the instant they
// jump; a wall minute that happens twice fires at its first occurrence only.
std::optional<Instant> nextActivation(const CronFields& fields, const date::time_zone* zone, Instant after,
                                      std::optional<Instant> notAfter = std::nullopt);

}  // namespace bv::scheduler
