/*
 * Reads files whole, parses INI text from them and writes changed [setup] keys back. LoadINI goes
 * through readFile and parseSimpleIni and falls back to defaults, while readINISetup is a
 * separate, more lenient line reader that reports its errors. patchINISetup rebuilds the text line
 * by line and hands it to files::replaceFile. ReadFileCached shares contents between threads
 * through gCache, guarded by gCacheMu, and reads again when the file's time or size has changed.
 */
#include "core/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "core/files.hpp"
#include "core/strings.hpp"

namespace bv::config {

Result<IniSections> parseSimpleIni(std::string_view text) {
  IniSections out;
  std::string section;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // Without a further newline pos goes one past the size, which ends the loop after the last
    // piece. For "a\nb" pos runs 0, 2, 4 and the size is 3.
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (pos == 1 && startsWith(line, "\xEF\xBB\xBF")) line.remove_prefix(3);
    auto t = trimView(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t.front() == '[' && t.back() == ']') {
      section = std::string(trimView(t.substr(1, t.size() - 2)));
      // Creates the section even if no key follows; a repeated header adds to the existing one.
      out[section];
      continue;
    }
    // The first of the two separators splits the line, so "a: b=c" gives key "a" and value "b=c".
    auto sep = t.find_first_of("=:");
    if (sep == std::string_view::npos) return err("unparseable line: " + std::string(t));
    auto key = std::string(trimView(t.substr(0, sep)));
    auto val = trimView(t.substr(sep + 1));
    // The size check keeps a lone quote character from counting as both the opening and closing
    // one.
    if (val.size() >= 2 && (val.front() == '"' || val.front() == '\'') && val.back() == val.front())
      val = val.substr(1, val.size() - 2);
    out[section][key] = std::string(val);
  }
  return out;
}

Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, because building the message may change errno.
    int e = errno;
    return Error{"open " + path + ": " + std::strerror(e), e == ENOENT ? kNotFound : e};
  }
  std::string data;
  struct stat st{};
  // The size is only a hint for reserving memory; the loop below reads until read() returns 0, so
  // a file that reports size 0 or grows meanwhile is still read to its end.
  if (fstat(fd, &st) == 0 && st.st_size > 0) data.reserve(size_t(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return Error{"read " + path + ": " + std::strerror(e), e};
    }
    if (n == 0) break;
    data.append(buf, size_t(n));
  }
  ::close(fd);
  return data;
}

// Reports no error: if the file can't be read or one line fails to parse, the result holds the
// defaults and INIPath. Otherwise an absent text key becomes empty, while an absent, malformed or
// out-of-range number keeps its default.
AppConfig LoadINI(const std::string& pathIn) {
  AppConfig c;
  std::string path = pathIn.empty() ? "brimvale.ini" : pathIn;
  c.INIPath = path;
  auto text = readFile(path);
  if (!text) return c;
  auto parsed = parseSimpleIni(*text);
  if (!parsed) return c;
  auto& sec = (*parsed)["setup"];
  auto str = [&](const char* k) {
    auto it = sec.find(k);
    return it == sec.end() ? std::string() : it->second;
  };
  auto num = [&](const char* k, int& dst) {
    // The range is checked before narrowing to int. An absent key arrives as an empty string,
    // which parseInt rejects, so dst stays untouched.
    if (auto v = parseInt(str(k)); v && *v >= INT32_MIN && *v <= INT32_MAX) dst = int(*v);
  };
  num("app_port", c.AppPort);
  c.TenantCode = str("tenant_code");
  c.TenantName = str("tenant_name");
  c.DBPath = str("db_path");
  c.LogDBPath = str("log_db_path");
  num("kill_service_timeout", c.KillServiceTimeout);
  num("restart_manual_services", c.RestartManualServices);
  num("respect_services_order", c.RespectServicesOrder);
  num("apply_timeout", c.ApplyTimeout);
  c.Platform = toLowerAscii(trimView(str("platform")));
  c.IsWindows = c.Platform == "windows";
  c.LogLevel = toUpperAscii(trimView(str("log_level")));
  if (c.LogLevel.empty()) c.LogLevel = "INFO";
  std::string url = trim(str("db_remote_url"));
  while (!url.empty() && url.back() == '/') url.pop_back();
  c.DBRemoteURL = url;
  return c;
}

Result<std::map<std::string, std::string>> readINISetup(const std::string& iniPath) {
  auto text = readFile(iniPath);
  if (!text) return text.error();
  std::map<std::string, std::string> out;
  bool inSetup = false;
  for (auto& raw : split(*text, '\n')) {
    // The limit applies to lines outside [setup] too; 65536 bytes still pass, one more fails the
    // whole read.
    if (raw.size() > 64 * 1024) return err("bufio.Scanner: token too long");
    auto t = trimView(raw);
    if (iequalsAscii(t, "[setup]")) {
      inSetup = true;
      continue;
    }
    if (!t.empty() && t.front() == '[') {
      inSetup = false;
      continue;
    }
    if (!inSetup || t.empty() || t.front() == ';') continue;
    auto sep = t.find('=');
    if (sep == std::string_view::npos) continue;
    out[std::string(trimView(t.substr(0, sep)))] = std::string(trimView(t.substr(sep + 1)));
  }
  if (out.empty()) return err("[setup] section not found");
  return out;
}

Status patchINISetup(const std::string& iniPath, const std::vector<std::pair<std::string, std::string>>& values) {
  auto line = [](const std::pair<std::string, std::string>& kv) { return kv.first + " = " + kv.second; };
  // The package keeps the settings in /etc behind a link: replace the file, not the link.
  std::error_code ec;
  std::string target = std::filesystem::exists(iniPath, ec) ? std::filesystem::canonical(iniPath, ec).string() : iniPath;
  // On failure canonical returns an empty path, so the given path is put back.
  if (ec) target = iniPath;
  files::ReplaceOptions o;
  o.mode = 0644;
  auto text = readFile(target);
  if (!text) {
    std::string out = "[setup]\n";
    for (const auto& kv : values) out += line(kv) + "\n";
    return files::replaceFile(target, out, o);
  }
  std::string body = replaceAll(*text, "\r\n", "\n");
  auto lines = split(body, '\n');
  // Splitting "a\n" gives "a" and an empty piece. That piece is dropped because the final loop
  // ends every line with a newline and would otherwise add a blank line on each patch.
  if (!lines.empty() && lines.back().empty() && !body.empty() && body.back() == '\n') lines.pop_back();
  // Marks the values already placed, so flush adds just the rest and a second [setup] section does
  // not get them again.
  std::vector<bool> written(values.size(), false);
  std::vector<std::string> out;
  bool inSetup = false;
  auto flush = [&] {
    for (std::size_t i = 0; i < values.size(); ++i)
      if (!written[i]) {
        out.push_back(line(values[i]));
        written[i] = true;
      }
  };
  for (const auto& raw : lines) {
    auto t = trimView(raw);
    if (iequalsAscii(t, "[setup]")) {
      out.push_back(raw);
      inSetup = true;
      continue;
    }
    if (!t.empty() && t.front() == '[') {
      // Must run before the next header is pushed, or the added keys would land in the following
      // section.
      if (inSetup) flush();
      out.push_back(raw);
      inSetup = false;
      continue;
    }
    auto sep = t.find('=');
    if (inSetup && !t.empty() && t.front() != ';' && sep != std::string_view::npos) {
      auto key = trimView(t.substr(0, sep));
      bool replaced = false;
      for (std::size_t i = 0; i < values.size() && !replaced; ++i)
        if (iequalsAscii(key, values[i].first)) {
          out.push_back(line(values[i]));
          written[i] = true;
          replaced = true;
        }
      if (replaced) continue;
    }
    out.push_back(raw);
  }
  // Covers a [setup] section that runs to the end of the file, where no later header triggers the
  // flush.
  if (inSetup) flush();
  std::string result;
  for (const auto& l : out) result += l + "\n";
  return files::replaceFile(target, result, o);
}

Result<std::string> readSetupKey(const std::string& iniPath, const std::string& key) {
  auto setup = readINISetup(iniPath);
  if (!setup) return setup.error();
  auto it = setup->find(key);
  if (it == setup->end()) return err("key not found: " + key);
  return it->second;
}

namespace {
struct Entry {
  Bytes data;
  std::int64_t mtimeNs;
  std::int64_t size;
};
std::shared_mutex gCacheMu;
std::unordered_map<std::string, Entry> gCache;
std::atomic<std::uint64_t> gReads{0};
}  // namespace

std::uint64_t cacheFileReads() { return gReads.load(); }

Result<Bytes> ReadFileCached(const std::string& path) {
  struct stat st{};
  // When stat fails there is no time or size to check against, so the file is read directly,
  // bypassing both the cache and the gReads counter.
  if (::stat(path.c_str(), &st) != 0) {
    auto r = readFile(path);
    if (!r) return r.error();
    return Bytes(std::make_shared<const std::string>(std::move(*r)));
  }
  // Taken before the read: if the file changes in between, the new contents are stored under the
  // old time, and the next call sees a mismatch and reads again.
  std::int64_t mt = std::int64_t(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  {
    std::shared_lock lk(gCacheMu);
    auto it = gCache.find(path);
    if (it != gCache.end() && it->second.mtimeNs == mt && it->second.size == st.st_size)
      return it->second.data;
  }
  // The read runs without the lock so that hits on other paths are not held up. Threads that miss
  // together each read the file, and the last one to finish sets the entry.
  gReads++;
  auto r = readFile(path);
  if (!r) return r.error();
  // Callers share this immutable string, so bytes they already hold stay valid after the entry is
  // replaced or erased.
  auto bytes = std::make_shared<const std::string>(std::move(*r));
  std::unique_lock lk(gCacheMu);
  gCache[path] = Entry{bytes, mt, std::int64_t(st.st_size)};
  return Bytes(bytes);
}

void InvalidateConfigCache(const std::string& path) {
  std::unique_lock lk(gCacheMu);
  if (path.empty())
    gCache.clear();
  else
    gCache.erase(path);
}

}  // namespace bv::config
