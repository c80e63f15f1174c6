/*
 * Holds the server's process together, from signal setup to ordered shutdown. The constructor
 * fills in the shared services the App lacks, serve opens the HTTP server, startBackground starts
 * the periodic tasks and the audit thread, and stop ends them all. Calling serve before
 * startBackground lets the scheduler use the port really bound. The tasks share ownership of most
 * of what they use, but the scheduler also refers to the App itself, which must outlive them.
 */
#include "runtime/runtime.hpp"

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>

#include "core/logger.hpp"
#include "db/profiler.hpp"
#include "handlers/audit_cache.hpp"
#include "handlers/routes.hpp"
#include "handlers/topology_rights.hpp"
#include "monitor/monitor.hpp"
#include "realtime/hub.hpp"
#include "handlers/scheduler_dispatch.hpp"
#include "scheduler/run_loop.hpp"
#include "scheduler/store.hpp"
#include "scheduler/updater.hpp"
#include "service/hostinfo.hpp"

namespace bv::runtime {

namespace {
sigset_t stopSignals() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGTERM);
  sigaddset(&s, SIGINT);
  return s;
}
}  // namespace

// Threads inherit the mask of the one that creates them, so call this before any thread starts. In
// a thread without it, SIGTERM would take its default action and end the process instead of
// waiting for waitForStopSignal.
void blockStopSignals() {
  sigset_t s = stopSignals();
  pthread_sigmask(SIG_BLOCK, &s, nullptr);
}

int waitForStopSignal() {
  sigset_t s = stopSignals();
  int sig = 0;
  // sigwait returns an error number rather than setting errno, so any nonzero result means waiting
  // again.
  while (sigwait(&s, &sig) != 0) {
  }
  return sig;
}

// Raises the soft limit to the hard one, which needs no privilege, and returns the limit in force:
// 1024 with a hard limit of 4096 gives 4096, or 1024 if the change is refused. 0 means it could
// not be read.
std::uint64_t raiseOpenFileLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return 0;
  if (rl.rlim_cur < rl.rlim_max) {
    rlimit want = rl;
    want.rlim_cur = rl.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &want) == 0) rl = want;
  }
  return std::uint64_t(rl.rlim_cur);
}

Runtime::Runtime(handlers::App& app, Options opts) : app_(app), opts_(opts) {
  // Only services left empty are created, so a caller can supply its own.
  if (!app_.pool) app_.pool = std::make_shared<workers::Pool>(opts_.poolThreads, opts_.poolQueue);
  if (!app_.monitorState) app_.monitorState = std::make_shared<monitor::State>();
  if (!app_.serverInfo) app_.serverInfo = std::make_shared<service::ServerInfoCache>();
  // The task file lies beside the configuration file: /etc/app/config.json gives
  // /etc/app/scheduler.json.
  if (!app_.schedulerTasks)
    app_.schedulerTasks = std::make_shared<scheduler::Store>(
        (std::filesystem::path(app_.configPath).parent_path() / "scheduler.json").string());
  if (!app_.realtime) app_.realtime = handlers::makeRealtime(app_);
}

Runtime::~Runtime() { stop(); }

void Runtime::startBackground() {
  using workers::Periodic;
  monitor::Options mo;
  mo.topologies = app_.topologies;
  mo.isWindows = app_.settings->get()->IsWindows;
  mo.interval = opts_.monitorInterval;
  mo.state = app_.monitorState;
  mo.audit = monitor::actionLogHook(app_.actionLog());
  // A topology's state reaches only the users who may see that topology.
  mo.send = [hub = app_.realtime, rights = app_.rights(), keys = app_.keys](nlohmann::json m) {
    hub->SendMessageIf(m, [&](const realtime::Viewer& v) { return handlers::viewerMayReceive(rights, *keys, v.user, m); });
  };
  auto mon = std::make_shared<monitor::Monitor>(std::move(mo));
  logger::warn("[monitor] monitor started");
  // The lambda holds the shared pointer, which keeps the monitor alive after this function
  // returns.
  tasks_.push_back(std::make_unique<Periodic>("monitor", std::chrono::nanoseconds::zero(), mon->interval(),
                                              [mon] { mon->Pass(); }));

  // The first sample measures the CPU for a second, on the sampler's thread.
  auto cache = app_.serverInfo;
  tasks_.push_back(std::make_unique<Periodic>("server-info", std::chrono::nanoseconds::zero(),
                                              opts_.serverInfoInterval, [cache] { cache->refresh(); },
                                              Periodic::Pace::Ticker));
  logger::info("[infos] server-info background sampler started",
               {{"interval", std::chrono::nanoseconds(opts_.serverInfoInterval)}});

  // A run the last process was in the middle of never finished: say so,
  // or the clock would never pick the task again.
  if (auto s = app_.schedulerTasks->RecoverInterrupted(std::chrono::system_clock::now()); !s)
    logger::error("[scheduler] cannot mark interrupted tasks", {{"error", s.message()}});

  // Scheduled jobs have a pool apart from app_.pool, with their own thread and queue limits. It is
  // created before spawn, which captures a plain pointer to it.
  schedulerRuns_ = std::make_unique<workers::Pool>(opts_.schedulerThreads, opts_.schedulerQueue);
  handlers::DispatchOptions dopts;
  // port() is 0 until serve has created the server; the configured port is used then.
  dopts.port = port() ? port() : app_.settings->get()->AppPort;
  auto dispatch = handlers::MakeDispatcher(app_, dopts);
  auto spawn = [runs = schedulerRuns_.get()](std::function<void()> job) { return runs->post(std::move(job)); };
  auto clock = [] { return std::chrono::system_clock::now(); };
  struct Daily {
    std::string lastRun;  // time form, local zone
  };
  auto daily = std::make_shared<Daily>();
  // Starts at the present time, as if the update had just run, so the daily schedule is judged
  // from start-up onwards.
  daily->lastRun = scheduler::formatTime(clock(), scheduler::localZone());
  tasks_.push_back(std::make_unique<Periodic>(
      "scheduler", std::chrono::nanoseconds::zero(), opts_.schedulerTick,
      [store = app_.schedulerTasks, dispatch, spawn, clock, daily, updates = opts_.dailyUpdate, &app = app_] {
        auto now = clock();
        scheduler::RunPass(*store, now, dispatch, spawn, clock);
        if (!updates) return;
        scheduler::Schedule at4{"cron", "0 4 * * *", nullptr, "", "", ""};
        if (!scheduler::ShouldRunNow(daily->lastRun, scheduler::kDueWindowSeconds, at4, now)) return;
        // Recorded before the update runs, so a failed update is not repeated on the following
        // ticks but waits for the next day.
        daily->lastRun = scheduler::formatTime(now, scheduler::localZone());
        logger::warn("[cron] 4AM update job fired");
        scheduler::UpdaterPlace place;
        place.dir = app.updaterDir;
        place.isWindows = app.settings->get()->IsWindows;
        auto o = scheduler::performUpdate(place);
        if (o.status >= 300) logger::error("[cron] update job failed", {{"err", o.error}});
      },
      Periodic::Pace::Ticker));

  if (app_.auditCache) {
    auto audit = app_.auditCache;
    auditWorker_ = std::thread([audit] { audit->run(); });
  }

  if (opts_.profiling) {
    std::vector<profiler::NamedDB> dbs{{"main", app_.mainDB}, {"log", app_.logDB}};
    // Carries the figures of one run over to the next, as logStatsOnce takes the vector by
    // reference.
    auto previous = std::make_shared<std::vector<std::int64_t>>();
    tasks_.push_back(std::make_unique<Periodic>("db-stats", opts_.statsPeriod, opts_.statsPeriod,
                                                [dbs, previous] { profiler::logStatsOnce(dbs, *previous); }));
  }
}

Status Runtime::serve(const http::Router& router, http::ServerOptions opts) {
  server_ = std::make_unique<http::Server>(router, std::move(opts));
  // A failure to listen comes back as a status before start is reached.
  if (auto s = server_->listen(); !s) return s;
  server_->start();
  return {};
}

std::uint16_t Runtime::port() const { return server_ ? server_->port() : 0; }

void Runtime::stop() {
  // The destructor calls stop as well, so a second call must do nothing.
  if (stopped_) return;
  stopped_ = true;
  // One deadline is shared by the server and both pools, so the grace period is not granted anew
  // at each step.
  auto deadline = std::chrono::steady_clock::now() + opts_.shutdownGrace;
  if (server_) {
    server_->shutdown(deadline);
    server_.reset();
  }
  // The periodic tasks end before the scheduler pool, because a scheduler pass posts jobs to it.
  for (auto& t : tasks_) t->stop();
  tasks_.clear();
  // Self-calls end with the server; a running script is waited for.
  if (schedulerRuns_) schedulerRuns_->stop(deadline);

  if (auditWorker_.joinable()) {
    // An audit under way finishes first: its host commands have deadlines.
    app_.auditCache->stop();
    auditWorker_.join();
  }
  if (app_.pool) app_.pool->stop(deadline);
  // Released last, after the server, tasks and pools that may still send through it have been
  // stopped.
  app_.realtime.reset();
}

}  // namespace bv::runtime
