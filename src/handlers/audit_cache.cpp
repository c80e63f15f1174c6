/*
 * Keeps audit snapshots fresh with a single worker loop fed by a queue. enqueue and enqueueExpired
 * add topology ids, run takes them one by one through nextJob, and refresh generates the report
 * and stores the outcome with the time of the next run. The queue, the pending set and the two
 * flags are shared under mu_; database work and report generation happen outside it, so requests
 * can queue meanwhile. The time helpers write and read the text form in which the rows keep their
 * times.
 */
#include "handlers/audit_cache.hpp"

#include <ctime>
#include <filesystem>

#include "core/logger.hpp"
#include "core/strings.hpp"

namespace bv::handlers {

namespace fs = std::filesystem;
using SysClock = std::chrono::system_clock;

std::chrono::minutes auditRefreshInterval(const char* envValue) {
  if (envValue) {
    auto n = parseInt(envValue);
    // "90" gives 90 minutes, "0" and "-5" give 60. The upper limit is 100 years of 365 days, which
    // keeps now plus the interval within the clock's range.
    if (n && *n > 0 && *n <= 60LL * 24 * 365 * 100) return std::chrono::minutes(*n);
  }
  return std::chrono::minutes(60);
}

std::string auditInstanceID(const std::string& configPath) {
  std::error_code ec;
  fs::path abs = fs::absolute(configPath, ec);
  // Normalising is purely textual: "/srv/x/../config.json" becomes "/srv/config.json", and
  // symbolic links are not resolved. If the absolute path cannot be formed, the given one is used.
  std::string s = (ec ? fs::path(configPath) : abs).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string rfc3339(SysClock::time_point t) {
  std::time_t tt = SysClock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  long off = tm.tm_gmtoff;
  if (off == 0) return std::string(buf) + "Z";
  char zone[40];
  // The sign is taken before the offset is made positive: -10800 seconds gives '-' and then 03:00,
  // so "-03:00".
  char sign = off < 0 ? '-' : '+';
  off = off < 0 ? -off : off;
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
  return std::string(buf) + zone;
}

std::optional<SysClock::time_point> parseRfc3339(const std::string& s) {
  int y, mo, d, h, mi, sec, n = 0;
  // The count from %n must be 19, which demands full-width fields: "2024-1-05T10:00:00" consumes
  // 18 characters and is refused.
  if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &sec, &n) != 6 || n != 19)
    return std::nullopt;
  size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    // Fraction digits are skipped, so the result is in whole seconds.
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  }
  // A numeric offset must end the string exactly; that length test runs first and keeps s[i + 3]
  // in range.
  long offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && s[i + 3] == ':') {
    int oh = 0, om = 0;
    if (std::sscanf(s.c_str() + i + 1, "%2d:%2d", &oh, &om) != 2) return std::nullopt;
    offset = (oh * 3600L + om * 60L) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  // Second 60 is let through for leap seconds; timegm carries it into the next minute.
  if (i != s.size() || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  std::time_t utc = timegm(&tm);
  // The fields were read as if UTC, so the offset is subtracted: 12:00:00+05:30 has offset 19800
  // and becomes 06:30:00 UTC.
  return SysClock::from_time_t(utc - offset);
}

// topologies must not be null. instance_ reads the member, not the moved-from parameter, which
// works because topologies_ is declared before it.
AuditCache::AuditCache(db::DB db, std::shared_ptr<topology::ConfigStore> topologies, Generate generate, Options opts)
    : db_(std::move(db)),
      topologies_(std::move(topologies)),
      generate_(std::move(generate)),
      opts_(std::move(opts)),
      instance_(auditInstanceID(topologies_->path())) {}

SysClock::time_point AuditCache::now() const { return opts_.now ? opts_.now() : SysClock::now(); }

bool AuditCache::running() const {
  std::lock_guard lk(mu_);
  return running_;
}

std::size_t AuditCache::queued() const {
  std::lock_guard lk(mu_);
  return queue_.size();
}

bool AuditCache::enqueue(const std::string& topology) {
  {
    std::lock_guard lk(mu_);
    // The capacity counts waiting topologies only; the one being refreshed is in pending_ but no
    // longer in queue_.
    if (pending_.count(topology) || queue_.size() >= opts_.capacity) return false;
    queue_.push_back(topology);
    pending_.insert(topology);
  }
  cv_.notify_all();
  return true;
}

// An unreadable time counts as due. A row that is not completed is stale however far off its next
// run is, whereas enqueueExpired goes by the time alone.
bool AuditCache::stale(const db::AuditSnapshotRow& row) const {
  auto next = parseRfc3339(row.nextRunAt);
  return !next || *next <= now() || row.status != "completed";
}

void AuditCache::enqueueExpired() {
  auto list = topologies_->load();
  if (!list) {
    logger::warn("[audit-cache] load config failed", {{"err", list.message()}});
    return;
  }
  for (const auto& rec : **list) {
    if (rec.idText.empty()) continue;
    // One unreadable row must not stop the pass, so a database error skips just that topology.
    auto next = db::auditNextRunAt(*db_, instance_, rec.idText);
    if (!next) {
      logger::warn("[audit-cache] read next run failed", {{"topology", rec.idText}, {"err", next.message()}});
      continue;
    }
    if (*next) {
      auto at = parseRfc3339(**next);
      if (at && *at > now()) continue;
    }
    (void)enqueue(rec.idText);
  }
}

void AuditCache::refresh(const std::string& topology) {
  const auto t0 = now();
  const auto started = std::chrono::steady_clock::now();
  // Without the mark no report is generated, so a failing database does not cost a full audit.
  if (auto s = db::markAuditRunning(*db_, instance_, topology, rfc3339(t0)); !s) {
    logger::warn("[audit-cache] mark running failed", {{"topology", topology}, {"err", s.message()}});
    return;
  }
  auto report = generate_(topology);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  if (!report) {
    // A failure is retried after its own delay, by default 15 minutes instead of the 60 after a
    // success.
    auto s = db::saveAuditFailure(*db_, instance_, topology, ms.count(), report.message(),
                                  rfc3339(now() + opts_.retryAfterFailure));
    if (!s) logger::warn("[audit-cache] save failure state failed", {{"topology", topology}, {"err", s.message()}});
    return;
  }
  std::string text;
  // dump throws on text that is not valid UTF-8; caught here, it cannot end the worker loop.
  try {
    text = report->toJson().dump();
  } catch (const std::exception& e) {
    logger::warn("[audit-cache] marshal report failed", {{"topology", topology}, {"err", std::string(e.what())}});
    return;
  }
  // One reading serves both times, so the next run lies exactly one interval after completion.
  const auto done = now();
  auto s = db::saveAuditReport(*db_, instance_, topology, report->grade, text, rfc3339(done), ms.count(),
                               rfc3339(done + opts_.interval));
  if (!s) logger::warn("[audit-cache] save snapshot failed", {{"topology", topology}, {"err", s.message()}});
}

bool AuditCache::nextJob(std::chrono::steady_clock::time_point until, std::string& topology) {
  std::unique_lock lk(mu_);
  cv_.wait_until(lk, until, [&] { return stopping_ || !queue_.empty(); });
  // stop() wins over waiting jobs: whatever is still queued is left undone.
  if (stopping_ || queue_.empty()) return false;
  topology = std::move(queue_.front());
  queue_.pop_front();
  return true;
}

void AuditCache::run() {
  {
    std::lock_guard lk(mu_);
    // A second concurrent run() returns at once, and so does one after stop(), since stopping_ is
    // never reset.
    if (stopping_ || running_) return;
    running_ = true;
  }
  auto stopped = [&] {
    std::lock_guard lk(mu_);
    return stopping_;
  };
  {
    // Requests may queue before the first pass; they wait for it.
    std::unique_lock lk(mu_);
    // The condition looks at stopping_ alone, so an enqueue wakes the wait without ending it.
    cv_.wait_for(lk, opts_.firstPass, [&] { return stopping_; });
  }
  auto tick = std::chrono::steady_clock::now() + opts_.tick;
  if (!stopped()) enqueueExpired();
  while (!stopped()) {
    std::string topology;
    if (nextJob(tick, topology)) {
      refresh(topology);
      std::lock_guard lk(mu_);
      // Erased only after the refresh; earlier, a request could queue the same topology again
      // while its report is being made.
      pending_.erase(topology);
      continue;
    }
    // Queued jobs go before a due pass, because nextJob returns them even past the tick. With a
    // 5-minute tick due at minute 5 and work ending at minute 17, tick moves to 20 and one pass
    // runs.
    if (auto t = std::chrono::steady_clock::now(); t >= tick) {
      // A beat missed while refreshing is dropped.
      while (tick <= t) tick += opts_.tick;
      enqueueExpired();
    }
  }
  std::lock_guard lk(mu_);
  running_ = false;
}

void AuditCache::stop() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  // Ends either wait at once; a refresh already under way is finished first.
  cv_.notify_all();
}

}  // namespace bv::handlers
