/*
 * Does the groundwork for release jobs: reads a topology's settings, finds and rewrites an
 * environment's repository paths in INI files, copies and empties folders, and builds and runs
 * application-server commands. A command goes from CmdInputs through build, which picks one of
 * four forms by platform and server, to an argument list for apRunCmd. Its output goes to a log
 * file and comes back through apSanitizeLogText. No state is kept between calls, and the functions
 * that touch INI files take no locks themselves.
 */
#include "release/ops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/json.hpp"
#include "core/logger.hpp"
#include "core/strings.hpp"
#include "ini/fsio.hpp"
#include "ini/inifile.hpp"
#include "release/copy.hpp"
#include "service/service.hpp"
#include "topology/config_file.hpp"
#include "topology/config_store.hpp"

namespace bv::release {

using nlohmann::json;

namespace {

Result<topology::Record> topologyByText(const topology::ConfigStore& topologies, const std::string& tenantId) {
  auto list = topologies.load();
  if (!list) return list.error();
  const topology::Record* rec = topology::findText(**list, tenantId);
  if (!rec) return err("tenant " + tenantId + " not found");
  return *rec;
}

struct Entry {
  std::string name;
  bool dir = false;
};

Result<std::vector<Entry>> listDir(const std::string& dir) {
  auto names = ini::fsio::SortedNames(dir);
  if (!names) return names.error();
  std::vector<Entry> out;
  for (auto& n : *names) {
    struct stat st;
    std::string p = joinPath(dir, n);
    // lstat, not stat: a symbolic link to a folder counts as a file, so the recursive copy and
    // delete below don't walk into its target. An entry that can't be examined also counts as a
    // file.
    bool isDir = ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    out.push_back({n, isDir});
  }
  return out;
}

bool isLogName(const std::string& name) { return endsWith(toLowerAscii(name), ".log"); }

// Deletes children before the folder, since rmdir removes only an empty one. A symbolic link is
// itself unlinked and its target left alone. Errors are not reported: an entry that can't be
// deleted leaves its parent folders standing.
void removeTree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (auto names = ini::fsio::SortedNames(path))
      for (auto& n : *names) removeTree(joinPath(path, n));
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

bool opensFor(const std::string& path, int flags) { return ini::fsio::Opens(path, flags); }

}  // namespace

// ---- topology lookups --------------------------------------------------------------

std::string configLoadText(const Error& e) {
  return e.code == topology::kInvalidConfig ? "invalid config.json" : "cannot read config.json";
}

std::string configMissingText(const Error& e) {
  return e.code == topology::kInvalidConfig ? "invalid config.json" : "config.json not found";
}

Result<std::string> apGetCompilerPath(const topology::ConfigStore& topologies, const std::string& tenantId) {
  auto t = topologyByText(topologies, tenantId);
  if (!t) return t.error();
  return t->pathToCompiler;
}

Result<std::string> apGetCompilerEnvironment(const topology::ConfigStore& topologies, const std::string& tenantId) {
  auto list = topologies.load();
  if (!list) return list.error();
  for (const auto& r : **list) {
    // Skipping empty ids keeps a record without an id from matching an empty tenantId. The first
    // record that matches decides: if it names no environment the answer is an error, even when a
    // later record has the same id.
    if (r.idText.empty() || !iequalsAscii(r.idText, tenantId)) continue;
    if (!r.compilerEnvironment.empty()) return r.compilerEnvironment;
    // The list form keeps the environments a compiler serves; the first is the one compiled in.
    if (auto it = r.raw.find("compiler_environment"); it != r.raw.end() && it->is_array() && !it->empty()) {
      std::string first = jsonio::plainText((*it)[0]);
      if (!first.empty()) return first;
    }
    return err("no compiler_environment for tenant " + tenantId);
  }
  return err("tenant " + tenantId + " not found");
}

CompilerServer apGetCompilerServer(const topology::ConfigStore& topologies, const std::string& tenantId,
                                   const std::string& compilerDir) {
  CompilerServer out{"", compilerDir};
  auto t = topologyByText(topologies, tenantId);
  if (!t) return out;
  out.server = trim(t->serverCompiler);
  if (!t->pathToCompilerLocation.empty()) out.location = t->pathToCompilerLocation;
  return out;
}

Result<TenantInis> apLoadTenantINIs(const topology::ConfigStore& topologies, const std::string& tenantId) {
  auto t = topologyByText(topologies, tenantId);
  if (!t) return t.error();
  TenantInis out;
  out.paths = t->pathToIni;
  out.record = std::move(*t);
  return out;
}

Result<ini::EnvPaths> apGetEnvPaths(const topology::ConfigStore& topologies, const std::string& tenantId,
                                       const std::string& environment) {
  auto inis = apLoadTenantINIs(topologies, tenantId);
  if (!inis) return inis.error();
  // Gathers the two keys across files. While either is missing, a later file's non-blank value
  // replaces an earlier one: if the first file has only sourcepath and the second has both keys,
  // both values come from the second.
  ini::EnvPaths found;
  for (const auto& path : inis->paths) {
    if (!ini::fsio::Exists(path)) continue;
    if (auto s = ini::CleanIniFileLeadingWhitespace(path); !s)
      logger::warn("[patch] clean leading whitespace failed", {{"path", path}, {"err", s.message()}});
    auto doc = ini::Parse(path);
    if (!doc) continue;
    if (auto v = doc->Get(environment, "sourcepath"); v && !trim(*v).empty()) found.SourcePath = trim(*v);
    if (auto v = doc->Get(environment, "rpocustom"); v && !trim(*v).empty()) found.RPOCustom = trim(*v);
    if (!found.SourcePath.empty() && !found.RPOCustom.empty()) return found;
  }
  // A missing rpocustom is no error: the caller gets RPOCustom empty and must check it.
  if (!found.SourcePath.empty()) return found;
  return err("sourcepath not found for tenant " + tenantId + " env " + environment);
}

Status apUpdateINIFiles(const topology::ConfigStore& topologies, const std::string& tenantId,
                        const std::string& environment, const std::string& newSourcePath,
                        const std::string& newRPOCustom, WriteRetry w) {
  auto inis = apLoadTenantINIs(topologies, tenantId);
  if (!inis || inis->paths.empty()) return err("no path_to_ini for tenant " + tenantId);
  // Each file is written before the next is checked, so earlier files may already hold the new
  // paths when an error comes back. Success doesn't prove a change: files without the section are
  // passed over.
  for (const auto& path : inis->paths) {
    if (!ini::fsio::Exists(path)) continue;
    if (!opensFor(path, O_RDONLY)) return err("file " + path + " is blocked");
    if (!opensFor(path, O_WRONLY | O_APPEND)) return err("file " + path + " is not writable");
    auto doc = ini::Parse(path);
    if (!doc || !doc->SectionExists(environment)) continue;
    // Both keys must exist before either is set, so this update changes values but adds no keys,
    // and a refused file isn't written at all.
    if (!doc->HasOption(environment, "sourcepath"))
      return err("sourcepath not found in [" + environment + "] of " + path);
    if (!doc->HasOption(environment, "rpocustom"))
      return err("rpocustom not found in [" + environment + "] of " + path);
    doc->Set(environment, "sourcepath", newSourcePath);
    doc->Set(environment, "rpocustom", newRPOCustom);
    if (auto s = doc->WriteFile(path, w.retries, w.delay); !s) return err("write " + path + " failed: " + s.message());
  }
  return {};
}

// ---- names --------------------------------------------------------------------------

std::string extensionOf(std::string_view name) {
  // "FIX.PTM" gives "ptm", ".log" gives "log" and "fix." gives "". Sets checked against the result
  // must hold lower-case extensions without the dot.
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  return toLowerAscii(name.substr(dot + 1));
}

bool allowedPatchFile(std::string_view name) {
  std::string e = extensionOf(name);
  return e == "ptm" || e == "upd" || e == "pak";
}

std::string securePatchFilename(std::string_view name) {
  size_t slash = name.find_last_of("/\\");
  std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  std::string out;
  for (char c : base) {
    if (((unsigned char)c & 0xC0) == 0x80) continue;  // rest of a multi-byte character: one "_" stands for it
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
    out.push_back(ok ? c : '_');
  }
  return out;
}

std::string lastElement(std::string_view path) {
  std::string p = trim(path);
  while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  size_t slash = p.find_last_of("/\\");
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (name.empty()) return dir;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string deriveVersionedSiblingPath(const std::string& folder) { return ini::IncrementDestPath(folder); }

bool isVersionedPath(std::string_view path) {
  std::string last = lastElement(path);
  size_t n = 0;
  while (n < last.size() && last[last.size() - 1 - n] >= '0' && last[last.size() - 1 - n] <= '9') ++n;
  return n >= 3;
}

// ---- copies -------------------------------------------------------------------------------

Status mkdirAll(const std::string& dir) {
  if (dir.empty()) return {};
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return err("mkdir " + dir + ": not a directory", ENOTDIR);
  }
  size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0)
    if (auto s = mkdirAll(dir.substr(0, slash)); !s) return s;
  // EEXIST is accepted because another process may make the folder after the stat above. A path
  // ending in a slash needs it too: for /a/b/ the recursive call has already made /a/b.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
    return err("mkdir " + dir + ": " + std::strerror(errno), errno);
  return {};
}

Status copyFilePath(const std::string& from, const std::string& to) { return copyFileFast(from, to); }

// Stops at the first error and leaves what was copied so far. The same sets go down with the
// recursion, so skips apply at every depth. Folder names are compared exactly as written, and an
// empty string in skipExt would leave out files without an extension.
Status apCopyFilesExcept(const std::string& src, const std::string& dst, const std::set<std::string>& skipExt,
                         const std::set<std::string>& skipDirs) {
  if (auto s = mkdirAll(dst); !s) return s;
  auto entries = listDir(src);
  if (!entries) return entries.error();
  for (const auto& e : *entries) {
    std::string from = joinPath(src, e.name), to = joinPath(dst, e.name);
    if (e.dir) {
      if (skipDirs.count(e.name)) continue;
      if (auto s = apCopyFilesExcept(from, to, skipExt, skipDirs); !s) return s;
      continue;
    }
    if (skipExt.count(extensionOf(e.name))) continue;
    if (auto s = copyFilePath(from, to); !s) return s;
  }
  return {};
}

Status apCopyFiles(const std::string& src, const std::string& dst) { return apCopyFilesExcept(src, dst, {}, {}); }

Result<FlatCopy> copyTopLevelFiles(const std::string& src, const std::string& dst, const std::string& exceptName) {
  auto entries = listDir(src);
  if (!entries) return entries.error();
  FlatCopy out;
  for (const auto& e : *entries) {
    if (e.dir || (!exceptName.empty() && e.name == exceptName)) continue;
    if (auto s = copyFilePath(joinPath(src, e.name), joinPath(dst, e.name)); !s) out.failed.push_back(s.message());
  }
  return out;
}

void apDeleteContents(const std::string& dir) {
  auto entries = listDir(dir);
  if (!entries) {
    logger::warn("[patch] cannot read folder to empty it", {{"path", dir}, {"err", entries.message()}});
    return;
  }
  for (const auto& e : *entries) {
    std::string p = joinPath(dir, e.name);
    // The *.log files are kept only at the top level: a subfolder is removed whole, with the logs
    // in it.
    if (e.dir)
      removeTree(p);
    else if (!isLogName(e.name))
      ::unlink(p.c_str());
  }
}

void apCleanupSourceDir(const std::string& dir, const std::set<std::string>& keepExt) {
  auto entries = listDir(dir);
  if (!entries) return;
  for (const auto& e : *entries) {
    if (e.dir || isLogName(e.name) || keepExt.count(extensionOf(e.name))) continue;
    ::unlink(joinPath(dir, e.name).c_str());
  }
}

Status saveMPFile(const std::string& uploadPath, const std::string& dest) { return copyFilePath(uploadPath, dest); }

// ---- commands -----------------------------------------------------------------------------

namespace {

Status checkServer(const std::string& server) {
  // ssh reads an argument that begins with a dash as an option, not as a host. An empty name
  // passes and means this host.
  if (startsWith(trim(server), "-")) return err("invalid remote server name: " + server);
  return {};
}

std::string q(const std::string& s) { return service::shellQuote(s); }

// The three argument texts differ in quoting. opArgs becomes part of one string that the remote
// shell parses, so its values are shell-quoted; winTail goes inside a PowerShell script block;
// localArgs are separate argv elements, where quotes would become part of the value. The remote
// forms name the executable themselves and ignore in.executable.
Result<std::vector<std::string>> build(const CmdInputs& in, const std::string& opArgs, const std::string& winTail,
                                       const std::vector<std::string>& localArgs) {
  if (auto s = checkServer(in.server); !s) return s.error();
  if (in.windows) {
    if (!in.server.empty())
      return std::vector<std::string>{"powershell", "-Command",
                                      "Invoke-Command -ComputerName " + in.server + " -ScriptBlock { Set-Location '" +
                                          in.location + "'; .\\appserver.exe " + winTail + " }"};
    return std::vector<std::string>{"powershell", "-Command",
                                    "Invoke-Command -ScriptBlock { Set-Location '" + in.location + "'; & '" +
                                        in.executable + "' " + winTail + " }"};
  }
  // BatchMode makes ssh fail instead of asking for a password, and ConnectTimeout limits the wait
  // for a connection to 30 seconds. With &&, a failed cd keeps the command from running in the
  // wrong folder.
  if (!in.server.empty())
    return std::vector<std::string>{"ssh",
                                    "-o",
                                    "ConnectTimeout=30",
                                    "-o",
                                    "BatchMode=yes",
                                    in.server,
                                    "cd " + q(in.location) + " && ./appsrvlinux " + opArgs};
  std::vector<std::string> argv{in.executable};
  argv.insert(argv.end(), localArgs.begin(), localArgs.end());
  return argv;
}

}  // namespace

Result<std::vector<std::string>> apBuildCmd(const CmdInputs& in, const std::string& patchFile,
                                            const std::string& consoleFile) {
  return build(
      in,
      "-compile -applypatch -files=" + q(patchFile) + " -env=" + q(in.environment) + " -consolefile=" + q(consoleFile),
      "-compile -applypatch -files='" + patchFile + "' -env=" + in.environment + " -consolefile='" + consoleFile + "'",
      {"-compile", "-applypatch", "-files=" + patchFile, "-env=" + in.environment, "-consolefile=" + consoleFile});
}

Result<std::vector<std::string>> apBuildDefragCmd(const CmdInputs& in) {
  return build(in, "-compile -defragrpo -env=" + q(in.environment), "-compile -defragrpo -env=" + in.environment,
               {"-compile", "-defragrpo", "-env=" + in.environment});
}

std::string durationText(std::chrono::milliseconds d) {
  // Whole seconds, rounded down: 930000 ms is 930 s, so h = 0, m = 930 / 60 = 15 and sec = 30,
  // giving 15m30s; 999 ms gives 0s.
  long long s = d.count() / 1000;
  long long h = s / 3600, m = (s % 3600) / 60, sec = s % 60;
  if (h > 0) return std::to_string(h) + "h" + std::to_string(m) + "m" + std::to_string(sec) + "s";
  if (m > 0) return std::to_string(m) + "m" + std::to_string(sec) + "s";
  return std::to_string(sec) + "s";
}

CmdOutput apRunCmd(process::CommandRunner& runner, const std::vector<std::string>& argv, const std::string& logFile,
                   const std::string& consoleFile, RunLimits limits) {
  CmdOutput out;
  // Creates or empties the log before the run, so a path that can't be opened fails with nothing
  // started. O_NOFOLLOW refuses a symbolic link as the file itself. The descriptor is closed again
  // because the runner gets the file by name.
  int fd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    out.status = err("create log file: open " + logFile + ": " + std::strerror(errno));
    return out;
  }
  ::close(fd);
  process::Command c = process::Command::of(argv);
  c.out = process::Sink::File;
  c.outFile = logFile;
  c.err = process::Sink::Stdout;
  c.timeout = limits.timeout;
  // TERM at the deadline, KILL a little later, and no waiting past the hard limit.
  c.killGrace = std::min(std::chrono::milliseconds(2000), limits.hardExtra / 2);
  // Grace and abandon time add up to hardExtra: 30000 ms splits into 2000 and 28000, and 1000 ms
  // into 500 and 500. The floor of 1 ms keeps abandonAfter above zero when hardExtra is 0.
  c.abandonAfter = std::max(std::chrono::milliseconds(1), limits.hardExtra - c.killGrace);
  process::RunResult r = runner.run(c);
  // An abandoned process may still be writing, so neither file is read and log and console come
  // back empty.
  if (r.abandoned) {
    auto hard = limits.timeout + limits.hardExtra;
    logger::warn("[patch] process hard-timeout: process did not exit after kill; abandoned",
                 {{"argv0", argv.empty() ? "" : argv[0]}, {"limit", durationText(hard)}});
    out.status = err("process hard-timeout after " + durationText(hard) +
                     ": appsrvlinux did not exit after SIGKILL (possible D-state / NFS hang)");
    return out;
  }
  // Reading comes before the exit check, because the error text of a failed run quotes the log. An
  // unreadable file leaves its text empty.
  if (auto t = ini::fsio::ReadAll(logFile)) out.log = apSanitizeLogText(*t);
  if (!consoleFile.empty())
    if (auto t = ini::fsio::ReadAll(consoleFile)) out.console = apSanitizeLogText(*t);
  if (!r.ok()) out.status = err("command failed: " + r.errorText() + " \u2014 log: " + out.log);
  return out;
}

// Walks the bytes once and copies only whole, valid characters. A bad sequence costs one byte, not
// its supposed length, so reading picks up again at the next byte: in C3 41 the C3 is dropped and
// the 41, an A, is kept.
std::string apSanitizeLogText(std::string_view b) {
  std::string out;
  out.reserve(b.size());
  size_t i = 0;
  while (i < b.size()) {
    unsigned char c = (unsigned char)b[i];
    if (c < 0x80) {
      if ((c < 32 && c != '\t' && c != '\n' && c != '\r') || c == 127) {
        ++i;
        continue;
      }
      out.push_back(char(c));
      ++i;
      continue;
    }
    // The lead byte gives the length, 0 for a byte that can't start a character. C0 and C1 could
    // only begin overlong two-byte forms, so the overlong test further down needs no case for two
    // bytes.
    size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    if (len == 0 || i + len > b.size()) {
      ++i;
      continue;
    }
    bool ok = true;
    for (size_t k = 1; k < len; ++k)
      if (((unsigned char)b[i + k] & 0xC0) != 0x80) ok = false;
    unsigned cp = 0;
    if (ok) {
      // The mask removes the length bits and each further byte adds six: E2 82 AC starts as 2,
      // becomes 0x82 and then 0x20AC, the euro sign.
      cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
      for (size_t k = 1; k < len; ++k) cp = (cp << 6) | ((unsigned char)b[i + k] & 0x3F);
      // Overlong forms, surrogates and code points past U+10FFFF are invalid.
      if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        ok = false;
    }
    if (!ok) {
      ++i;
      continue;
    }
    if (cp >= 0x80 && cp <= 0x9F) {  // C1 controls
      i += len;
      continue;
    }
    out.append(b.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace bv::release
