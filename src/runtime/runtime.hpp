#pragma once
// Everything that runs for the life of the server, owned in one place: the
// HTTP server, the job pool, the always-on monitor, the server-information
// sampler, the audit snapshot worker, the profiling statistics and the
// real-time channel. main makes one, serves, and on SIGTERM or SIGINT stops
// them in order.
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "core/result.hpp"
#include "core/workers.hpp"
#include "handlers/app.hpp"
#include "http/router.hpp"
#include "http/server.hpp"

namespace bv::runtime {

struct Options {
  std::chrono::nanoseconds monitorInterval = std::chrono::seconds(30);
  std::chrono::seconds serverInfoInterval{5};
  bool profiling = false;
  std::chrono::milliseconds statsPeriod{30000};
  // Requests in flight at a stop get this long to finish.
  std::chrono::milliseconds shutdownGrace{20000};
  std::size_t poolThreads = 8;
  std::size_t poolQueue = 1024;
  // The scheduler's clock and the runs it starts; a run waits for its
  // operation, so runs have threads of their own.
  std::chrono::milliseconds schedulerTick{5000};
  std::size_t schedulerThreads = 4;
  std::size_t schedulerQueue = 64;
  bool dailyUpdate = true;  // the 04:00 self-update job
};

// Blocks SIGTERM and SIGINT in the calling thread. Called first in main,
// before any thread exists, so every thread inherits the mask and only
// waitForStopSignal receives them (children get a clean mask from the
// process runner).
void blockStopSignals();
// Waits for SIGTERM or SIGINT; returns the signal number.
int waitForStopSignal();

// Raises the soft limit of open files to the hard one; returns the new soft limit.
std::uint64_t raiseOpenFileLimit();

class Runtime {
 public:
  // Fills what app lacks for its whole life: the job pool, the monitor's
  // state, the server-information cache and the real-time channel.
  Runtime(handlers::App& app, Options opts);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Monitor, sampler, audit snapshot worker, the scheduler's clock with the daily
  // update job and, with profiling on, the statistics log. After serve: self-calls need the port.
  void startBackground();
  // Binds and serves on the server's own threads.
  Status serve(const http::Router& router, http::ServerOptions opts);
  std::uint16_t port() const;
  // Stops accepting, lets requests in flight finish within the grace,
  // closes the connections, then stops the background work and the pool.
  void stop();

 private:
  handlers::App& app_;
  Options opts_;
  std::unique_ptr<http::Server> server_;
  std::unique_ptr<workers::Pool> schedulerRuns_;
  std::vector<std::unique_ptr<workers::Periodic>> tasks_;
  std::thread auditWorker_;  // the audit snapshot cache's one worker
  bool stopped_ = false;
};

}  // namespace bv::runtime
