#pragma once
// What the server's own host is doing, read straight from /proc, /sys and
// statvfs: machine load for the server-information sampler, and the process
// facts the host listings and service details need.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace bv::service {

// ---- machine load -----------------------------------------------------------

struct MemorySample {
  std::uint64_t total = 0, available = 0, used = 0, free = 0;
  double percent = 0;
};
// /proc/meminfo text (values in kB).
Result<MemorySample> parseMeminfo(std::string_view text);
Result<MemorySample> readVirtualMemory();

// Aggregate "cpu" line of /proc/stat, in clock ticks.
struct CPUTimes {
  std::uint64_t busy = 0;
  std::uint64_t total = 0;
};
Result<CPUTimes> parseCPUTimes(std::string_view procStat);
// Whole-machine use over the given span; 0 when it could not be measured.
double cpuPercentOver(std::chrono::milliseconds span);

struct DiskSample {
  std::uint64_t total = 0, used = 0, free = 0;
  double percent = 0;
};
Result<DiskSample> readDiskUsage(const std::string& mountPoint);

struct NetSample {
  std::uint64_t bytesSent = 0, bytesRecv = 0, packetsSent = 0, packetsRecv = 0;
};
// /proc/net/dev text, summed over every interface.
Result<NetSample> parseNetDev(std::string_view text);
Result<NetSample> readNetCounters();

// One sample: memory, CPU over one second, disk of "/", network.
nlohmann::json sampleServerInfo();

// BRIMVALE_SERVERINFO_INTERVAL_SECS when it holds a positive whole number, else 5 s.
std::chrono::seconds resolveServerInfoInterval();
std::chrono::seconds resolveServerInfoInterval(const char* value);

struct ServerInfoSnapshot {
  nlohmann::json sample;
  std::chrono::system_clock::time_point takenAt;
};
// The last published sample and a short history of the ones before it. The
// server's runtime refreshes it on its own thread, the interval apart; readers
// never wait for a sample.
class ServerInfoCache {
 public:
  // How far back the history reaches, behind the newest sample.
  static constexpr std::chrono::minutes kHistorySpan{15};
  // A second ceiling on the history, so a very short interval cannot grow it
  // past one sample a second over the span.
  static constexpr std::size_t kHistoryLimit = 15 * 60;

  explicit ServerInfoCache(std::size_t historyLimit = kHistoryLimit) : historyLimit_(historyLimit) {}

  // Null before the first refresh.
  std::shared_ptr<const ServerInfoSnapshot> latest() const { return latest_.load(); }
  // Takes a sample (about one second, for the CPU figure) and publishes it.
  void refresh();
  void publish(ServerInfoSnapshot snapshot);
  // Oldest first: the samples within kHistorySpan of the newest, at most the limit.
  std::vector<std::shared_ptr<const ServerInfoSnapshot>> history() const;

 private:
  std::atomic<std::shared_ptr<const ServerInfoSnapshot>> latest_;
  const std::size_t historyLimit_;
  mutable std::mutex historyMu_;
  std::deque<std::shared_ptr<const ServerInfoSnapshot>> history_;
};

// ---- processes ----------------------------------------------------------------

std::vector<pid_t> listPids();

// Name as the kernel keeps it (Name: of /proc/PID/status), widened from the
// command line when the kernel cut it short.
std::optional<std::string> processName(pid_t pid);
// Owner of the real uid; empty when unknown.
std::string processUser(pid_t pid);

struct ProcessMemory {
  std::uint64_t rss = 0;
  std::uint64_t vms = 0;
};
std::optional<ProcessMemory> processMemory(pid_t pid);

struct ProcessTimes {
  char state = '?';
  double cpuSeconds = 0;   // user + system
  double createTime = 0;   // seconds since the epoch
  double cpuPercent = 0;   // use since it started
};
std::optional<ProcessTimes> processTimes(pid_t pid);

std::string processExe(pid_t pid);
std::vector<std::string> processCmdline(pid_t pid);

// bytes / 1 MiB, two decimals, halves away from zero.
double bytesToMB(double bytes);

// ---- CPU cores ----------------------------------------------------------------

int logicalCores();
// Distinct (package, core) pairs; 0 when the host does not tell.
int physicalCores();

}  // namespace bv::service
