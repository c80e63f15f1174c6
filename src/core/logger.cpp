/*
 * Turns log calls into single text lines and appends them to a file that is rotated by size. A
 * call to write first checks the threshold, then joins message and attributes into one string and
 * hands it to the spdlog logger that Init published; with no logger yet, the line goes to standard
 * error. The sink counts the bytes it has written and, when the next line would pass the limit,
 * renames the file, prunes old backups and opens a new one. Writers take the shared logger pointer
 * with atomic loads, so a later Init can swap it while they run.
 */
#include "core/logger.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "core/strings.hpp"

namespace bv::logger {

// Surrounding blanks and letter case do not matter. Unrecognised text, empty text included, falls
// back to Info instead of failing.
Level ParseLevel(std::string_view text) {
  auto t = toUpperAscii(trimView(text));
  if (t == "DEBUG") return Level::Debug;
  if (t == "ERROR") return Level::Error;
  return Level::Info;
}

// Takes any number, not just the four enum values: one between two levels gets the name of the
// lower, so 5 is WARN, and everything below 0 is DEBUG.
const char* levelName(int level) {
  if (level >= 8) return "ERROR";
  if (level >= 4) return "WARN";
  if (level >= 0) return "INFO";
  return "DEBUG";
}

// to_chars without a precision gives the shortest text that reads back as the same double,
// whatever the locale: 0.1 becomes "0.1". It writes no terminating zero, so the end comes from
// r.ptr.
Attr::Attr(std::string k, double v) : key(std::move(k)) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  value.assign(buf, r.ptr);
}
Attr::Attr(std::string k, std::chrono::nanoseconds d) : key(std::move(k)), value(formatDuration(d)) {}

namespace {

// Blanks and line breaks alone call for quotes. An empty value is written bare, as in "k=".
bool needsQuote(std::string_view v) {
  return v.find_first_of(" \t\r\n") != std::string_view::npos;
}

// Quoting keeps a value with blanks in one piece, and escaping keeps a line break inside it from
// splitting the record: the value a b"c is written as "a b\"c".
void appendValue(std::string& out, std::string_view v) {
  if (!needsQuote(v)) {
    out += v;
    return;
  }
  out += '"';
  // Read as unsigned so that bytes from 0x80 up do not turn negative and fall under the 0x20 test;
  // UTF-8 text passes unchanged.
  for (unsigned char c : v) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        // Other control bytes become two hex digits, so an escape byte shows as \x1b.
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  out += '"';
}

spdlog::level::level_enum toSpd(Level l) {
  switch (l) {
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    default: return spdlog::level::err;
  }
}

// Prints the same level names as levelName in place of spdlog's own, so file lines match those of
// formatLine. Anything above warn, critical included, is ERROR.
class LevelFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    const char* n = "INFO";
    switch (msg.level) {
      case spdlog::level::trace:
      case spdlog::level::debug: n = "DEBUG"; break;
      case spdlog::level::info: n = "INFO"; break;
      case spdlog::level::warn: n = "WARN"; break;
      default: n = "ERROR";
    }
    dest.append(n, n + std::strlen(n));
  }
  // spdlog copies a formatter together with its custom flags, so the flag must be able to
  // duplicate itself.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

// Size-rotating file: the full file is renamed with a UTC time stamp before
// the extension and a fresh one started; only the newest backups are kept.
class RotatingSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // A failed open is not reported here; fd_ stays negative and the next record tries again.
  RotatingSink(std::string dir, std::uint64_t maxBytes, int maxBackups)
      : dir_(std::move(dir)), max_(maxBytes), keep_(maxBackups) {
    open();
  }
  ~RotatingSink() override {
    if (fd_ >= 0) ::close(fd_);
  }

 protected:
  // base_sink calls this with its mutex held, which is what guards fd_ and size_. A record is
  // dropped when the file still cannot be opened.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    if (fd_ < 0) open();
    if (fd_ < 0) return;
    // With a limit of 100, a 20-byte line rotates a file of 90 bytes but not one of 80. The size_
    // > 0 test lets a line longer than the limit go whole into an empty file instead of rotating
    // that file.
    if (size_ + buf.size() > max_ && size_ > 0) rotate();
    const char* p = buf.data();
    size_t n = buf.size();
    // One write per line keeps concurrent lines whole.
    ssize_t w = ::write(fd_, p, n);
    if (w > 0) size_ += std::uint64_t(w);
  }
  // Nothing to do: lines go straight to write() and are not buffered in the process.
  void flush_() override {}

 private:
  std::string path() const { return dir_ + "/brimvale.log"; }
  void open() {
    fd_ = ::open(path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    struct stat st{};
    // Counting starts from the length already on disk, so a restart carries on towards the same
    // limit.
    size_ = (fd_ >= 0 && fstat(fd_, &st) == 0) ? std::uint64_t(st.st_size) : 0;
  }
  // The rename must come before open(), which would otherwise reopen the full file under the same
  // name.
  void rotate() {
    ::close(fd_);
    fd_ = -1;
    auto now = std::chrono::system_clock::now();
    auto t = std::chrono::system_clock::to_time_t(now);
    int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[64];
    // Zero-padded fields from year down to millisecond make name order follow time order, which
    // prune() relies on. UTC keeps clock changes for summer time from upsetting it.
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d-%02d-%02d.%03d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    std::string target = dir_ + "/brimvale-" + stamp + ".log";
    // Two rotations in one millisecond must not overwrite each other.
    for (int i = 1; ::access(target.c_str(), F_OK) == 0; ++i)
      target = dir_ + "/brimvale-" + stamp + "-" + std::to_string(i) + ".log";
    ::rename(path().c_str(), target.c_str());
    prune();
    open();
  }
  void prune() {
    std::vector<std::string> backups;
    if (DIR* d = ::opendir(dir_.c_str())) {
      while (auto* e = ::readdir(d)) {
        std::string n = e->d_name;
        // The live file is brimvale.log, without the hyphen, so it is never picked for deletion.
        if (startsWith(n, "brimvale-") && endsWith(n, ".log")) backups.push_back(n);
      }
      ::closedir(d);
    }
    std::sort(backups.begin(), backups.end());
    // Oldest names come first: with 7 backups and keep_ at 5 the first two go. A name leaves the
    // list even if its unlink fails, so the loop still ends.
    while (int(backups.size()) > keep_) {
      ::unlink((dir_ + "/" + backups.front()).c_str());
      backups.erase(backups.begin());
    }
  }

  std::string dir_;
  std::uint64_t max_;
  int keep_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Holds a Level as a number; 0 means Info applies until Init sets another.
std::atomic<int> gThreshold{0};
// Read and replaced through atomic_load and atomic_store; gInitMu just keeps two Init calls apart.
std::shared_ptr<spdlog::logger> gLogger;
std::mutex gInitMu;

std::unique_ptr<spdlog::formatter> makeFormatter() {
  auto f = std::make_unique<spdlog::pattern_formatter>();
  // The flag must be added before set_pattern, which compiles the pattern and looks up %* at that
  // point.
  f->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%d %H:%M:%S,%e %*: %v");
  return f;
}

}  // namespace

void Init(Level threshold, const std::string& dir, std::uint64_t maxBytes, int maxBackups) {
  std::lock_guard lk(gInitMu);
  auto sink = std::make_shared<RotatingSink>(dir.empty() ? "." : dir, maxBytes, maxBackups);
  sink->set_formatter(makeFormatter());
  auto lg = std::make_shared<spdlog::logger>("brimvale", sink);
  // spdlog itself lets everything through; gThreshold is the one filter, applied in write().
  lg->set_level(spdlog::level::trace);
  lg->flush_on(spdlog::level::trace);
  // A writer that already loaded the previous logger keeps it alive through its own reference and
  // finishes there.
  std::atomic_store(&gLogger, lg);
  gThreshold = int(threshold);
}

bool enabled(Level level) { return int(level) >= gThreshold.load(); }

std::string formatRecord(std::string_view msg, Attrs attrs) {
  std::string out(msg);
  for (const auto& a : attrs) {
    // An attribute with neither key nor value adds nothing, not even a blank.
    if (a.key.empty() && a.value.empty()) continue;
    out += ' ';
    out += a.key;
    out += '=';
    appendValue(out, a.value);
  }
  return out;
}

// Builds by hand the layout that makeFormatter gives spdlog, in local time, for lines that do not
// pass through the sink.
std::string formatLine(std::chrono::system_clock::time_point t, Level level, std::string_view msg,
                       Attrs attrs) {
  auto tt = std::chrono::system_clock::to_time_t(t);
  int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char head[64];
  std::snprintf(head, sizeof head, "%04d-%02d-%02d %02d:%02d:%02d,%03d %s: ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms, levelName(int(level)));
  return head + formatRecord(msg, attrs) + "\n";
}

void write(Level level, std::string_view msg, Attrs attrs) {
  // Checked before any formatting, so a dropped record costs no string building here.
  if (!enabled(level)) return;
  auto lg = std::atomic_load(&gLogger);
  std::string rec = formatRecord(msg, attrs);
  if (!lg) {
    // Before Init (tools, early start-up) lines go to standard error.
    auto line = formatLine(std::chrono::system_clock::now(), level, msg, attrs);
    std::fwrite(line.data(), 1, line.size(), stderr);
    return;
  }
  // Passed as finished text, not as a format string, so braces in a message stay as they are.
  lg->log(toSpd(level), std::string_view(rec));
}

void flush() {
  if (auto lg = std::atomic_load(&gLogger)) lg->flush();
}

}  // namespace bv::logger
