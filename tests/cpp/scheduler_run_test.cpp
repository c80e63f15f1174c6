// A pass of the clock over a real scheduler.json: which tasks start, what
// the outcome writes back, and one run per minute across twelve passes.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "scheduler/run_loop.hpp"
#include "test_support.hpp"

namespace bvtest {
namespace {

using bv::scheduler::TimePoint;
using nlohmann::json;

// The parse result is dereferenced unchecked, so pass only text that parses.
TimePoint at(const char* rfc3339) { return *bv::scheduler::parseRunAt(rfc3339, bv::scheduler::findZone("UTC")); }

// Builds a complete stored entry. With the defaults it is an active, pending task that has never
// run, so a test names only what differs.
json task(const std::string& id, json schedule, bool active = true, const std::string& status = "pending") {
  return {{"id", id},
          {"active", active},
          {"status", status},
          {"user", "ana"},
          {"action", "/x"},
          {"topology", "1"},
          {"payload", json::object()},
          {"schedule", std::move(schedule)},
          {"last_run", nullptr},
          {"last_error", nullptr}};
}

// The member order matters: store is initialised from d.file(), so d must be declared, and so
// built, before it.
struct Pass {
  TempDir d;
  bv::scheduler::Store store{d.file("scheduler.json"), bv::scheduler::findZone("UTC")};
  std::vector<std::string> dispatched;
  std::map<std::string, std::string> failures;  // id -> error text
  TimePoint completion;

  // The completion clock is set seven seconds after the pass's own time, so a last_run taken from
  // the wrong clock shows: a pass at 04:00:03 must record 04:00:10.
  int run(TimePoint now) {
    completion = now + std::chrono::seconds(7);
    return bv::scheduler::RunPass(
        store, now,
        [&](const bv::scheduler::Task& t) -> bv::Status {
          dispatched.push_back(t.id);
          // The task is marked running while it runs.
          auto all = json::parse(d.read("scheduler.json"));
          // The status is read back from the file, so this proves it was saved before the task
          // body began.
          for (const auto& x : all)
            if (x["id"] == t.id) EXPECT_EQ(x["status"], "running");
          if (auto f = failures.find(t.id); f != failures.end()) return bv::err(f->second);
          return {};
        },
        [](std::function<void()> job) {
          // Running the job inline means every outcome is on disk when RunPass returns, and
          // dispatched needs no lock. Returning true reports the job as accepted.
          job();
          return true;
        },
        [&] { return completion; }, bv::scheduler::findZone("UTC"));
  }
  // An unknown id yields a null json, so a comparison with expected text fails instead of
  // crashing.
  json byId(const std::string& id) {
    for (const auto& x : json::parse(d.read("scheduler.json")))
      if (x["id"] == id) return x;
    return nullptr;
  }
};

// At 04:00:03 the 04:00 cron, the interval that has never run and the one-off are due. The
// inactive, already running and 05:00 tasks are not.
TEST(SchedulerRun, PassStartsDueTasksAndRecordsTheirOutcome) {
  Pass p;
  json cron = {{"type", "cron"}, {"expression", "0 4 * * *"}};
  p.d.write("scheduler.json",
            json::array({task("due", cron), task("inactive", cron, false), task("running", cron, true, "running"),
                         task("later", {{"type", "cron"}, {"expression", "0 5 * * *"}}),
                         task("fails", {{"type", "interval"}, {"value", 1}, {"unit", "minutes"}}),
                         task("once", {{"type", "once"}, {"run_at", "2024-05-31 04:00"}})})
                .dump());
  p.failures["fails"] = "service errors: a: boom";
  // The count is of tasks started, so the one that fails is included.
  EXPECT_EQ(p.run(at("2024-05-31T04:00:03Z")), 3);
  EXPECT_EQ(p.dispatched, (std::vector<std::string>{"due", "fails", "once"}));

  json due = p.byId("due");
  EXPECT_EQ(due["status"], "success");
  EXPECT_EQ(due["last_run"], "2024-05-31T04:00:10") << "the completion time";
  EXPECT_TRUE(due["last_error"].is_null());
  EXPECT_EQ(due["active"], true);
  json fails = p.byId("fails");
  EXPECT_EQ(fails["status"], "error");
  EXPECT_EQ(fails["last_error"], "service errors: a: boom");
  // A one-off is switched off by its run, while the cron task above stays active.
  EXPECT_EQ(p.byId("once")["active"], false);
  EXPECT_EQ(p.byId("running")["status"], "running");
  EXPECT_EQ(p.byId("inactive")["status"], "pending");
}

TEST(SchedulerRun, TwelvePassesInAMinuteRunACronTaskOnce) {
  Pass p;
  p.d.write("scheduler.json", json::array({task("t", {{"type", "cron"}, {"expression", "0 4 * * 1-5"}})}).dump());
  // The passes fall at 04:00:01, 04:00:06 and so on to 04:00:56 (1 + 11 * 5), all inside the
  // matching minute. The date is a Friday, within 1-5.
  TimePoint t = at("2024-05-31T04:00:01Z");
  for (int i = 0; i < 12; ++i, t += std::chrono::seconds(5)) p.run(t);
  EXPECT_EQ(p.dispatched.size(), 1u);
}

TEST(SchedulerRun, ATaskNoWorkerTakesIsNotLeftRunning) {
  TempDir d;
  d.write("scheduler.json", json::array({task("t", {{"type", "interval"}, {"value", 1}})}).dump());
  bv::scheduler::Store store(d.file("scheduler.json"), bv::scheduler::findZone("UTC"));
  // The submit callback returns false and drops the job, so no outcome is ever reported for it.
  // The task must not count as started, and must end as an error, since a running task is not
  // picked up again.
  int n = bv::scheduler::RunPass(
      store, at("2024-05-31T04:00:01Z"), [](const bv::scheduler::Task&) { return bv::Status{}; },
      [](std::function<void()>) { return false; }, [] { return at("2024-05-31T04:00:01Z"); },
      bv::scheduler::findZone("UTC"));
  EXPECT_EQ(n, 0);
  auto tasks = store.LoadTasks();
  ASSERT_TRUE(tasks.ok());
  EXPECT_EQ((*tasks)[0].status, "error");
}

TEST(SchedulerRun, AnUnreadableFileMakesThePassDoNothing) {
  Pass p;
  // The JSON is cut off mid-value. The pass must start nothing and leave the text byte for byte as
  // it was.
  p.d.write("scheduler.json", "[{\"id\": ");
  EXPECT_EQ(p.run(at("2024-05-31T04:00:01Z")), 0);
  EXPECT_EQ(p.d.read("scheduler.json"), "[{\"id\": ");
}

}  // namespace
}  // namespace bvtest
