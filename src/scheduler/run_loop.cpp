/*
 * Goes through the stored tasks once, marks those that are due as running and hands each to a job
 * that dispatches it and writes the outcome. The mark is written before the job is spawned, so a
 * later pass finds the task taken. Jobs use the store by reference, so it must outlive them.
 */
#include "scheduler/run_loop.hpp"

#include "core/logger.hpp"

namespace bv::scheduler {

using nlohmann::json;

int RunPass(Store& store, TimePoint now, const Dispatcher& dispatch, const Spawn& spawn, const Clock& clock,
            const date::time_zone* local) {
  if (!local) local = localZone();
  auto tasks = store.LoadTasks();
  // A list that cannot be loaded starts nothing and looks to the caller like an empty one.
  if (!tasks || tasks->empty()) return 0;
  const std::string triggeredAt = formatTime(now, local);
  int started = 0;
  for (const Task& t : *tasks) {
    if (!t.active || t.status == "running") continue;
    if (!ShouldRunNow(t.lastRun.value_or(""), kDueWindowSeconds, t.schedule, now, local)) continue;
    // If the mark cannot be saved the task is not started, since later passes could start it again
    // while it runs.
    if (!store.UpdateTask(t.id, {{"status", "running"}, {"last_run", triggeredAt}}, now)) continue;
    logger::warn("[scheduler] task triggered", {{"id", t.id},
                                                {"action", t.action},
                                                {"topology", t.topology},
                                                {"user", t.user},
                                                {"schedule_type", t.schedule.type},
                                                {"expression", t.schedule.expression},
                                                {"run_at", t.schedule.runAt},
                                                {"triggered_at", triggeredAt}});
    // The task is copied because t belongs to this pass's list, which may be gone when the job
    // runs.
    auto job = [&store, task = t, dispatch, clock, local] {
      Status result = dispatch(task);
      TimePoint done = clock();
      const std::string doneAt = formatTime(done, local);
      // Failures of these writes are not reported anywhere: the next start-up
      // turns a task left running into an error.
      if (!result) {
        (void)store.UpdateTask(task.id, {{"status", "error"}, {"last_run", doneAt}, {"last_error", result.message()}},
                               done);
        return;
      }
      json fields = {{"status", "success"}, {"last_run", doneAt}, {"last_error", nullptr}};
      // Switched off on success only. After an error the task stays active, but its last_run keeps
      // ShouldRunNow from firing it again.
      if (task.schedule.type == "once") fields["active"] = false;
      (void)store.UpdateTask(task.id, fields, done);
    };
    if (!spawn(std::move(job))) {
      // Nothing will run it: do not leave it marked running.
      (void)store.UpdateTask(t.id, {{"status", "error"}, {"last_error", "no worker free to run the task"}}, now);
      continue;
    }
    ++started;
  }
  return started;
}

}  // namespace bv::scheduler
