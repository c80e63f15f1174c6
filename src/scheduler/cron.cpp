/*
 * Turns a five-field expression into one bitset per field, then walks a calendar for the next
 * minute whose wall time has its bits set. parseCron splits on whitespace and hands each part,
 * with its row of kFields, to field, which reads numbers and names through value. nextActivation
 * goes by day, hour and minute, asks dayMatches about the day, and lets wallToInstant settle times
 * that a clock change skips or repeats. Nothing is kept between calls.
 */
#include "scheduler/cron.hpp"

#include <date/tz.h>

#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "scheduler/wall_time.hpp"

namespace bv::scheduler {

namespace {

// lo and hi are inclusive. A null names means the field takes digits only.
struct FieldDef {
  const char* what;
  int lo, hi;
  const std::array<const char*, 12>* names;  // names[i] is value i + nameBase
  int nameBase;
};

constexpr std::array<const char*, 12> kMonthNames = {"jan", "feb", "mar", "apr", "may", "jun",
                                                     "jul", "aug", "sep", "oct", "nov", "dec"};
// The blanks pad the list to the twelve entries FieldDef expects; value skips them.
constexpr std::array<const char*, 12> kDayNames = {"sun", "mon", "tue", "wed", "thu", "fri", "sat", "", "", "", "", ""};

// Same order as the fields in the text, since parseCron pairs part k with row k.
const FieldDef kFields[5] = {
    {"minute", 0, 59, nullptr, 0},     {"hour", 0, 23, nullptr, 0},          {"day of month", 1, 31, nullptr, 0},
    {"month", 1, 12, &kMonthNames, 1}, {"day of week", 0, 7, &kDayNames, 0},
};

// Keeps empty pieces: "1,,2" gives "1", "" and "2", so a stray comma reaches value and is refused
// there instead of being dropped.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    out.push_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) return out;
    start = p + 1;
  }
}

Result<int> value(std::string_view s, const FieldDef& f) {
  if (s.empty()) return err(std::string("empty value in ") + f.what);
  // A text that starts with a letter must equal a whole name: "mon" is 1, "monday" is an error.
  if (f.names && std::isalpha(static_cast<unsigned char>(s[0]))) {
    std::string lower;
    for (char c : s) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (size_t i = 0; i < f.names->size(); ++i)
      if (*(*f.names)[i] && lower == (*f.names)[i]) return static_cast<int>(i) + f.nameBase;
    return err("unknown name \"" + std::string(s) + "\" in " + f.what);
  }
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return err("invalid value \"" + std::string(s) + "\" in " + f.what);
    v = v * 10 + (c - '0');
    // Stops before a long run of digits can overflow int; a number above 1000 fails the range
    // check below in any field.
    if (v > 1000) break;
  }
  if (v < f.lo || v > f.hi)
    return err(std::string(f.what) + " value " + std::string(s) + " out of range " + std::to_string(f.lo) + "-" +
               std::to_string(f.hi));
  return v;
}

// The values of one field as bits; a field of day-of-week sets bit 7 for 7.
Result<std::bitset<64>> field(std::string_view text, const FieldDef& f) {
  std::bitset<64> bits;
  for (std::string_view item : split(text, ',')) {
    std::string_view base = item;
    int step = 1;
    bool stepped = false;
    if (size_t slash = item.find('/'); slash != std::string_view::npos) {
      base = item.substr(0, slash);
      std::string_view st = item.substr(slash + 1);
      // Four digits keep the step at 9999 or less, so it cannot overflow.
      if (st.empty() || st.size() > 4) return err(std::string("invalid step in ") + f.what);
      step = 0;
      for (char c : st) {
        if (c < '0' || c > '9') return err(std::string("invalid step in ") + f.what);
        step = step * 10 + (c - '0');
      }
      if (step < 1) return err(std::string("invalid step in ") + f.what);
      stepped = true;
    }
    int lo, hi;
    if (base == "*") {
      lo = f.lo;
      hi = f.hi;
    } else if (size_t dash = base.find('-'); dash != std::string_view::npos) {
      auto a = value(base.substr(0, dash), f);
      if (!a) return a.error();
      auto b = value(base.substr(dash + 1), f);
      if (!b) return b.error();
      // Ranges do not wrap: "sat-sun" is 6 to 0 and is refused, while "sat-7" covers both days.
      if (*a > *b) return err("range " + std::string(base) + " runs backwards in " + f.what);
      lo = *a;
      hi = *b;
    } else {
      auto a = value(base, f);
      if (!a) return a.error();
      lo = *a;
      // With a step, a lone value runs to the end of the field: "5/10" in minutes gives 5, 15, 25,
      // 35, 45 and 55.
      hi = stepped ? f.hi : *a;
    }
    for (int v = lo; v <= hi; v += step) bits.set(v);
  }
  return bits;
}

}  // namespace

Result<CronFields> parseCron(std::string_view expression) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < expression.size()) {
    while (i < expression.size() && std::isspace(static_cast<unsigned char>(expression[i]))) ++i;
    size_t start = i;
    while (i < expression.size() && !std::isspace(static_cast<unsigned char>(expression[i]))) ++i;
    if (i > start) parts.push_back(expression.substr(start, i - start));
  }
  if (parts.size() != 5)
    return err("expected 5 fields (minute hour day-of-month month day-of-week), found " + std::to_string(parts.size()));
  std::bitset<64> bits[5];
  for (int k = 0; k < 5; ++k) {
    auto b = field(parts[k], kFields[k]);
    if (!b) return b.error();
    bits[k] = *b;
  }
  CronFields fields;
  // Bit numbers stay equal to the values, so bit 0 of days and months remains clear and a full
  // days field counts 31.
  for (int v = 0; v < 60; ++v) fields.minutes[v] = bits[0][v];
  for (int v = 0; v < 24; ++v) fields.hours[v] = bits[1][v];
  for (int v = 1; v <= 31; ++v) fields.days[v] = bits[2][v];
  for (int v = 1; v <= 12; ++v) fields.months[v] = bits[3][v];
  for (int v = 0; v < 7; ++v) fields.weekdays[v] = bits[4][v];
  // Folds 7 into 0: "5-7" ends up as bits 5, 6 and 0.
  if (bits[4][7]) fields.weekdays[0] = true;
  // A day field that lists every value means the same as "*".
  fields.anyDay = fields.days.count() == 31;
  // Must follow the fold above, which is what makes "1-7" a full week.
  fields.anyWeekday = fields.weekdays.all();
  return fields;
}

Instant wallToInstant(const date::time_zone* zone, date::local_seconds wall) {
  auto info = zone->get_info(wall);
  // In a gap first.end is the instant of the jump: 02:30, skipped by a move from 02:00 to 03:00,
  // becomes that instant.
  if (info.result == date::local_info::nonexistent) return info.first.end;
  // For a repeated time first is the earlier of the two offsets. Wall 10:00 at -03:00 gives 13:00
  // UTC.
  return Instant{wall.time_since_epoch()} - info.first.offset;
}

namespace {

// "0 0 13 * 5" matches each 13th and also each Friday, as both day fields are restricted. The
// month has to match in either case.
bool dayMatches(const CronFields& s, date::local_days d) {
  date::year_month_day ymd{d};
  if (!s.months[static_cast<unsigned>(ymd.month())]) return false;
  bool dom = s.days[static_cast<unsigned>(ymd.day())];
  bool dow = s.weekdays[date::weekday{d}.c_encoding()];
  if (s.anyDay && s.anyWeekday) return true;
  if (s.anyDay) return dow;
  if (s.anyWeekday) return dom;
  return dom || dow;
}

}  // namespace

std::optional<Instant> nextActivation(const CronFields& fields, const date::time_zone* zone, Instant after,
                                      std::optional<Instant> notAfter) {
  using namespace std::chrono;
  // Starts at the minute that holds after, which may still be a candidate; the exact cut is made
  // on instants further down.
  const auto startWall = floor<minutes>(zone->to_local(after));
  const auto firstDay = floor<date::days>(startWall);
  // Long enough for Feb 29, which can be eight years apart (2096, 2104).
  auto lastDay = firstDay + date::days{366 * 8 + 2};
  if (notAfter) lastDay = std::min(lastDay, floor<date::days>(zone->to_local(*notAfter)));
  for (auto d = firstDay; d <= lastDay; d += date::days{1}) {
    if (!dayMatches(fields, d)) continue;
    for (int h = 0; h < 24; ++h) {
      if (!fields.hours[h]) continue;
      for (int m = 0; m < 60; ++m) {
        if (!fields.minutes[m]) continue;
        auto wall = d + hours{h} + minutes{m};
        if (wall < startWall) continue;
        Instant at = wallToInstant(zone, wall);
        // Drops the minute of after itself and, in the second pass of a repeated hour, minutes
        // whose first occurrence has gone by.
        if (at <= after) continue;
        // A later wall time never maps to an earlier instant, so the first one past the bound ends
        // the search.
        if (notAfter && at > *notAfter) return std::nullopt;
        return at;
      }
    }
  }
  // Reached when no day in the span matches, as with "0 0 30 2 *", or when the last day has no
  // candidate left.
  return std::nullopt;
}

}  // namespace bv::scheduler
