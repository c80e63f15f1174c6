#pragma once
// Watches every service of every topology: publishes their states, alerts on
// changes this server did not cause and restarts always-on services.
// Also holds the marks of stops/starts this server issued and the
// exclusive-mode table, which the action routes and the scheduler write.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/process.hpp"
#include "db/actionlog.hpp"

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

extern MarkMap brimvaleStops;
extern MarkMap brimvaleStarts;
// Topology id (text) -> in exclusive mode. Not watched while true.
extern SharedMap<bool> ExclusiveMode;

inline constexpr std::chrono::seconds kMarkWindow{180};
inline constexpr std::chrono::seconds kRestartSpacing{120};
inline constexpr std::chrono::seconds kDefaultInterval{30};

// The clock of marks, restart spacing and mark windows; tests set their own (null: the system clock).
void setClock(std::function<TimePoint()> clock);
TimePoint clockNow();

void MarkStoppedByBrimvale(const std::string& name);
void MarkStartedByBrimvale(const std::string& name);
bool recentlyMarked(const MarkMap& marks, const std::string& name, TimePoint now = clockNow());
bool exclusiveModeOn(const std::string& topologyId);

// Current local time as 2024-05-31T14:03:09-03:00.
std::string rfc3339Now();
// {"channel":"alert","id":<uuid>,"timestamp":...,"content":text}
nlohmann::json alertMessage(const std::string& text);
// Sends an alert over the process-wide real-time channel.

using AuditHook = std::function<void(const nlohmann::json& record)>;
using Sender = std::function<void(nlohmann::json message)>;

// The action-log record of an automatic restart.
nlohmann::json alwaysOnRestartRecord(const std::string& topology, const std::string& service, bool stoppedOutside,
                                     bool ok, const std::string& message);

struct Options {
  std::string configPath;
  bool isWindows = false;
  std::chrono::nanoseconds interval = kDefaultInterval;  // below 1 ns means the default
  process::CommandRunner* runner = nullptr;               // null: the system runner
  Sender send;                                            // null: messages go nowhere
  AuditHook audit;                                        // null: restarts are not recorded
  int queryConcurrency = 8;                               // queries of one topology at a time
};

class Monitor {
 public:
  explicit Monitor(Options o);
  // One pass over config.json.
  void Pass();
  // Passes forever, the interval apart.
  [[noreturn]] void Run();

 private:
  TimePoint now() const;
  void send(nlohmann::json m) const;
  void watchTopology(const nlohmann::json& rec);

  Options o_;
  std::map<std::string, std::string> lastStatus_;
  std::map<std::string, TimePoint> lastRestart_;
};

// Start-up's entry: runs the loop forever, restarts recorded in store.
[[noreturn]] void Start(const actionlog::Store& store, const std::string& configPath, bool isWindows,
                        std::chrono::nanoseconds interval, Sender send);

}  // namespace bv::monitor
