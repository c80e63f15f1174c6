// One pass of the scheduler's clock over scheduler.json: read, decode and
// decide for every task, none due, as every five seconds in the server.
//
//   bench_scheduler_bench [--tasks N] [--passes K]
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "scheduler/run_loop.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

int main(int argc, char** argv) {
  int tasks = 50, passes = 200;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--tasks")) tasks = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--passes")) passes = std::atoi(argv[i + 1]);
  }
  fs::path dir = fs::temp_directory_path() / "bv-scheduler-bench";
  fs::create_directories(dir);
  json all = json::array();
  const char* crons[] = {"0 4 * * 1-5", "*/15 8-18 * * *", "30 2 1,15 * *", "0 0 * jan,jul sun"};
  for (int i = 0; i < tasks; ++i) {
    json schedule;
    // The three kinds of schedule take turns: 50 tasks make 17 cron, 17 interval and 16 once. Cron
    // tasks fall on i = 0, 3, 6, 9, where i % 4 gives 0, 3, 2, 1, so all four expressions get
    // used.
    switch (i % 3) {
      case 0: schedule = {{"type", "cron"}, {"expression", crons[i % 4]}, {"timezone", "America/Sao_Paulo"}}; break;
      case 1: schedule = {{"type", "interval"}, {"value", 10}, {"unit", "days"}}; break;
      default: schedule = {{"type", "once"}, {"run_at", "2030-01-01 04:00"}, {"timezone", "Europe/Lisbon"}}; break;
    }
    all.push_back({{"id", "task-" + std::to_string(i)}, {"active", true}, {"status", "success"}, {"user", "admin"},
                   {"last_run", "2024-05-31T03:59:00"}, {"last_error", nullptr}, {"action", "/restart-all"},
                   {"topology", "1"}, {"payload", {{"service", "totvs_prod"}}}, {"schedule", schedule},
                   {"files", nullptr}, {"created_at", "2024-05-01T00:00:00"}, {"updated_at", "2024-05-01T00:00:00"}});
  }
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // store reads it.
  std::ofstream(dir / "scheduler.json") << all.dump(2);
  bv::scheduler::Store store((dir / "scheduler.json").string());
  int dispatched = 0;
  auto dispatch = [&](const bv::scheduler::Task&) {
    ++dispatched;
    return bv::Status{};
  };
  // Runs the job on the spot rather than on a thread, so its cost would fall inside the timed
  // span.
  auto spawn = [](std::function<void()> job) {
    job();
    return true;
  };
  // At 07:00 no cron expression matches (04:00, 08:00 to 18:00, 02:30 and midnight), the ten-day
  // interval has barely begun since last_run, and the single run lies in 2030. Changing this
  // instant or the tasks means checking all three again.
  auto now = std::chrono::system_clock::from_time_t(1717149600);  // 2024-05-31T10:00:00Z, 07:00 in São Paulo: nothing due
  auto clock = [now] { return now; };
  auto t0 = Clock::now();
  for (int p = 0; p < passes; ++p) bv::scheduler::RunPass(store, now, dispatch, spawn, clock);
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / passes;
  std::printf("tasks=%d passes=%d dispatched=%d per-pass=%.3f ms file=%ju bytes\n", tasks, passes, dispatched, ms,
              std::uintmax_t(fs::file_size(dir / "scheduler.json")));
  fs::remove_all(dir);
  // A dispatched task means the passes timed more than reading and deciding, so the run is
  // reported as failed.
  return dispatched == 0 ? 0 : 1;
}
