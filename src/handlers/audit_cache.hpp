#pragma once
// The audit snapshot cache: the last report of every topology in
// audit_snapshots, refreshed by one worker, one topology at a time, from a
// bounded queue that requests and a due-time ticker feed. The worker's
// thread is the runtime's: it calls run() on it and stop() at the end.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/result.hpp"
#include "db/audit_snapshots.hpp"
#include "db/database.hpp"
#include "handlers/audit_cache_options.hpp"
#include "inspect/audit_report.hpp"
#include "topology/config_store.hpp"

namespace bv::handlers {

// A positive whole number of minutes; 60 minutes for anything else or nothing.
std::chrono::minutes auditRefreshInterval(const char* envValue);
// The absolute, cleaned path of config.json: the rows of this server.
std::string auditInstanceID(const std::string& configPath);

class AuditCache {
 public:
  using Generate = std::function<Result<inspect::AuditReport>(const std::string& topology)>;
  using Options = AuditCacheOptions;

  AuditCache(db::DB db, std::shared_ptr<topology::ConfigStore> topologies, Generate generate, Options opts);

  // False when it is already queued or being refreshed, or the queue is full.
  bool enqueue(const std::string& topology);
  // Queues every topology of config.json that has no row or whose next run is due.
  void enqueueExpired();
  void refresh(const std::string& topology);

  // The worker: a due pass after firstPass, then each queued topology as it
  // comes and a due pass every tick, until stop().
  void run();
  void stop();
  // While run() is under way: requests queue only then.
  bool running() const;

  bool stale(const db::AuditSnapshotRow& row) const;
  const std::string& instance() const { return instance_; }
  db::Database& database() const { return *db_; }
  std::size_t queued() const;

 private:
  std::chrono::system_clock::time_point now() const;
  // Waits for a queued topology until the time; empty when none came or stopping.
  bool nextJob(std::chrono::steady_clock::time_point until, std::string& topology);

  db::DB db_;
  std::shared_ptr<topology::ConfigStore> topologies_;
  Generate generate_;
  Options opts_;
  std::string instance_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  std::set<std::string> pending_;  // queued or being refreshed
  bool running_ = false;
  bool stopping_ = false;
};

// RFC 3339 with seconds and the local zone offset, and its reading (any offset).
std::string rfc3339(std::chrono::system_clock::time_point t);
std::optional<std::chrono::system_clock::time_point> parseRfc3339(const std::string& s);

}  // namespace bv::handlers
