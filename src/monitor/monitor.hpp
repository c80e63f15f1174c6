#pragma once
// Watches every service of every topology: publishes their states, alerts on
// changes this server did not cause and restarts always-on services.
// Also holds the marks of stops/starts this server issued and the
// exclusive-mode table, which the action routes and the scheduler write.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/process.hpp"
#include "db/actionlog.hpp"
#include "topology/config_store.hpp"

namespace bv::monitor {

using TimePoint = std::chrono::system_clock::time_point;

// A map shared between threads; entries are replaced whole.
template <class V>
class SharedMap {
 public:
  void set(const std::string& k, V v) {
    std::lock_guard lk(mu_);
    m_[k] = std::move(v);
  }
  std::optional<V> get(const std::string& k) const {
    std::lock_guard lk(mu_);
    auto it = m_.find(k);
    if (it == m_.end()) return std::nullopt;
    return it->second;
  }
  void clear() {
    std::lock_guard lk(mu_);
    m_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, V> m_;
};

using MarkMap = SharedMap<TimePoint>;

inline constexpr std::chrono::seconds kMarkWindow{180};
inline constexpr std::chrono::seconds kRestartSpacing{120};
inline constexpr std::chrono::seconds kDefaultInterval{30};

bool recentlyMarked(const MarkMap& marks, const std::string& name, TimePoint now);

// What the service actions, the scheduler and the monitor share: marks of
// the stops and starts this server issued, the exclusive-mode table and the
// clock both are read against. One per server; tests make their own.
class State {
 public:
  // Null clock: the system clock.
  explicit State(std::function<TimePoint()> clock = nullptr) : clock_(std::move(clock)) {}
  TimePoint now() const { return clock_ ? clock_() : std::chrono::system_clock::now(); }

  void markStopped(const std::string& service) { stops.set(service, now()); }
  void markStarted(const std::string& service) { starts.set(service, now()); }
  bool recentlyStopped(const std::string& service) const { return recentlyMarked(stops, service, now()); }
  bool recentlyStarted(const std::string& service) const { return recentlyMarked(starts, service, now()); }

  // Topology id (text) -> in exclusive mode; not watched while true.
  void setExclusive(const std::string& topologyId, bool on) { exclusive_.set(topologyId, on); }
  bool exclusive(const std::string& topologyId) const { return exclusive_.get(topologyId).value_or(false); }

  MarkMap stops;
  MarkMap starts;

 private:
  std::function<TimePoint()> clock_;
  SharedMap<bool> exclusive_;
};

// Current local time as 2024-05-31T14:03:09-03:00.
std::string rfc3339Now();
// {"channel":"alert","id":<uuid>,"timestamp":...,"content":text}
nlohmann::json alertMessage(const std::string& text);

using AuditHook = std::function<void(const nlohmann::json& record)>;
using Sender = std::function<void(nlohmann::json message)>;

// The action-log record of an automatic restart.
nlohmann::json alwaysOnRestartRecord(const std::string& topology, const std::string& service, bool stoppedOutside,
                                     bool ok, const std::string& message);

struct Options {
  std::shared_ptr<const topology::ConfigStore> topologies;
  bool isWindows = false;
  std::chrono::nanoseconds interval = kDefaultInterval;  // below 1 ns means the default
  process::CommandRunner* runner = nullptr;               // null: the system runner
  Sender send;                                            // null: messages are dropped
  std::shared_ptr<State> state;                           // null: a private one
  AuditHook audit;                                        // null: restarts are not recorded
  int queryConcurrency = 8;                               // queries of one topology at a time
};

class Monitor {
 public:
  explicit Monitor(Options o);
  // One pass over config.json.
  void Pass();
  std::chrono::nanoseconds interval() const { return o_.interval; }

 private:
  TimePoint now() const;
  void send(nlohmann::json m) const;
  void watchTopology(const topology::Record& rec);

  Options o_;
  std::map<std::string, std::string> lastStatus_;
  std::map<std::string, TimePoint> lastRestart_;
};

// Writes each automatic restart to the action log.
AuditHook actionLogHook(const actionlog::Store& store);

}  // namespace bv::monitor
