// Next activations of random cron expressions against croniter, the cron
// library most schedulers in the field follow.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "scheduler/due.hpp"

namespace {

// One field: "*", a value, a range, a list, a step over "*" or a range; names
// now and then where the field has them.
std::string field(std::mt19937& rng, int lo, int hi, const std::vector<std::string>& names = {}) {
  // Both ends are included, as uniform_int_distribution works on a closed range.
  auto pick = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
  // Uses a name one time in four. The list must start with the name for lo: with lo = 1 for
  // months, value 1 takes index 0, "jan".
  auto value = [&](int v) {
    if (!names.empty() && pick(0, 3) == 0) return names[std::size_t(v - lo)];
    return std::to_string(v);
  };
  switch (pick(0, 6)) {
    case 0:
    case 1:
      return "*";
    case 2:
      return value(pick(lo, hi));
    case 3: {
      // The end is drawn from a upwards, so a range never runs backwards, which the parser
      // refuses.
      int a = pick(lo, hi), b = pick(a, hi);
      return value(a) + "-" + value(b);
    }
    case 4: {
      std::string out;
      // Values are drawn independently, so a list may be unsorted or hold duplicates.
      for (int i = 0, n = pick(2, 4); i < n; ++i) out += (i ? "," : "") + value(pick(lo, hi));
      return out;
    }
    case 5:
      // The step goes up to half the span: 2 to 29 for minutes, 2 to 3 for weekdays. The inner max
      // keeps the upper end from falling below 2.
      return "*/" + std::to_string(pick(2, std::max(2, (hi - lo) / 2)));
    default: {
      int a = pick(lo, hi), b = pick(a, hi);
      return std::to_string(a) + "-" + std::to_string(b) + "/" + std::to_string(pick(1, 5));
    }
  }
}

}  // namespace

// All cases go to one Python process as tab-separated lines; it must answer with one line per
// case, in the same order.
TEST(SchedulerCronOracle, NextActivationsAgreeWithCroniter) {
  const std::vector<std::string> months{"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
  // Starts with Sunday, as weekday 0 takes the first name.
  const std::vector<std::string> days{"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
  // Zones without clock changes in the years drawn: croniter's handling of
  // skipped and repeated hours is its own; ours has its own tests.
  const std::vector<std::string> zones{"UTC", "America/Sao_Paulo", "Asia/Tokyo", "Asia/Kolkata"};
  // A fixed seed lets a failure be repeated with the same build; another compiler or standard
  // library may draw other cases.
  std::mt19937 rng(20261218);
  struct Case {
    std::string expr, zone;
    long long start;
  };
  std::vector<Case> cases;
  std::string input;
  for (int i = 0; i < 400; ++i) {
    Case c;
    // Days stop at 28, which every month has, so each expression comes due again and always yields
    // the five runs asserted below.
    c.expr = field(rng, 0, 59) + " " + field(rng, 0, 23) + " " + field(rng, 1, 28) + " " + field(rng, 1, 12, months) +
             " " + field(rng, 0, 6, days);
    c.zone = zones[std::size_t(i) % zones.size()];
    c.start = std::uniform_int_distribution<long long>(1704067200, 1798761600)(rng);  // 2024 to 2026
    input += c.expr + "\t" + c.zone + "\t" + std::to_string(c.start) + "\n";
    cases.push_back(std::move(c));
  }
  constexpr int kRuns = 5;
  auto cmd = bv::process::Command::of({"/usr/bin/python3", BV_SOURCE_DIR "/tests/oracle/cron_next.py", std::to_string(kRuns)});
  cmd.input = input;
  cmd.timeout = std::chrono::minutes(2);
  auto r = bv::process::systemRunner().run(cmd);
  ASSERT_TRUE(r.ok()) << r.errorText() << "\n" << r.err;

  std::istringstream lines(r.out);
  std::string line;
  int compared = 0;
  for (const auto& c : cases) {
    ASSERT_TRUE(std::getline(lines, line)) << "no answer for " << c.expr;
    std::istringstream want(line);
    auto got = bv::scheduler::nextCronRuns(bv::scheduler::Schedule{"cron", c.expr, nullptr, "", "", c.zone},
                                           std::chrono::system_clock::from_time_t(c.start), kRuns);
    ASSERT_TRUE(got.ok()) << c.expr << ": " << got.message();
    ASSERT_EQ(got->size(), std::size_t(kRuns)) << c.expr;
    for (int k = 0; k < kRuns; ++k) {
      // Stays 0 when the line has too few numbers, which shows up as a mismatch because all runs
      // lie in 2024 or later.
      long long expected = 0;
      want >> expected;
      EXPECT_EQ((*got)[std::size_t(k)].time_since_epoch().count(), expected)
          << "'" << c.expr << "' in " << c.zone << " after " << c.start << ", run " << k;
    }
    ++compared;
  }
  EXPECT_EQ(compared, 400);
}
