/*
 * Cleans, reads, copies and repoints INI files on top of the line-preserving document, and picks
 * free numbered destination paths. Helpers split and join paths after bringing them to one
 * spelling with CleanPath. Parsing collects the path pair of sections that have both keys, and the
 * repointing step relies on that to change them together. Failures come back as a status or as a
 * list of failed files, and callers are expected to check them.
 */
#include "ini/iniops.hpp"

#include <fcntl.h>
#include "core/logger.hpp"
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>

#include "core/files.hpp"
#include "core/strings.hpp"
#include "ini/fsio.hpp"
#include "ini/unicase.hpp"

namespace bv::ini {
namespace {

// An empty dir is handled apart because "" + "/" + elem would turn a relative path into a rooted
// one.
std::string joinPath(const std::string& dir, const std::string& elem) {
  if (dir.empty()) return CleanPath(elem);
  return CleanPath(dir + "/" + elem);
}

// Folder part and last element, the way a slash-separated path splits.
std::pair<std::string, std::string> splitPath(const std::string& path) {
  // Cleaning first removes a trailing slash, so "/a/b/" gives "/a" and "b". "/x" gives "/" and
  // "x", and "x" gives "." and "x".
  std::string p = CleanPath(path);
  auto pos = p.find_last_of('/');
  if (pos == std::string::npos) return {".", p};
  return {pos == 0 ? "/" : p.substr(0, pos), p.substr(pos + 1)};
}

// Adds one to a run of decimal digits, growing it on carry (999 -> 1000).
std::string incrementDigits(std::string digits) {
  // Works on text, so leading zeros and width survive and long runs cannot overflow: 0199 becomes
  // 0200. An empty run becomes 1.
  for (size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return digits;
    }
    digits[i] = '0';
  }
  return "1" + digits;
}

size_t trailingDigits(const std::string& s) {
  size_t n = 0;
  while (n < s.size() && s[s.size() - 1 - n] >= '0' && s[s.size() - 1 - n] <= '9') ++n;
  return n;
}

// Next path after `path` whose last element ends in at least three digits.
std::string nextNumbered(const std::string& path) {
  auto [dir, base] = splitPath(path);
  size_t w = trailingDigits(base);
  std::string stem = base.substr(0, base.size() - w);
  std::string digits = base.substr(base.size() - w);
  // Counts up from the number in path, which is not tested itself, until a name is free: with
  // run_008 taken, run_007 leads to run_009.
  for (;;) {
    digits = incrementDigits(digits);
    std::string candidate = joinPath(dir, stem + digits);
    if (!ini::fsio::Exists(candidate)) return candidate;
  }
}

bv::Status mkdirAll(const std::string& dir, mode_t mode) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return ini::fsio::SysError("mkdir", dir, ENOTDIR);
  }
  auto pos = dir.find_last_of('/');
  if (pos != std::string::npos && pos > 0) {
    if (auto s = mkdirAll(dir.substr(0, pos), mode); !s) return s;
  }
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return ini::fsio::SysError("mkdir", dir, errno);
  return {};
}

}  // namespace

// Works on the text alone and never looks at the disk, so links are not resolved. "/a/./b/../c/"
// becomes "/a/c", and an empty path becomes ".".
std::string CleanPath(const std::string& path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // A ".." cancels a real name before it. With nothing to cancel it is kept in a relative
      // path, as in "../a", and dropped at the root, so "/.." is "/".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(std::move(elem));
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

// With clean set, the file on disk is rewritten before it is parsed, so this is not a pure read.
bv::Result<ParsedIni> ParseIniFile(const std::string& path, bool clean) {
  if (clean) {
    if (auto st = CleanIniFileLeadingWhitespace(path); !st)
      return bv::err("clean leading whitespace " + ini::Quote(path) + ": " + st.message());
  }
  auto doc = ini::Parse(path);
  if (!doc) return bv::err("parse " + ini::Quote(path) + ": " + doc.message());
  ParsedIni out{{}, std::move(*doc)};
  for (const std::string& section : out.doc.Sections()) {
    auto custom = out.doc.Get(section, "rpocustom");
    auto source = out.doc.Get(section, "sourcepath");
    // A section with only one of the two keys gets no entry in envs, though it is still in doc.
    if (custom && source) out.envs[section] = EnvPaths{std::move(*custom), std::move(*source)};
  }
  return out;
}

bv::Status CleanIniFileLeadingWhitespace(const std::string& path) {
  return CleanIniFileLeadingWhitespace(path, 1000, std::chrono::seconds(2));
}

bv::Status CleanIniFileLeadingWhitespace(const std::string& path, int attempts,
                                         std::chrono::milliseconds delay,
                                         const ini::Sleeper& sleep) {
  auto orig = ini::fsio::ReadAll(path);
  if (!orig) return bv::err("read: " + orig.message());
  if (orig->empty()) return {};
  std::string bkp = path + ".clean_bkp";
  // The copy must be on disk before the file is touched. It is deleted after a successful write
  // and left in place on the failure paths below.
  if (auto st = ini::SyncWriteFile(bkp, *orig, files::ownerOf(path)); !st) return bv::err("backup: " + st.message());

  std::string cleaned;
  cleaned.reserve(orig->size());
  std::string_view rest = *orig;
  for (;;) {
    size_t nl = rest.find('\n');
    cleaned.append(ini::TrimBlanksLeft(rest.substr(0, nl)));
    // The last piece has no newline of its own, so a file that did not end in one still does not.
    if (nl == std::string_view::npos) break;
    cleaned.push_back('\n');
    rest.remove_prefix(nl + 1);
  }
  // Guards against replacing a file with far less text: of 100 bytes, 50 left passes and 49 stops
  // before the write. A file made up mostly of indentation is therefore refused.
  if (cleaned.size() < orig->size() / 2) {
    return bv::err("cleaned size " + std::to_string(cleaned.size()) + " < 50% of original " +
                   std::to_string(orig->size()) + " \u2014 aborting");
  }
  bv::Status last;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    last = ini::SyncWriteFile(path, cleaned);
    if (last) {
      ::unlink(bkp.c_str());
      return {};
    }
    if (sleep)
      sleep(delay);
    else
      std::this_thread::sleep_for(delay);
  }
  (void)ini::SyncWriteFile(path, *orig);
  return bv::err("durable write failed after " + std::to_string(attempts) +
                 " retries: " + last.message());
}

std::string IncrementDestPath(const std::string& path) {
  auto [dir, base] = splitPath(path);
  // A name with three or more final digits is counted up beside itself: "/d/run_007" gives
  // "/d/run_008". Other names become a folder: "/d/v12" gives "/d/v12/0001", or "/d/v12/0002" if
  // that is taken.
  if (trailingDigits(base) >= 3) return nextNumbered(path);
  std::string candidate = joinPath(path, "0001");
  if (!ini::fsio::Exists(candidate)) return candidate;
  return nextNumbered(candidate);
}

Backups BkpIniFiles(const std::vector<std::string>& paths,
                    std::chrono::system_clock::time_point now) {
  // The stamp is made once, in local time, so copies from one call share it.
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &tm);

  Backups out;
  for (const std::string& path : paths) {
    // A missing file is skipped without an error. A real failure ends the loop, and out.paths then
    // lists the copies made before it.
    if (!ini::fsio::Exists(path)) continue;
    auto [dir, name] = splitPath(path);
    std::string bdir = joinPath(dir, "backup_ini");
    // The folder is opened without following a link, and the copy lands by
    // rename: a link planted as backup_ini or as the copy's name is never written through.
    auto dfd = files::openSubdir(dir, "backup_ini", 0755, true);
    if (!dfd) {
      out.status = bv::err("mkdir backup_ini: " + dfd.message());
      return out;
    }
    std::string dst = joinPath(bdir, name + "_" + stamp);
    auto data = ini::fsio::ReadAll(path);
    // A read error is carried in st rather than returned here, so the folder descriptor is closed
    // on that path too.
    bv::Status st = data ? bv::Status() : bv::Status(data.error());
    if (st) {
      files::ReplaceOptions o;
      o.like = files::ownerOf(path);
      st = files::replaceAt(*dfd, bdir, name + "_" + stamp, *data, o);
    }
    ::close(*dfd);
    if (!st) {
      out.status = bv::err("backup " + ini::Quote(path) + " \u2192 " + ini::Quote(dst) + ": " + st.message());
      return out;
    }
    out.paths.push_back(dst);
  }
  return out;
}

std::vector<std::string> UpdateReferencedPaths(const std::vector<std::string>& files,
                                               const std::string& oldSourcePath,
                                               const std::string& oldRPOCustom,
                                               const std::string& newSourcePath,
                                               const std::string& newRPOCustom, int retries,
                                               std::chrono::milliseconds delay) {
  logger::warn("[iniops] starting to update referenced paths...");
  std::vector<std::string> failed;
  for (const std::string& file : files) {
    if (!ini::fsio::Exists(file)) {
      logger::warn("[iniops] skipping non-existent file", {{"path", file}});
      continue;
    }
    // No cleaning here, so a file without a matching section is left untouched.
    auto parsed = ParseIniFile(file, false);
    if (!parsed) {
      logger::error("[iniops] error updating referenced paths", {{"path", file}, {"err", parsed.message()}});
      failed.push_back(file);
      continue;
    }
    bool changed = false;
    for (const auto& [section, env] : parsed->envs) {
      // One matching old path is enough, and then both are replaced. The comparison is exact text,
      // so another spelling of the same path does not match.
      if (env.SourcePath != oldSourcePath && env.RPOCustom != oldRPOCustom) continue;
      logger::warn("[iniops] updating section", {{"section", section}, {"path", file}});
      // The Set results need no check: envs lists sections in which both keys were found.
      parsed->doc.Set(section, "sourcepath", newSourcePath);
      parsed->doc.Set(section, "rpocustom", newRPOCustom);
      changed = true;
    }
    if (!changed) continue;
    if (auto st = parsed->doc.WriteFile(file, retries, delay); !st) {
      logger::error("[iniops] error writing referenced paths", {{"path", file}, {"err", st.message()}});
      failed.push_back(file);
    }
  }
  if (!failed.empty())
    logger::warn("[iniops] some files failed to update in UpdateReferencedPaths", {{"files", join(failed, ", ")}});
  return failed;
}

// Reports true whenever the file cannot be opened for reading, which includes a file that does not
// exist.
bool IsBlockedFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  ::close(fd);
  return false;
}

}  // namespace bv::ini
