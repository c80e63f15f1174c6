/*
 * Measures the host through /proc, /sys, statvfs and sysconf: machine load, facts about single
 * processes, and core counts. The parse functions work on text alone, and thin readers feed them
 * from slurp. takeSnapshot gathers one load sample as JSON, and ServerInfoCache publishes it to
 * readers on other threads. A process can exit between two reads, so the per-process functions
 * answer a missing file with an empty or null result instead of an error.
 */
#include "service/hostinfo.hpp"

#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "core/logger.hpp"
#include "core/strings.hpp"

namespace bv::service {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Reads to the end of the stream without asking for a size first, because files under /proc report
// a size of 0. An empty file is a success with an empty string, as for the cmdline of a kernel
// thread.
Result<std::string> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return err("open " + path + ": " + std::strerror(errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string procPath(pid_t pid, const char* leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

// A run of blanks counts as one separator and blanks at either end yield nothing, so the padded
// columns of /proc files keep fixed indexes.
std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    size_t j = i;
    while (j < s.size() && !(s[j] == ' ' || s[j] == '\t' || s[j] == '\n' || s[j] == '\r')) ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Digits only: a sign, a blank or a unit gives nullopt. listPids and the core counters rely on
// this to tell numbered directories from the others.
std::optional<std::uint64_t> toU64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + std::uint64_t(c - '0');
  }
  return v;
}

// A whole of 0 gives 0 instead of a NaN or infinity, which JSON cannot hold.
double percentOf(double part, double whole) { return whole > 0 ? part / whole * 100.0 : 0.0; }

// Asked once and kept, as the tick rate is fixed while the process runs; 100 stands in when
// sysconf has no answer.
long clockTicks() {
  static const long t = [] {
    long v = ::sysconf(_SC_CLK_TCK);
    return v > 0 ? v : 100;
  }();
  return t;
}

// btime is the wall time of the boot in seconds since the epoch; processTimes adds a process's
// start offset to it.
std::optional<double> bootTime() {
  auto text = slurp("/proc/stat");
  if (!text) return std::nullopt;
  for (const auto& line : split(*text, '\n')) {
    if (!startsWith(line, "btime ")) continue;
    if (auto v = toU64(trim(line.substr(6)))) return double(*v);
  }
  return std::nullopt;
}

std::optional<double> uptimeSeconds() {
  auto text = slurp("/proc/uptime");
  if (!text) return std::nullopt;
  auto w = words(*text);
  if (w.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(w[0].c_str(), &end);
  // strtod leaves end at the start when it read no number, which tells bad text from a real 0.
  if (end == w[0].c_str()) return std::nullopt;
  return v;
}

}  // namespace

// ---- machine load -----------------------------------------------------------

Result<MemorySample> parseMeminfo(std::string_view text) {
  // Lines without a colon or a leading number are skipped. Only MemTotal and MemFree are required;
  // the other keys count as 0 or have a substitute.
  std::map<std::string, std::uint64_t> kb;
  for (const auto& line : split(text, '\n')) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    auto w = words(std::string_view(line).substr(colon + 1));
    if (w.empty()) continue;
    if (auto v = toU64(w[0])) kb[trim(std::string_view(line).substr(0, colon))] = *v;
  }
  auto get = [&kb](const char* k) -> std::optional<std::uint64_t> {
    auto it = kb.find(k);
    if (it == kb.end()) return std::nullopt;
    return it->second * 1024;
  };
  auto total = get("MemTotal");
  auto free = get("MemFree");
  if (!total || !free || *total == 0) return err("meminfo: no MemTotal/MemFree");
  std::uint64_t buffers = get("Buffers").value_or(0);
  // SReclaimable is kernel slab memory that can be given back on demand, so it counts as cache and
  // not as used.
  std::uint64_t cached = get("Cached").value_or(0) + get("SReclaimable").value_or(0);
  MemorySample m;
  m.total = *total;
  m.free = *free;
  // Kernels before 3.14 have no MemAvailable.
  m.available = get("MemAvailable").value_or(*free + buffers + cached);
  // With total 1000, free 200, buffers 50 and cached 250, used is 500 and percent 50. Should the
  // sum exceed total, the unsigned subtraction would wrap, so used then falls back to total less
  // free.
  std::uint64_t reclaimable = *free + buffers + cached;
  m.used = reclaimable <= m.total ? m.total - reclaimable : m.total - m.free;
  m.percent = percentOf(double(m.used), double(m.total));
  return m;
}

Result<MemorySample> readVirtualMemory() {
  auto text = slurp("/proc/meminfo");
  if (!text) return text.error();
  return parseMeminfo(*text);
}

Result<CPUTimes> parseCPUTimes(std::string_view procStat) {
  for (const auto& line : split(procStat, '\n')) {
    auto w = words(line);
    // The exact match passes over the per-core lines cpu0, cpu1 and so on.
    if (w.empty() || w[0] != "cpu") continue;
    // user nice system idle iowait irq softirq steal; guest time is already in user and nice.
    if (w.size() < 5) break;
    CPUTimes t;
    std::uint64_t idle = 0;
    for (size_t i = 1; i < w.size() && i <= 8; ++i) {
      auto v = toU64(w[i]);
      if (!v) return err("stat: bad cpu line");
      t.total += *v;
      // Columns 4 and 5 are idle and iowait, so waiting for a disk counts as idle. For "cpu 10 0
      // 10 70 10 0 0 0" total is 100, idle 80 and busy 20.
      if (i == 4 || i == 5) idle += *v;
    }
    t.busy = t.total - idle;
    return t;
  }
  return err("stat: no cpu line");
}

// The kernel's counters run from boot, so the use is the difference of two readings: total 1000 to
// 1400 with busy 200 to 300 gives 25. The calling thread sleeps for the whole span.
double cpuPercentOver(std::chrono::milliseconds span) {
  auto read = []() -> Result<CPUTimes> {
    auto text = slurp("/proc/stat");
    if (!text) return text.error();
    return parseCPUTimes(*text);
  };
  auto a = read();
  std::this_thread::sleep_for(span);
  auto b = read();
  // No growth in total, as with a span shorter than a tick, would leave nothing to divide by.
  if (!a || !b || b->total <= a->total) return 0;
  // busy can go backwards when the kernel corrects its idle figures; it then counts as 0, since
  // the unsigned difference would wrap.
  double busy = b->busy >= a->busy ? double(b->busy - a->busy) : 0.0;
  double pct = percentOf(busy, double(b->total - a->total));
  return pct > 100 ? 100 : pct;
}

Result<DiskSample> readDiskUsage(const std::string& mountPoint) {
  struct statvfs st {};
  if (::statvfs(mountPoint.c_str(), &st) != 0) return err("statvfs " + mountPoint + ": " + std::strerror(errno));
  DiskSample d;
  // statvfs counts blocks in units of f_frsize; f_bsize steps in only when that is 0.
  const std::uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
  d.total = std::uint64_t(st.f_blocks) * unit;
  // f_bavail leaves out the blocks reserved for root while f_bfree includes them, so used and free
  // may add up to less than total. With 100 blocks, 30 free and 25 available, used is 70 and
  // percent is 70 of 95, about 73.7.
  d.free = std::uint64_t(st.f_bavail) * unit;
  d.used = (std::uint64_t(st.f_blocks) - std::uint64_t(st.f_bfree)) * unit;
  // Of the space an ordinary user can have, as df shows it.
  d.percent = percentOf(double(d.used), double(d.used + d.free));
  return d;
}

Result<NetSample> parseNetDev(std::string_view text) {
  NetSample n;
  // Tells a host whose counters are all 0, which is a valid sample, from text in which no
  // interface line could be read.
  bool any = false;
  for (const auto& line : split(text, '\n')) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;  // the two header lines
    auto w = words(std::string_view(line).substr(colon + 1));
    if (w.size() < 10) continue;
    // Eight receive columns come first, then the transmit ones: 0 and 1 are bytes and packets
    // received, 8 and 9 bytes and packets sent.
    auto rb = toU64(w[0]), rp = toU64(w[1]), sb = toU64(w[8]), sp = toU64(w[9]);
    if (!rb || !rp || !sb || !sp) continue;
    n.bytesRecv += *rb;
    n.packetsRecv += *rp;
    n.bytesSent += *sb;
    n.packetsSent += *sp;
    any = true;
  }
  if (!any) return err("net/dev: no interfaces");
  return n;
}

Result<NetSample> readNetCounters() {
  auto text = slurp("/proc/net/dev");
  if (!text) return text.error();
  return parseNetDev(*text);
}

namespace {

ServerInfoSnapshot takeSnapshot() {
  // All four keys are there from the start. A reading that fails leaves its own part at this
  // default and the others are still filled.
  json s = {{"memory", json::object()}, {"cpu", {{"percent", 0}}}, {"disk", json::object()},
            {"network", json::object()}};
  if (auto m = readVirtualMemory()) {
    s["memory"] = {{"total", m->total}, {"available", m->available}, {"used", m->used}, {"free", m->free},
                   {"percent", m->percent}};
  } else {
    logger::error("[infos] mem sample", {{"err", m.message()}});
  }
  s["cpu"]["percent"] = cpuPercentOver(std::chrono::seconds(1));
  if (auto d = readDiskUsage("/")) {
    s["disk"] = {{"total", d->total}, {"used", d->used}, {"free", d->free}, {"percent", d->percent}};
  } else {
    logger::error("[infos] disk sample", {{"err", d.message()}});
  }
  if (auto n = readNetCounters()) {
    s["network"] = {{"bytes_sent", n->bytesSent}, {"bytes_recv", n->bytesRecv}, {"packets_sent", n->packetsSent},
                    {"packets_recv", n->packetsRecv}};
  }
  // Stamped after the CPU wait, so takenAt marks the end of the measured second.
  return {std::move(s), std::chrono::system_clock::now()};
}

}  // namespace

json sampleServerInfo() { return takeSnapshot().sample; }

// Null, zero, negative numbers and text that parseInt refuses all fall back to 5 s, so the result
// is positive and a refresh loop cannot spin.
std::chrono::seconds resolveServerInfoInterval(const char* value) {
  if (value) {
    auto v = parseInt(trim(value));
    if (v && *v > 0) return std::chrono::seconds(*v);
  }
  return std::chrono::seconds(5);
}

std::chrono::seconds resolveServerInfoInterval() {
  return resolveServerInfoInterval(std::getenv("BRIMVALE_SERVERINFO_INTERVAL_SECS"));
}

void ServerInfoCache::refresh() { publish(takeSnapshot()); }

// One immutable snapshot is shared by the history and latest_, so a reader may keep it after the
// history has dropped it. latest_ is atomic and set outside the lock; for a moment a reader can
// find the sample in history() but not yet in latest().
void ServerInfoCache::publish(ServerInfoSnapshot snapshot) {
  auto snap = std::make_shared<const ServerInfoSnapshot>(std::move(snapshot));
  {
    // Cut by count first, then by age against the new sample's own time, not the clock. At 5 s
    // apart and the default limit, age decides: samples up to 900 s older stay, 181 in all. The
    // empty check in the second loop covers a limit of 0.
    std::lock_guard lock(historyMu_);
    // A clock set back leaves older-looking samples behind; the history keeps arrival order.
    history_.push_back(snap);
    while (history_.size() > historyLimit_) history_.pop_front();
    while (!history_.empty() && history_.front()->takenAt < snap->takenAt - kHistorySpan) history_.pop_front();
  }
  latest_.store(std::move(snap));
}

// Copies the pointers under the lock, not the samples, so publish is held up only briefly.
std::vector<std::shared_ptr<const ServerInfoSnapshot>> ServerInfoCache::history() const {
  std::lock_guard lock(historyMu_);
  return {history_.begin(), history_.end()};
}

// ---- processes ----------------------------------------------------------------

std::vector<pid_t> listPids() {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    auto n = e.path().filename().string();
    if (auto v = toU64(n); v && *v > 0) out.push_back(pid_t(*v));
  }
  // Ascending order matters to callers that stop at the first match: the lowest pid wins.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> processCmdline(pid_t pid) {
  std::vector<std::string> out;
  auto text = slurp(procPath(pid, "cmdline"));
  if (!text) return out;
  // The kernel ends each argument with a NUL, so the closing ones are stripped first; otherwise
  // the last would be taken for a separator.
  std::string s = *text;
  while (!s.empty() && s.back() == '\0') s.pop_back();
  if (s.empty()) return out;
  return split(s, '\0');
}

std::optional<std::string> processName(pid_t pid) {
  auto text = slurp(procPath(pid, "status"));
  if (!text) return std::nullopt;
  for (const auto& line : split(*text, '\n')) {
    if (!startsWith(line, "Name:")) continue;
    std::string name = trim(line.substr(5));
    // The kernel keeps 15 bytes of a name.
    if (name.size() >= 15) {
      // "notification-daemon" is kept as "notification-da"; an args[0] of
      // /usr/lib/notification-daemon starts with that and restores the full name. When the command
      // line does not begin with the short name, the short one stays.
      auto args = processCmdline(pid);
      if (!args.empty()) {
        std::string full = fs::path(args[0]).filename().string();
        if (startsWith(full, name)) name = full;
      }
    }
    return name;
  }
  return std::nullopt;
}

std::string processUser(pid_t pid) {
  auto text = slurp(procPath(pid, "status"));
  if (!text) return "";
  for (const auto& line : split(*text, '\n')) {
    if (!startsWith(line, "Uid:")) continue;
    auto w = words(std::string_view(line).substr(4));
    if (w.empty()) return "";
    auto uid = toU64(w[0]);
    if (!uid) return "";
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf(4096);
    // ERANGE means the entry did not fit, so the buffer doubles from 4096 bytes up to 1 MiB. A uid
    // without an entry leaves found null and gives an empty name.
    while (::getpwuid_r(uid_t(*uid), &pw, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 20))
      buf.resize(buf.size() * 2);
    return found ? std::string(found->pw_name) : std::string();
  }
  return "";
}

std::optional<ProcessMemory> processMemory(pid_t pid) {
  auto text = slurp(procPath(pid, "statm"));
  if (!text) return std::nullopt;
  auto w = words(*text);
  if (w.size() < 2) return std::nullopt;
  // statm counts pages: "5000 1200" with pages of 4096 bytes is a vms of 20480000 and an rss of
  // 4915200.
  auto size = toU64(w[0]), resident = toU64(w[1]);
  if (!size || !resident) return std::nullopt;
  static const std::uint64_t page = std::uint64_t(::sysconf(_SC_PAGESIZE));
  return ProcessMemory{*resident * page, *size * page};
}

std::optional<ProcessTimes> processTimes(pid_t pid) {
  auto text = slurp(procPath(pid, "stat"));
  if (!text) return std::nullopt;
  // The name in parentheses may hold spaces and parentheses itself.
  auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  auto f = words(std::string_view(*text).substr(close + 1));
  // f[0] is field 3 (state); utime, stime and starttime are fields 14, 15 and 22.
  if (f.size() < 20 || f[0].empty()) return std::nullopt;
  // The index is the field number less 3, so field 14 is f[11] and field 22 is f[19].
  auto utime = toU64(f[11]), stime = toU64(f[12]), start = toU64(f[19]);
  if (!utime || !stime || !start) return std::nullopt;
  const double tck = double(clockTicks());
  ProcessTimes t;
  t.state = f[0][0];
  t.cpuSeconds = double(*utime + *stime) / tck;
  // With 100 ticks a second, utime 300, stime 200 and start 1000 are 5 s of CPU and a start 10 s
  // after boot. At an uptime of 60 s that is 5 of 50 s, or 10 percent; a process with several
  // threads can pass 100.
  const double startAfterBoot = double(*start) / tck;
  if (auto bt = bootTime()) t.createTime = *bt + startAfterBoot;
  if (auto up = uptimeSeconds(); up && *up > startAfterBoot)
    t.cpuPercent = t.cpuSeconds / (*up - startAfterBoot) * 100.0;
  return t;
}

// Empty when the link cannot be read, as for kernel threads or, without the rights, another user's
// process. The kernel adds " (deleted)" to the target once the file is gone, and that text is
// passed on.
std::string processExe(pid_t pid) {
  std::error_code ec;
  auto target = fs::read_symlink(procPath(pid, "exe"), ec);
  return ec ? std::string() : target.string();
}

// Scaling by 100 before rounding keeps two decimals: 1000000 bytes are 0.9537 MiB and give 0.95.
double bytesToMB(double bytes) { return std::round(bytes / 1048576.0 * 100.0) / 100.0; }

// ---- CPU cores ----------------------------------------------------------------

int logicalCores() {
  // Counts the cpu0, cpu1 directories; siblings such as cpufreq drop out because no number follows
  // "cpu". Offline cores have a directory too, which is why the fallback asks for configured and
  // not online processors.
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/sys/devices/system/cpu", ec)) {
    auto name = e.path().filename().string();
    if (startsWith(name, "cpu") && toU64(std::string_view(name).substr(3))) ++n;
  }
  if (n > 0) return n;
  long v = ::sysconf(_SC_NPROCESSORS_CONF);
  return v > 0 ? int(v) : 0;
}

int physicalCores() {
  // Hyperthreads of one core share the same pair, so the set holds it once. The package belongs in
  // the pair because core ids repeat between packages: 2 packages of 4 cores with 2 threads each
  // are 16 entries but 8 pairs.
  std::set<std::pair<std::string, std::string>> cores;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/sys/devices/system/cpu", ec)) {
    auto name = e.path().filename().string();
    if (!startsWith(name, "cpu") || !toU64(std::string_view(name).substr(3))) continue;
    auto pkg = slurp((e.path() / "topology/physical_package_id").string());
    auto core = slurp((e.path() / "topology/core_id").string());
    if (pkg && core) cores.emplace(trim(*pkg), trim(*core));
  }
  if (!cores.empty()) return int(cores.size());
  // No topology in sysfs: the same pairs from /proc/cpuinfo.
  auto info = slurp("/proc/cpuinfo");
  if (!info) return 0;
  std::string pkg, core;
  // Called at the blank line that ends each processor's block. A block without a core id adds
  // nothing, so a host that does not list them ends at 0.
  auto flush = [&] {
    if (!core.empty()) cores.emplace(pkg, core);
    pkg.clear();
    core.clear();
  };
  for (const auto& line : split(*info, '\n')) {
    auto colon = line.find(':');
    if (trim(line).empty()) {
      flush();
      continue;
    }
    if (colon == std::string::npos) continue;
    std::string key = trim(std::string_view(line).substr(0, colon));
    std::string value = trim(std::string_view(line).substr(colon + 1));
    if (key == "physical id") pkg = value;
    else if (key == "core id") core = value;
  }
  // The last block may have no blank line after it. If it had one, core is already empty and this
  // does nothing.
  flush();
  return int(cores.size());
}

}  // namespace bv::service
