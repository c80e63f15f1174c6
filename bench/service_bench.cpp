// One monitor pass over the topologies of a config.json, timed, with the
// number of child processes it started; side-by-side queries against one
// at a time, and a full local listing for comparison.
// Driven by bench/service/run.sh, which builds the host it measures.
// Usage: bench_service_bench CONFIG_JSON [PASSES]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "monitor/monitor.hpp"
#include "service/service.hpp"

namespace {

using namespace bv;
using Clock = std::chrono::steady_clock;

// Passes each command on to the system runner and counts it first, so a command that fails to
// start is counted too. The counter is atomic because the monitor may run several queries at once.
class CountingRunner : public process::CommandRunner {
 public:
  process::RunResult run(const process::Command& c) override {
    ++children;
    return process::systemRunner().run(c);
  }
  Result<int> startDetached(const process::Command& c) override {
    ++children;
    return process::systemRunner().startDetached(c);
  }
  std::atomic<long> children{0};
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Times n passes of one monitor. The counters start from zero in each pass, so the printed counts
// describe the last pass, while the median, min and max cover all of them. n must be at least 1,
// which main ensures.
void passes(const std::string& config, int concurrency, int n) {
  CountingRunner runner;
  long messages = 0, running = 0, services = 0;
  monitor::Options o;
  o.topologies = std::make_shared<topology::ConfigStore>(config);
  o.runner = &runner;
  o.queryConcurrency = concurrency;
  o.send = [&](nlohmann::json m) {
    if (m.value("channel", "") != "monitor") return;
    ++messages;
    for (const auto& s : m["services"]) {
      ++services;
      if (s.value("Status", "") == "Running") ++running;
    }
  };
  // The options point at runner, and the send callback refers to the local counters; all are
  // declared before the monitor and so outlive it.
  monitor::Monitor mon(o);
  std::vector<double> times;
  for (int i = 0; i < n; ++i) {
    runner.children = 0;
    messages = running = services = 0;
    auto t0 = Clock::now();
    mon.Pass();
    times.push_back(ms(Clock::now() - t0));
  }
  std::sort(times.begin(), times.end());
  std::printf("monitor pass, %d at a time: median %.0f ms (min %.0f, max %.0f) over %d passes; "
              "%ld child processes per pass; %ld services in %ld messages, %ld running\n",
              concurrency, times[times.size() / 2], times.front(), times.back(), n, runner.children.load(), services,
              messages, running);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CONFIG_JSON [PASSES]\n", argv[0]);
    return 2;
  }
  std::string config = argv[1];
  // Text that is not a number reads as 0 and is raised to 1.
  int n = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

  // Each call builds its own store, runner and monitor, so the two widths share no state inside
  // the program.
  passes(config, 8, n);
  passes(config, 1, n);

  CountingRunner runner;
  auto t0 = Clock::now();
  auto all = service::QueryAllServices(runner, false);
  // The clock is read while the arguments are evaluated, so printing is not part of the time.
  std::printf("full local listing: %.0f ms, %zu services, %ld child processes\n", ms(Clock::now() - t0), all.size(),
              runner.children.load());
  return 0;
}
