// Cron parsing, next activations across zone changes, and the due rules.
#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "scheduler/cron.hpp"
#include "scheduler/due.hpp"

namespace bvtest {
namespace {

using bv::scheduler::Instant;
using bv::scheduler::Schedule;
using bv::scheduler::TimePoint;

// A text that does not parse marks the test as failed but returns the epoch, so the remaining rows
// of a table still run.
Instant utc(const std::string& rfc3339) {
  auto t = bv::scheduler::parseRunAt(rfc3339, bv::scheduler::findZone("UTC"));
  EXPECT_TRUE(t.ok()) << rfc3339;
  return t.ok() ? *t : Instant{};
}

// The inverse of utc(): an Instant counts whole seconds, so its count can be used as a time_t
// directly. Failures then show readable dates instead of numbers.
std::string iso(Instant t) {
  std::time_t s = t.time_since_epoch().count();
  std::tm tm{};
  gmtime_r(&s, &tm);
  char b[32];
  std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return b;
}

// Gives "no activation" a text of its own, so the tables can expect it like any date.
std::string show(std::optional<Instant> t) { return t ? iso(*t) : "none"; }

// Keeps the field order of Schedule: type, expression, value, unit, run_at, timezone. The defaults
// let a cron row name just the first two.
Schedule S(std::string type, std::string expr, nlohmann::json value = nullptr, std::string unit = "",
           std::string runAt = "", std::string zone = "") {
  return Schedule{std::move(type), std::move(expr),  std::move(value),
                  std::move(unit), std::move(runAt), std::move(zone)};
}

// Exactly five fields are accepted, with any amount of space around them. Names work in either
// case, but only in their own field and only in the short form, so "monday" and MON as a minute
// are refused. A weekday may be 7, and 5/20 is a step from a single start. Reversed ranges, zero
// steps, empty list entries, "?" and shortcuts like @daily are refused.
TEST(SchedulerCron, ParsesStandardFieldsAndRefusesTheRest) {
  struct Case {
    const char* expr;
    bool ok;
  } cases[] = {
      {"* * * * *", true},       {"0 4 * * 1-5", true},     {"*/15 9-17 * * MON-fri", true},
      {"0 0 1 jan,JUL *", true}, {"5/20 * * * *", true},    {"1-30/7 * * * *", true},
      {"0 0 * * 7", true},       {"  0   4 * * *  ", true}, {"@daily", false},
      {"0 0 4 * * *", false},    {"0 4 * *", false},        {"", false},
      {"60 * * * *", false},     {"* 24 * * *", false},     {"* * 0 * *", false},
      {"* * 32 * *", false},     {"* * * 13 *", false},     {"* * * * 8", false},
      {"5-1 * * * *", false},    {"*/0 * * * *", false},    {"1,,2 * * * *", false},
      {"* * * foo *", false},    {"* * * * monday", false}, {"MON * * * *", false},
      {"? * * * *", false},      {"-1 * * * *", false},     {"*/ * * * *", false},
  };
  for (const auto& c : cases) EXPECT_EQ(bv::scheduler::parseCron(c.expr).ok(), c.ok) << c.expr;
}

// The result lies strictly after the given instant, so feeding each result back in walks through
// the activations. A local time that is skipped fires at the jump, together with everything else
// in the gap; a repeated one fires in its first pass only. For "0 * * * *" in Berlin on
// 2024-10-27, 00:00Z is 02:00 summer time, 01:00Z is 02:00 again and is passed over, and 02:00Z,
// which is 03:00, comes next.
TEST(SchedulerCron, NextActivationInZonesAndAcrossClockChanges) {
  struct Case {
    const char* what;
    const char* expr;
    const char* zone;
    const char* after;
    const char* want;
  } cases[] = {
      {"weekday morning", "0 4 * * 1-5", "UTC", "2024-05-31T03:00:00Z", "2024-05-31T04:00:00Z"},
      {"strictly after", "0 4 * * 1-5", "UTC", "2024-05-31T04:00:00Z", "2024-06-03T04:00:00Z"},
      {"names and steps in winter Berlin", "*/15 9-17 * * MON-fri", "Europe/Berlin", "2024-01-15T08:50:00Z",
       "2024-01-15T09:00:00Z"},
      {"month names", "0 0 1 jan,JUL *", "UTC", "2024-02-01T00:00:00Z", "2024-07-01T00:00:00Z"},
      {"restricted day fields match either", "0 12 13 * 5", "UTC", "2024-09-01T00:00:00Z", "2024-09-06T12:00:00Z"},
      {"a full day-of-month list counts as any day", "0 12 1-31 * 5", "UTC", "2024-09-01T00:00:00Z",
       "2024-09-06T12:00:00Z"},
      {"seven is Sunday", "0 0 * * 7", "UTC", "2024-06-01T00:00:00Z", "2024-06-02T00:00:00Z"},
      {"leap day", "0 0 29 2 *", "UTC", "2024-03-01T00:00:00Z", "2028-02-29T00:00:00Z"},
      {"a date that never comes", "0 0 31 2 *", "UTC", "2024-01-01T00:00:00Z", "none"},
      {"start of a step", "5/20 * * * *", "UTC", "2024-01-01T00:06:00Z", "2024-01-01T00:25:00Z"},
      // Berlin, 2024-03-31: 02:00 CET jumps to 03:00 CEST (01:00Z).
      {"skipped minute fires at the jump", "30 2 * * *", "Europe/Berlin", "2024-03-30T12:00:00Z",
       "2024-03-31T01:00:00Z"},
      {"and on the next day as usual", "30 2 * * *", "Europe/Berlin", "2024-03-31T01:00:00Z", "2024-04-01T00:30:00Z"},
      {"a skipped hour fires once", "*/10 * * * *", "Europe/Berlin", "2024-03-31T00:55:00Z", "2024-03-31T01:00:00Z"},
      {"then the first minute after it", "*/10 * * * *", "Europe/Berlin", "2024-03-31T01:00:00Z",
       "2024-03-31T01:10:00Z"},
      // Berlin, 2024-10-27: 03:00 CEST goes back to 02:00 CET (01:00Z).
      {"repeated minute: first occurrence", "30 2 * * *", "Europe/Berlin", "2024-10-26T12:00:00Z",
       "2024-10-27T00:30:00Z"},
      {"repeated minute: not again", "30 2 * * *", "Europe/Berlin", "2024-10-27T00:30:00Z", "2024-10-28T01:30:00Z"},
      {"hourly skips the repeated hour", "0 * * * *", "Europe/Berlin", "2024-10-27T00:00:00Z", "2024-10-27T02:00:00Z"},
      {"within the repeated hour's second pass", "45 * * * *", "Europe/Berlin", "2024-10-27T01:10:00Z",
       "2024-10-27T02:45:00Z"},
      // Sao Paulo, 2018-11-04: midnight (-03) jumped to 01:00 (-02).
      {"midnight that did not exist", "0 0 * * *", "America/Sao_Paulo", "2018-11-03T12:00:00Z", "2018-11-04T03:00:00Z"},
      {"midnight in summer time", "0 0 * * *", "America/Sao_Paulo", "2018-11-04T03:00:00Z", "2018-11-05T02:00:00Z"},
      {"skipped midnight and 01:00 fire once", "0 0,1 * * *", "America/Sao_Paulo", "2018-11-03T12:00:00Z",
       "2018-11-04T03:00:00Z"},
      {"then 01:00 is not repeated", "0 0,1 * * *", "America/Sao_Paulo", "2018-11-04T03:00:00Z",
       "2018-11-05T02:00:00Z"},
      // Sao Paulo, 2019-02-17: midnight (-02) went back to 23:00 (-03) of the 16th.
      {"evening that happened twice", "30 23 * * *", "America/Sao_Paulo", "2019-02-16T12:00:00Z",
       "2019-02-17T01:30:00Z"},
      {"not in its second pass", "30 23 * * *", "America/Sao_Paulo", "2019-02-17T01:30:00Z", "2019-02-18T02:30:00Z"},
      {"no summer time since 2019", "0 0 * * *", "America/Sao_Paulo", "2019-11-02T12:00:00Z", "2019-11-03T03:00:00Z"},
  };
  for (const auto& c : cases) {
    // Parsing and searching are separate steps: the fields carry no zone, so the same expression
    // can be tried in any of them. A row that does not parse ends the test, as the fields are
    // dereferenced below.
    auto fields = bv::scheduler::parseCron(c.expr);
    ASSERT_TRUE(fields.ok()) << c.expr << ": " << fields.message();
    auto got = bv::scheduler::nextActivation(*fields, bv::scheduler::findZone(c.zone), utc(c.after));
    // Wanted times are in UTC, so a wrong offset shows even when the local clock time would look
    // right.
    EXPECT_EQ(show(got), c.want) << c.what << " (" << c.expr << " in " << c.zone << " after " << c.after << ")";
  }
}

// A text without an offset is read in the given zone, so 14:00 in Sao Paulo is 17:00Z; an offset
// in the text wins over the zone, so 14:00+05:45 is 08:15Z. Space or T may separate date and time,
// seconds may be missing, and fractions are dropped. A date alone, 30 February, hour 24 and an
// offset without its colon are errors.
TEST(SchedulerCron, RunAtForms) {
  const auto* sp = bv::scheduler::findZone("America/Sao_Paulo");
  struct Case {
    const char* text;
    const char* want;  // or "error"
  } cases[] = {
      {"2024-05-31 14:00", "2024-05-31T17:00:00Z"},
      {" 2024-05-31T14:00:30 ", "2024-05-31T17:00:30Z"},
      {"2024-05-31T14:00", "2024-05-31T17:00:00Z"},
      {"2024-05-31 14:00:30", "2024-05-31T17:00:30Z"},
      {"2024-05-31T14:00:00Z", "2024-05-31T14:00:00Z"},
      {"2024-05-31T14:00:00.250+05:45", "2024-05-31T08:15:00Z"},
      {"2024-05-31T14:00:00-03:00", "2024-05-31T17:00:00Z"},
      {"", "error"},
      {"2024-05-31", "error"},
      {"31/05/2024 14:00", "error"},
      {"2024-02-30 10:00", "error"},
      {"2024-05-31 24:00", "error"},
      {"2024-05-31T14:00:00+0300", "error"},
  };
  for (const auto& c : cases) {
    auto t = bv::scheduler::parseRunAt(c.text, sp);
    EXPECT_EQ(t.ok() ? iso(*t) : "error", c.want) << '"' << c.text << '"';
  }
  // Blank text is told apart from unreadable text, and spaces alone count as blank.
  EXPECT_EQ(bv::scheduler::parseRunAt("  ", sp).message(), "empty time");
  EXPECT_EQ(bv::scheduler::parseRunAt("x", sp).message(), "invalid time format");
}

// An interval is due once its full length has passed since the last run, or at once without a last
// run, but never when its length is zero or negative. A "once" task is due only within its own
// minute: for 17:00Z that is 17:00:00 to 17:00:59, and a last run in that minute blocks it. A cron
// task is due in a matching minute unless it already ran in it. Schedules that cannot be read are
// simply not due.
TEST(SchedulerDue, Rules) {
  // Zone for last-run texts, and for schedules whose own zone is empty or unknown.
  const auto* local = bv::scheduler::findZone("UTC");
  using nlohmann::json;
  struct Case {
    const char* what;
    const char* lastRun;
    Schedule s;
    const char* now;
    bool due;
  } cases[] = {
      {"10 minutes, 9:59 later", "2024-05-31T10:00:00", S("interval", "", 10, "minutes"), "2024-05-31T10:09:59Z",
       false},
      {"10 minutes, 10:00 later", "2024-05-31T10:00:00", S("interval", "", 10, "minutes"), "2024-05-31T10:10:00Z",
       true},
      {"fractions count", "2024-05-31T10:00:00", S("interval", "", 1.5, "seconds"), "2024-05-31T10:00:01.4Z", false},
      {"no unit is hours", "2024-05-31T10:00:00", S("interval", "", 2, ""), "2024-05-31T11:59:59Z", false},
      {"no unit is hours, due", "2024-05-31T10:00:00", S("interval", "", 2, ""), "2024-05-31T12:00:00Z", true},
      {"unknown unit is hours", "2024-05-31T10:00:00", S("interval", "", 1, "weeks"), "2024-05-31T11:00:00Z", true},
      {"days", "2024-05-30T10:00:00", S("interval", "", 1, "days"), "2024-05-31T09:59:59Z", false},
      {"value as text: expression seconds", "2024-05-31T10:00:00", S("interval", "300", "5", "minutes"),
       "2024-05-31T10:04:59Z", false},
      {"value as text: expression seconds, due", "2024-05-31T10:00:00", S("interval", "300", "5", "minutes"),
       "2024-05-31T10:05:00Z", true},
      {"no last run", "", S("interval", "", 10, "minutes"), "2024-05-31T10:00:00Z", true},
      {"unparsable last run counts as none", "yesterday", S("interval", "", 10, "minutes"), "2024-05-31T10:00:00Z",
       true},
      {"zero interval", "", S("interval", "", 0, "minutes"), "2024-05-31T10:00:00Z", false},
      {"negative interval", "", S("interval", "", -5, "seconds"), "2024-05-31T10:00:00Z", false},
      {"no number at all", "", S("interval", "soon", nullptr, ""), "2024-05-31T10:00:00Z", false},

      {"once, in its minute", "", S("once", "", nullptr, "", "2024-05-31 14:00", "America/Sao_Paulo"),
       "2024-05-31T17:00:30Z", true},
      {"once, the minute before", "", S("once", "", nullptr, "", "2024-05-31 14:00", "America/Sao_Paulo"),
       "2024-05-31T16:59:59Z", false},
      {"once, the minute after", "", S("once", "", nullptr, "", "2024-05-31 14:00", "America/Sao_Paulo"),
       "2024-05-31T17:01:00Z", false},
      {"once, already run", "2024-05-31T17:00:05", S("once", "", nullptr, "", "2024-05-31 14:00", "America/Sao_Paulo"),
       "2024-05-31T17:00:30Z", false},
      {"once, UTC whatever the zone", "", S("once", "", nullptr, "", "2024-05-31T14:00:00Z", "America/Sao_Paulo"),
       "2024-05-31T14:00:10Z", true},
      {"once, unknown zone is local", "", S("once", "", nullptr, "", "2024-05-31 14:00", "Mars/Olympus"),
       "2024-05-31T14:00:10Z", true},
      {"once, expression when no run_at", "", S("once", "2024-05-31 14:00", nullptr, "", "", ""),
       "2024-05-31T14:00:10Z", true},
      {"once, nothing to read", "", S("once", "", nullptr, "", "", ""), "2024-05-31T14:00:10Z", false},
      {"once, bad time", "", S("once", "", nullptr, "", "tomorrow", ""), "2024-05-31T14:00:10Z", false},

      {"cron, first pass of the minute", "", S("cron", "0 4 * * 1-5"), "2024-05-31T04:00:05Z", true},
      {"cron, triggered this minute", "2024-05-31T04:00:05", S("cron", "0 4 * * 1-5"), "2024-05-31T04:00:10Z", false},
      {"cron, ran yesterday", "2024-05-30T04:00:07", S("cron", "0 4 * * 1-5"), "2024-05-31T04:00:05Z", true},
      {"cron, the minute after", "", S("cron", "0 4 * * 1-5"), "2024-05-31T04:01:00Z", false},
      {"cron, Saturday", "", S("cron", "0 4 * * 1-5"), "2024-06-01T04:00:05Z", false},
      {"empty type is cron", "", S("", "0 4 * * *"), "2024-06-01T04:00:05Z", true},
      {"cron in its zone", "", S("cron", "0 4 * * *", nullptr, "", "", "America/Sao_Paulo"), "2024-06-01T07:00:05Z",
       true},
      {"cron in its zone, not UTC", "", S("cron", "0 4 * * *", nullptr, "", "", "America/Sao_Paulo"),
       "2024-06-01T04:00:05Z", false},
      {"@daily", "", S("cron", "@daily"), "2024-06-01T00:00:05Z", false},
      {"six fields", "", S("cron", "0 0 4 * * *"), "2024-06-01T04:00:05Z", false},
      {"empty expression", "", S("cron", ""), "2024-06-01T04:00:05Z", false},
      {"weekly", "", S("weekly", "0 4 * * *"), "2024-06-01T04:00:05Z", false},
      {"skipped minute runs at the jump", "", S("cron", "30 2 * * *", nullptr, "", "", "Europe/Berlin"),
       "2024-03-31T01:00:20Z", true},
      {"repeated minute, second pass", "", S("cron", "30 2 * * *", nullptr, "", "", "Europe/Berlin"),
       "2024-10-27T01:30:20Z", false},
      {"repeated minute, first pass", "", S("cron", "30 2 * * *", nullptr, "", "", "Europe/Berlin"),
       "2024-10-27T00:30:20Z", true},
  };
  for (const auto& c : cases) {
    auto now = bv::scheduler::parseRunAt(c.now, local);
    ASSERT_TRUE(now.ok()) << c.now;
    // Widened from whole seconds, so that the fraction below can be added.
    TimePoint t = *now;
    // Fractions of a second the run-at parser drops.
    std::string n = c.now;
    // Adds the first digit after the dot as tenths of a second: "01.4Z" gives 400 ms. The row then
    // stands 1.4 s after the last run, short of its 1.5 s interval.
    if (auto dot = n.find('.'); dot != std::string::npos)
      t += std::chrono::milliseconds(std::stoi(n.substr(dot + 1, 1)) * 100);
    EXPECT_EQ(bv::scheduler::ShouldRunNow(c.lastRun, 60, c.s, t, local), c.due) << c.what;
  }
}

// The loop wakes every five seconds; a cron task triggers on the first pass
// of its minute and not on the other eleven, whatever the zone does.
TEST(SchedulerDue, OneRunPerMinuteOverAWholeMinuteOfPasses) {
  // Last runs are written in this zone without an offset, so the first and the second 23:30 of
  // 2019-02-16 give the same text.
  const auto* local = bv::scheduler::findZone("America/Sao_Paulo");
  struct Case {
    const char* start;
    int runs;
  } cases[] = {
      {"2024-05-31T07:00:02Z", 1},
      {"2018-11-04T03:00:02Z", 1},  // the first minute after the clocks jumped
      {"2019-02-17T01:30:02Z", 1},  // 23:30 the first time
      {"2019-02-17T02:30:02Z", 0},  // 23:30 the second time
  };
  // 01:30:02Z is 23:30:02 at offset -02 and 02:30:02Z is 23:30:02 at -03, an hour later; the
  // second must stay silent even though this test gives it no last run.
  for (auto [start, want] : cases) {
    Schedule s = S("cron", "* * * * *");
    std::string lastRun;
    int runs = 0;
    TimePoint t = *bv::scheduler::parseRunAt(start, local);
    // Twelve passes of five seconds run from second 02 to second 57, so none of them reaches the
    // next minute.
    for (int pass = 0; pass < 12; ++pass, t += std::chrono::seconds(5)) {
      if (bv::scheduler::ShouldRunNow(lastRun, 60, s, t, local)) {
        ++runs;
        // Stores the run in the same text form that the next pass reads back; this is what keeps
        // the remaining passes of the minute quiet.
        lastRun = bv::scheduler::formatTime(t, local);
      }
    }
    EXPECT_EQ(runs, want) << start;
  }
}

// The list shown to users must agree with what really fires, clock changes included. 02:30 in
// Berlin is 01:30Z in winter, falls on the jump at 01:00Z on 31 March, and is 00:30Z from 1 April
// on.
TEST(SchedulerDue, NextCronRunsComeFromTheSameRule) {
  const auto* local = bv::scheduler::findZone("UTC");
  Schedule s = S("cron", "30 2 * * *", nullptr, "", "", "Europe/Berlin");
  auto runs = bv::scheduler::nextCronRuns(s, utc("2024-03-29T12:00:00Z"), 3, local);
  ASSERT_TRUE(runs.ok());
  std::vector<std::string> got;
  for (auto t : *runs) got.push_back(show(t));
  EXPECT_EQ(got, (std::vector<std::string>{"2024-03-30T01:30:00Z", "2024-03-31T01:00:00Z", "2024-04-01T00:30:00Z"}));
  // An expression that does not parse is an error, while a valid one whose date never comes, such
  // as 30 February, succeeds with an empty list. Callers have to handle both.
  EXPECT_FALSE(bv::scheduler::nextCronRuns(S("cron", "0 0 4 * * *"), utc("2024-01-01T00:00:00Z"), 3, local).ok());
  auto never = bv::scheduler::nextCronRuns(S("cron", "0 0 30 2 *"), utc("2024-01-01T00:00:00Z"), 3, local);
  ASSERT_TRUE(never.ok());
  EXPECT_TRUE(never->empty());
}

// The stored form has no offset, so it can only be read back correctly in the zone it was written
// in: 17:03:09Z is stored as 14:03:09 in Sao Paulo.
TEST(SchedulerDue, TimeFormRoundTripsInTheLocalZone) {
  const auto* sp = bv::scheduler::findZone("America/Sao_Paulo");
  Instant t = utc("2024-05-31T17:03:09Z");
  EXPECT_EQ(bv::scheduler::formatTime(t, sp), "2024-05-31T14:03:09");
  EXPECT_EQ(bv::scheduler::parseTime("2024-05-31T14:03:09", sp), t);
  // parseTime accepts exactly what formatTime writes. A space for the T, missing seconds or a
  // trailing Z are refused here, although parseRunAt takes all three.
  EXPECT_FALSE(bv::scheduler::parseTime("2024-05-31 14:03:09", sp));
  EXPECT_FALSE(bv::scheduler::parseTime("2024-05-31T14:03", sp));
  EXPECT_FALSE(bv::scheduler::parseTime("2024-05-31T14:03:09Z", sp));
}

}  // namespace
}  // namespace bvtest
