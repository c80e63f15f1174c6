// scheduler.json: reading, updating one task, the start-up mend, and the
// one lock that keeps concurrent read-modify-writes from losing each other.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "scheduler/store.hpp"
#include "test_support.hpp"

namespace bvtest {
namespace {

using nlohmann::json;

// Task a fills the fields and carries an unknown key, "extra", which updates must preserve. Task b
// omits user, payload and files, and is stored as running so that the start-up mend has something
// to change.
const char* kTwoTasks = R"([
  {"id": "a", "active": true, "status": "pending", "user": "ana", "last_run": null, "last_error": null,
   "action": "/stop-all", "topology": "3", "payload": {"k": 1},
   "schedule": {"type": "interval", "value": 10, "unit": "minutes", "timezone": "Europe/Berlin"},
   "files": [{"name": "x.ptm", "path": "/t/x.ptm"}], "created_at": "2024-05-31T10:00:00",
   "updated_at": "2024-05-31T10:00:00", "extra": [1, 2]},
  {"id": "b", "active": false, "status": "running", "action": "/promote", "schedule": {"type": "cron",
   "expression": "0 4 * * *", "value": "5"}}
])";

bv::scheduler::TimePoint at(const char* rfc3339) {
  return *bv::scheduler::parseRunAt(rfc3339, bv::scheduler::findZone("UTC"));
}

// A missing file counts as an empty list, not an error. The same store then sees the file written
// afterwards, so loading must go back to disk.
TEST(SchedulerStore, LoadsTasks) {
  TempDir d;
  bv::scheduler::Store store(d.file("scheduler.json"), bv::scheduler::findZone("UTC"));
  auto none = store.LoadTasks();
  ASSERT_TRUE(none.ok()) << none.message();
  EXPECT_TRUE(none->empty());

  d.write("scheduler.json", kTwoTasks);
  auto tasks = store.LoadTasks();
  ASSERT_TRUE(tasks.ok()) << tasks.message();
  ASSERT_EQ(tasks->size(), 2u);
  const auto& a = (*tasks)[0];
  EXPECT_EQ(a.id, "a");
  EXPECT_TRUE(a.active);
  EXPECT_EQ(a.user, "ana");
  EXPECT_FALSE(a.lastRun);
  EXPECT_EQ(a.topology, "3");
  EXPECT_EQ(a.payload, json({{"k", 1}}));
  EXPECT_EQ(a.schedule.type, "interval");
  // Comparing as json also checks the type: the number 10 here and the text "5" in task b must
  // each stay what they were.
  EXPECT_EQ(a.schedule.value, json(10));
  EXPECT_EQ(a.schedule.timezone, "Europe/Berlin");
  ASSERT_TRUE(a.files);
  ASSERT_EQ(a.files->size(), 1u);
  EXPECT_EQ((*a.files)[0].path, "/t/x.ptm");
  const auto& b = (*tasks)[1];
  EXPECT_EQ(b.status, "running");
  EXPECT_EQ(b.schedule.value, json("5"));  // any JSON value
  EXPECT_FALSE(b.files);
  EXPECT_TRUE(b.payload.is_null());
}

// A single bad field refuses the whole file, and the message must name the field or problem so
// that a user can find it.
TEST(SchedulerStore, RefusesFilesItCannotRead) {
  struct Case {
    const char* what;
    const char* content;
    const char* mentions;
  } cases[] = {
      {"half-written", R"([{"id": "a", "act)", "not valid JSON"},
      {"not an array", R"({"id": "a"})", "not a JSON array"},
      {"flag as text", R"([{"id": "a", "active": "true"}])", "\"active\""},
      {"schedule field as number", R"([{"id": "a", "schedule": {"expression": 5}}])", "\"expression\""},
      {"payload as array", R"([{"id": "a", "payload": []}])", "\"payload\""},
      {"task as text", R"(["a"])", "not an object"},
  };
  for (const auto& c : cases) {
    // Each case gets its own directory, so no file carries over from the case before.
    TempDir d;
    d.write("scheduler.json", c.content);
    bv::scheduler::Store store(d.file("scheduler.json"));
    auto tasks = store.LoadTasks();
    ASSERT_FALSE(tasks.ok()) << c.what;
    EXPECT_NE(tasks.message().find(c.mentions), std::string::npos) << c.what << ": " << tasks.message();
  }
}

// The expected value is the original JSON with three keys edited, so a dropped or altered key
// anywhere else, in either task, fails the comparison.
TEST(SchedulerStore, UpdateTaskSetsOnlyTheGivenKeys) {
  TempDir d;
  d.write("scheduler.json", kTwoTasks);
  ::chmod(d.file("scheduler.json").c_str(), 0644);
  // The zone is deliberately not UTC: 12:00Z must be stored as 09:00 local time, three hours
  // behind and without an offset.
  bv::scheduler::Store store(d.file("scheduler.json"), bv::scheduler::findZone("America/Sao_Paulo"));
  ASSERT_TRUE(store.UpdateTask("a", {{"status", "error"}, {"last_error", "boom"}}, at("2024-06-01T12:00:00Z")).ok());

  json after = json::parse(d.read("scheduler.json"));
  json before = json::parse(kTwoTasks);
  before[0]["status"] = "error";
  before[0]["last_error"] = "boom";
  before[0]["updated_at"] = "2024-06-01T09:00:00";
  EXPECT_EQ(after, before);
  // The json comparison ignores whitespace, so the layout has to be checked on the raw text.
  EXPECT_NE(d.read("scheduler.json").find("\n  {\n    \""), std::string::npos) << "two-space indent";
  struct stat st {};
  ASSERT_EQ(::stat(d.file("scheduler.json").c_str(), &st), 0);
  // The file was set to 0644 before the update, so 0600 here shows that saving tightens the mode
  // instead of keeping the old one.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "tasks may hold a password: the owner's alone";

  // An unknown id changes nothing but is no error.
  ASSERT_TRUE(store.UpdateTask("zzz", {{"status", "x"}}, at("2024-06-01T12:00:00Z")).ok());
  EXPECT_EQ(json::parse(d.read("scheduler.json")), before);
  for (const auto& e : std::filesystem::directory_iterator(d.path()))
    EXPECT_EQ(e.path().filename(), "scheduler.json") << "no temporary file left";
}

// With no file there is nothing to update, so the call succeeds and must not create one.
TEST(SchedulerStore, UpdateTaskLeavesAMissingFileMissingAndRefusesABadOne) {
  TempDir d;
  bv::scheduler::Store store(d.file("scheduler.json"));
  EXPECT_TRUE(store.UpdateTask("a", {{"status", "running"}}, at("2024-06-01T12:00:00Z")).ok());
  EXPECT_FALSE(std::filesystem::exists(d.file("scheduler.json")));
  // This is valid JSON and an array, but its elements are not objects. The update must fail
  // without rewriting the file.
  d.write("scheduler.json", "[1, 2]");
  EXPECT_FALSE(store.UpdateTask("a", {{"status", "running"}}, at("2024-06-01T12:00:00Z")).ok());
  EXPECT_EQ(d.read("scheduler.json"), "[1, 2]");
}

// Only the running task is changed. The pending one keeps its status and gains no error text.
TEST(SchedulerStore, TasksLeftRunningBecomeErrors) {
  TempDir d;
  d.write("scheduler.json", kTwoTasks);
  bv::scheduler::Store store(d.file("scheduler.json"), bv::scheduler::findZone("UTC"));
  ASSERT_TRUE(store.RecoverInterrupted(at("2024-06-01T12:00:00Z")).ok());
  auto tasks = store.LoadTasks();
  ASSERT_TRUE(tasks.ok());
  EXPECT_EQ((*tasks)[0].status, "pending");
  EXPECT_FALSE((*tasks)[0].lastError);
  EXPECT_EQ((*tasks)[1].status, "error");
  ASSERT_TRUE((*tasks)[1].lastError);
  EXPECT_NE((*tasks)[1].lastError->find("servidor parou"), std::string::npos);
  EXPECT_EQ((*tasks)[1].updatedAt, "2024-06-01T12:00:00");
}

// Finishing runs and API edits go through the same lock: none is lost.
TEST(SchedulerStore, ConcurrentReadModifyWritesAllLand) {
  TempDir d;
  json tasks = json::array();
  // Each id equals its array index, so UpdateTask by id and modify by position reach the same
  // entry.
  for (int i = 0; i < 8; ++i) tasks.push_back({{"id", std::to_string(i)}, {"n", 0}});
  d.write("scheduler.json", tasks.dump());
  bv::scheduler::Store store(d.file("scheduler.json"), bv::scheduler::findZone("UTC"));
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // i is captured by value because the loop changes it while threads run. The rest is captured
    // by reference and stays alive until the joins below. A failing ASSERT leaves only this
    // lambda, so it ends one thread, not the test.
    threads.emplace_back([&, i] {
      for (int k = 0; k < 10; ++k) {
        // Even threads write the absolute values 1 to 10, and odd threads add 1 to what the file
        // holds. A stale write by any thread that undoes one odd increment leaves that task at 9,
        // so losses between tasks show as well.
        if (i % 2 == 0) {
          ASSERT_TRUE(store.UpdateTask(std::to_string(i), {{"n", k + 1}}, at("2024-06-01T12:00:00Z")).ok());
        } else {
          ASSERT_TRUE(store
                          .modify([&](json& all) -> bv::Result<bool> {
                            // The increment starts from the array handed to the callback, so it is
                            // right only if read and write happen under one lock.
                            all[i]["n"] = all[i]["n"].get<int>() + 1;
                            return true;
                          })
                          .ok());
        }
        // Loading between writes checks that a reader never meets a half-written file.
        ASSERT_TRUE(store.LoadTasks().ok());
      }
    });
  }
  // All threads must finish before the file is read for the final counts.
  for (auto& t : threads) t.join();
  json after = json::parse(d.read("scheduler.json"));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(after[i]["n"], 10) << i;
}

}  // namespace
}  // namespace bvtest
