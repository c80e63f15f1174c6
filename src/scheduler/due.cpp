/*
 * Decides from a schedule, a last-run text and the caller's time whether a task should start, and
 * converts between instants and local time texts. ShouldRunNow branches on the type: an interval
 * measures elapsed time, a once time must fall in the current minute, and a cron expression is
 * searched for an activation in the window. Date texts are read by wall; rfc3339 then applies the
 * offset written in the text, while the other readers resolve the result in a zone through
 * wallToInstant. Zone names given by callers go through tryZone, which turns the library's
 * exception into null.
 */
#include "scheduler/due.hpp"

#include <date/tz.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/json.hpp"
#include "scheduler/wall_time.hpp"

namespace bv::scheduler {

namespace {

using namespace std::chrono;

const date::time_zone* tryZone(std::string_view name) {
  if (name.empty()) return nullptr;
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Reads exactly n digits at s[pos].
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  // Tested before any read, so callers may ask for positions past the end of a short text.
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// t has no zone yet: the caller resolves it in one or applies an offset.
struct Wall {
  date::local_seconds t;
  size_t end;  // index after what was read
};

// "YYYY-MM-DD<sep>HH:MM[:SS]" at the start of s.
std::optional<Wall> wall(std::string_view s, char sep, bool secondsRequired) {
  int y, mo, d, h, mi, sec = 0;
  // The size test stands before the direct reads of s[4] to s[13], so none runs past the end; 16
  // is the length of "2024-05-31T14:03".
  if (!digits(s, 0, 4, y) || s.size() < 16 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || s[10] != sep || !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi))
    return std::nullopt;
  size_t end = 16;
  if (s.size() > 16 && s[16] == ':') {
    if (!digits(s, 17, 2, sec)) return std::nullopt;
    end = 19;
  } else if (secondsRequired) {
    return std::nullopt;
  }
  date::year_month_day ymd{date::year{y}, date::month(static_cast<unsigned>(mo)), date::day(static_cast<unsigned>(d))};
  // ok() refuses dates such as 30 February. A leap second written as 60 is refused too.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  return Wall{date::local_days{ymd} + hours{h} + minutes{mi} + seconds{sec}, end};
}

// A fraction must have digits but is then dropped. "Z" or an offset is required, so a text without
// one is left to the local forms in parseRunAt.
std::optional<Instant> rfc3339(std::string_view s) {
  auto w = wall(s, 'T', true);
  if (!w) return std::nullopt;
  size_t i = w->end;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return std::nullopt;
  }
  if (i >= s.size()) return std::nullopt;
  Instant utc{w->t.time_since_epoch()};
  if (s[i] == 'Z' && i + 1 == s.size()) return utc;
  int oh, om;
  if ((s[i] != '+' && s[i] != '-') || i + 6 != s.size() || !digits(s, i + 1, 2, oh) || s[i + 3] != ':' ||
      !digits(s, i + 4, 2, om) || oh > 23 || om > 59)
    return std::nullopt;
  auto offset = hours{oh} + minutes{om};
  // A local time behind UTC needs the offset added: 14:00:00-03:00 becomes 17:00:00 UTC.
  return s[i] == '+' ? utc - offset : utc + offset;
}

}  // namespace

const date::time_zone* localZone() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string_view name = tz;
    // TZ may be written with a leading colon, which is not part of the zone's name.
    if (name.front() == ':') name.remove_prefix(1);
    // A TZ that is a rule and not a zone name, such as "<-03>3", falls through to the system's
    // zone.
    if (auto z = tryZone(name)) return z;
  }
  try {
    return date::current_zone();
  } catch (const std::exception&) {
    return date::locate_zone("UTC");
  }
}

const date::time_zone* findZone(std::string_view name) { return tryZone(name); }

const date::time_zone* zoneOr(std::string_view name, const date::time_zone* fallback) {
  auto z = tryZone(name);
  return z ? z : fallback;
}

std::string formatTime(TimePoint t, const date::time_zone* zone) {
  // Rounds down, so the text is never later than t. It carries no offset: two instants in a
  // repeated hour can give the same text, and parseTime reads it back as the earlier one.
  auto local = floor<seconds>(zone->to_local(floor<seconds>(t)));
  auto day = floor<date::days>(local);
  date::year_month_day ymd{day};
  date::hh_mm_ss<seconds> hms{local - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

std::string formatWithOffset(Instant t, const date::time_zone* zone) {
  auto info = zone->get_info(t);
  std::string out = formatTime(t, zone);
  auto off = duration_cast<minutes>(info.offset).count();
  // Any zone at offset zero at that instant gets "Z", not only UTC.
  if (off == 0) return out + "Z";
  char buf[8];
  // The sign comes from the whole offset and the digits from its absolute value: -210 minutes
  // prints as "-03:30".
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", off < 0 ? '-' : '+', static_cast<int>(std::abs(off) / 60),
                static_cast<int>(std::abs(off) % 60));
  return out + buf;
}

std::string zoneName(const date::time_zone* zone) { return std::string(zone->name()); }

std::optional<Instant> parseTime(std::string_view text, const date::time_zone* zone) {
  auto w = wall(text, 'T', true);
  // Text left over after the seconds, such as an offset or a fraction, makes the whole text
  // invalid.
  if (!w || w->end != text.size()) return std::nullopt;
  return wallToInstant(zone, w->t);
}

Result<Instant> parseRunAt(std::string_view text, const date::time_zone* zone) {
  text = trim(text);
  if (text.empty()) return err("empty time");
  // Tried first because an offset in the text overrides zone.
  if (auto t = rfc3339(text)) return *t;
  for (char sep : {'T', ' '}) {
    if (auto w = wall(text, sep, false); w && w->end == text.size()) return wallToInstant(zone, w->t);
  }
  return err("invalid time format");
}

bool ShouldRunNow(std::string_view lastRun, int windowSeconds, const Schedule& s, TimePoint now,
                  const date::time_zone* local) {
  if (!local) local = localZone();
  const Instant minute = floor<minutes>(now);
  // An empty or unreadable last run counts as no run at all.
  const std::optional<Instant> last = parseTime(lastRun, local);

  if (s.type == "interval") {
    double secs = 0;
    // A numeric value counts units, hours if the unit is none of those tested; otherwise the
    // expression is read as seconds. Value 2 with "minutes" and expression "120" both give 120.
    if (s.value.is_number()) {
      double factor = 3600;
      if (s.unit == "seconds")
        factor = 1;
      else if (s.unit == "minutes")
        factor = 60;
      else if (s.unit == "days")
        factor = 86400;
      secs = s.value.get<double>() * factor;
    } else {
      auto v = jsonio::parse(s.expression);
      if (v.is_number()) secs = v.get<double>();
    }
    // Without this a zero or negative length would be due on each call.
    if (!(secs > 0)) return false;
    if (!last) return true;
    // RunPass overwrites last_run when a job ends, so the interval then counts from the end of the
    // run, not from its start.
    return duration<double>(now - *last).count() >= secs;
  }
  if (s.type == "once") {
    const std::string& text = s.runAt.empty() ? s.expression : s.runAt;
    // Any readable last run blocks a once task for good, even if it is still active.
    if (text.empty() || last) return false;
    auto at = parseRunAt(text, zoneOr(s.timezone, local));
    return at && floor<minutes>(*at) == minute;
  }
  if (s.type == "cron" || s.type.empty()) {
    if (s.expression.empty()) return false;
    auto fields = parseCron(s.expression);
    if (!fields) return false;
    // The search covers the time after minute - window up to and including minute: with 60 seconds
    // at 10:05:20 only 10:05 can be found.
    auto at = nextActivation(*fields, zoneOr(s.timezone, local), minute - seconds{windowSeconds}, minute);
    // A last run at or after the activation has dealt with it: a start at 10:05:03 keeps later
    // calls in that minute from firing 10:05 again.
    return at && (!last || *last < *at);
  }
  return false;
}

Result<std::vector<Instant>> nextCronRuns(const Schedule& s, TimePoint after, int count, const date::time_zone* local) {
  if (!s.type.empty() && s.type != "cron") return err("not a cron schedule");
  auto fields = parseCron(s.expression);
  if (!fields) return fields.error();
  if (!local) local = localZone();
  const auto* zone = zoneOr(s.timezone, local);
  std::vector<Instant> out;
  Instant from = floor<seconds>(after);
  // Each hit is the start of the next search, which is strictly later, so the list ascends without
  // duplicates. A count of zero or less gives an empty list.
  while (static_cast<int>(out.size()) < count) {
    auto at = nextActivation(*fields, zone, from);
    // Running out of activations shortens the list and is not an error.
    if (!at) break;
    out.push_back(*at);
    from = *at;
  }
  return out;
}

}  // namespace bv::scheduler
