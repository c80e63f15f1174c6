/*
 * Replaces an INI file's whole text and checks the write by reading it back, reduces an edit to
 * its before and after block, and lists and reads the copies kept in backup_ini or beside the
 * file. The folder and the name prefix are both derived from the INI path, so a copy belongs to
 * its INI by name alone. The read functions join the name they get to the folder without checking
 * it, so the matching name check has to come first. Nothing is remembered between calls; each
 * listing reads the disk again.
 */
#include "ini/service_edit.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>

#include "core/files.hpp"
#include "core/strings.hpp"
#include "ini/fsio.hpp"
#include "ini/unicase.hpp"

namespace bv::ini {

namespace fs = std::filesystem;

namespace {

constexpr size_t kDiffPartLimit = 4000;

// The limit applies to the text before the marker: 4000 bytes come back unchanged, 4001 become
// 4000 plus the marker line.
std::string cut(std::string part) {
  if (part.size() <= kDiffPartLimit) return part;
  part.resize(kDiffPartLimit);
  return part + "\n\u2026 (truncado)";
}

// Takes the half-open range [from, to). Equal bounds give an empty string, which is how a pure
// insertion or deletion shows its empty side.
std::string joinLines(const std::vector<std::string>& lines, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string formatLocal(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// YYYYMMDD_HHMMSS as local time; every field in range, nothing else around it.
std::optional<std::time_t> parseStamp(std::string_view s) {
  // Eight digits, the underscore and six digits make 15; the fixed offsets read below rely on this
  // length.
  if (s.size() != 15 || s[8] != '_') return std::nullopt;
  // Has to run before num, which subtracts '0' from each character without looking at it.
  for (size_t i = 0; i < s.size(); ++i)
    if (i != 8 && (s[i] < '0' || s[i] > '9')) return std::nullopt;
  auto num = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = 0; i < n; ++i) v = v * 10 + (s[at + i] - '0');
    return v;
  };
  int year = num(0, 4), month = num(4, 2), day = num(6, 2);
  int hour = num(9, 2), minute = num(11, 2), second = num(13, 2);
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
  // 20240229 passes because 2024 is a leap year, while 20230229 fails against 28. The check is
  // needed because mktime would turn such a day into 1 March instead of rejecting it.
  int maxDay = kDays[month - 1] + (month == 2 && leapYear(year) ? 1 : 0);
  if (day > maxDay || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // Lets mktime work out whether daylight saving applied at that local time; a fixed 0 would move
  // summer stamps by an hour where it is observed.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

std::string backupDir(const std::string& iniPath) { return fsio::ParentDir(iniPath) + "/backup_ini"; }

}  // namespace

// Skipping the LF after a CR keeps a pair from counting as two line ends: "a\r\nb\rc" becomes
// "a\nb\nc".
std::string uniformLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string iniEditDiff(std::string_view before, std::string_view after) {
  if (before == after) return "(sem altera\u00e7\u00f5es de conte\u00fado)";
  auto b = split(before, '\n');
  auto a = split(after, '\n');
  size_t head = 0;
  while (head < b.size() && head < a.size() && b[head] == a[head]) ++head;
  size_t tail = 0;
  // The tail may only use lines the head has not taken. Going from one line "a" to two, head is 1
  // and nothing remains on the old side, so tail stays 0 and one "a" shows as added.
  while (tail < b.size() - head && tail < a.size() - head && b[b.size() - 1 - tail] == a[a.size() - 1 - tail])
    ++tail;
  std::string was = cut(joinLines(b, head, b.size() - tail));
  std::string now = cut(joinLines(a, head, a.size() - tail));
  return "Linhas a partir de " + std::to_string(head + 1) + ":\n--- ANTES ---\n" + was + "\n--- DEPOIS ---\n" + now;
}

Status writeAndVerify(const std::string& path, std::string_view text, std::string_view mismatchNote) {
  // The temporary file is made exclusively under a fresh name and takes the
  // INI's mode and owner; only a failed rename falls back to writing in place.
  files::ReplaceOptions o;
  files::ReplaceOptions::Report report;
  o.sync = false;
  o.report = &report;
  if (auto st = files::replaceFile(path, text, o); !st) {
    // A failure before the rename is final; the direct write is tried only when the rename itself
    // failed.
    if (!report.renameFailed) return err("failed to write temp file " + report.tmpPath + ": " + st.message());
    if (auto direct = fsio::WriteWhole(path, text, 0644, false, /*keepOnFailure=*/true); !direct)
      return err("failed to rename " + report.tmpPath + " \u2192 " + path + ": " + st.message() +
                 "; direct write also failed: " + direct.message());
  }
  // Reading through the same path shows what later readers will get, so a write that reported
  // success but left other content there is still caught.
  auto back = fsio::ReadAll(path);
  if (!back) return err("file written but verification read failed for " + path + ": " + back.message());
  if (*back != text)
    return err("file written to " + path + " but content mismatch after write (got " + std::to_string(back->size()) +
               " bytes, expected " + std::to_string(text.size()) + " bytes) \u2014 possible OS-level redirection" +
               std::string(mismatchNote));
  return {};
}

// "/a/b//" gives "b", "/" stays "/", and a path without a slash comes back whole.
std::string lastElement(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.find_last_of('/');
  return slash == std::string::npos || p.size() == 1 ? p : p.substr(slash + 1);
}

std::vector<IniBackup> listIniBackups(const std::string& iniPath) {
  std::vector<IniBackup> out;
  // The underscore is part of the prefix, so for app.ini the name app.ini_20240131_120000 matches
  // and app.ini.bkp does not.
  const std::string prefix = lastElement(iniPath) + "_";
  std::error_code ec;
  fs::directory_iterator it(backupDir(iniPath), ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (!startsWith(name, prefix)) continue;
    struct stat st;
    // lstat does not follow links, so a link is listed with its own size and time. An entry that
    // cannot be examined is skipped without ending the listing.
    if (::lstat(it->path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    auto stamp = parseStamp(std::string_view(name).substr(prefix.size()));
    // A name with the right prefix but no valid stamp is still listed, dated by its modification
    // time.
    out.push_back({name, formatLocal(stamp ? *stamp : st.st_mtime), std::uint64_t(st.st_size)});
  }
  // The names share one prefix and the stamp runs from year to second, so descending text order
  // puts the newest stamp first.
  std::sort(out.begin(), out.end(), [](const IniBackup& x, const IniBackup& y) { return x.file > y.file; });
  return out;
}

// Without a slash the joined path stays directly inside backup_ini, and the required prefix rules
// out "..".
bool validBackupName(const std::string& iniPath, const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && startsWith(name, lastElement(iniPath) + "_");
}

Result<std::string> readIniBackup(const std::string& iniPath, const std::string& name) {
  return fsio::ReadAll(backupDir(iniPath) + "/" + name);
}

namespace {
std::string besideCopyName(const std::string& iniPath) { return lastElement(iniPath) + ".bkp"; }
}  // namespace

std::vector<IniBackup> listIniCopies(const std::string& iniPath) {
  // Shown dates have whole seconds; copies made within one second are told
  // apart by when the file was written.
  auto writtenAt = [](const std::string& path) {
    struct stat st;
    // A copy that has gone since it was listed counts as oldest among those with the same date.
    if (::lstat(path.c_str(), &st) != 0) return std::int64_t(0);
    return std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  };
  std::vector<std::pair<IniBackup, std::int64_t>> all;
  for (auto& b : listIniBackups(iniPath)) {
    // Has to be read before the next line moves b and its file name away.
    auto at = writtenAt(backupDir(iniPath) + "/" + b.file);
    all.emplace_back(std::move(b), at);
  }
  const std::string beside = fsio::ParentDir(iniPath) + "/" + besideCopyName(iniPath);
  struct stat st;
  // Only a regular file counts here; a link or folder with the .bkp name is left out.
  if (::lstat(beside.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    all.emplace_back(IniBackup{besideCopyName(iniPath), formatLocal(st.st_mtime), std::uint64_t(st.st_size)},
                     writtenAt(beside));
  // The dates have fixed width, so comparing them as text orders them by time. On a full tie the
  // stable sort keeps the backup_ini copies ahead of the one beside the file.
  std::stable_sort(all.begin(), all.end(), [](const auto& x, const auto& y) {
    return x.first.dateTime != y.first.dateTime ? x.first.dateTime > y.first.dateTime : x.second > y.second;
  });
  std::vector<IniBackup> out;
  for (auto& [b, at] : all) out.push_back(std::move(b));
  return out;
}

bool validCopyName(const std::string& iniPath, const std::string& name) {
  return validBackupName(iniPath, name) || name == besideCopyName(iniPath);
}

Result<std::string> readIniCopy(const std::string& iniPath, const std::string& name) {
  // The .bkp name lacks the underscore prefix, so it can never also mean a file in backup_ini.
  if (name == besideCopyName(iniPath)) return fsio::ReadAll(fsio::ParentDir(iniPath) + "/" + name);
  return readIniBackup(iniPath, name);
}

}  // namespace bv::ini
