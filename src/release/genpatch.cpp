/*
 * Resolves a topology record into a runnable compiler, then either lists the objects of an
 * environment's repository or has the compiler package chosen ones into a .ptm. gpCheck comes
 * first: the GenpatchTarget it fills is what ListPatchObjects and GeneratePatch work from. Both
 * take the same brimvale_patch.lck file before they touch the compiler, and both work in a stamped
 * folder inside the compiler's directory that WorkDir removes on return. Results therefore leave
 * as values, parsed objects or the patch's bytes, and not as paths into that folder.
 */
#include "release/genpatch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>

#include "core/logger.hpp"
#include "core/strings.hpp"
#include "ini/fsio.hpp"
#include "ini/inifile.hpp"
#include "release/compile.hpp"
#include "service/lock.hpp"
#include "service/service.hpp"

namespace bv::release {

namespace fs = std::filesystem;

namespace {

// Local time to the second, such as 20250131_140509. Two calls within one second give the same
// text, so the folder names built from it rely on the caller holding the patch lock.
std::string localStamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
  return buf;
}

// n counts bytes, and the ellipsis comes on top of it; a text of exactly n bytes is returned
// whole.
std::string cut(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) + "\u2026" : s; }

// The work folder goes whatever the outcome.
struct WorkDir {
  // Stays empty until the folder has been made, so a return before that removes nothing.
  std::string path;
  ~WorkDir() {
    if (path.empty()) return;
    // The error_code form reports a failed removal here instead of throwing a filesystem error,
    // which would end the program if it left a destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Replaces an existing file's content, but O_NOFOLLOW makes the open fail when the last path
// element is a symbolic link.
Status writeObjectList(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return err("open " + path + ": " + std::strerror(errno));
  size_t done = 0;
  while (done < text.size()) {
    // write may take fewer bytes than offered, so each round resumes at done; with 10 bytes and 6
    // taken, the next call offers the last 4.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      // A signal arrived before anything was written; the same piece is offered again.
      if (errno == EINTR) continue;
      // Kept before close, which may overwrite errno.
      int e = errno;
      ::close(fd);
      return err("write " + path + ": " + std::strerror(e));
    }
    done += size_t(n);
  }
  // Some file systems report a failed write only at close, so the list counts as written only once
  // this succeeds.
  if (::close(fd) != 0) return err("close " + path + ": " + std::strerror(errno));
  return {};
}

}  // namespace

// Works from the record to paths that exist: INI, executable, section, then source path, stopping
// at the first one lacking. The caller can rely on a non-empty sourcePath and an environment
// section present in the INI.
Result<GenpatchCompiler> gpResolveCompiler(const topology::Record& rec, bool windows) {
  GenpatchCompiler c;
  std::string path = trim(rec.pathToCompiler);
  if (path.empty()) return err("path_to_compiler not found in tenant");
  struct stat st;
  // The configured path may name the INI itself or its folder: /opt/c/appserver.ini and /opt/c
  // both end with compilerDir /opt/c and the same INI. stat follows links, so a link to an INI
  // file counts as a file.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    c.compilerIni = path;
    c.host.compilerDir = ini::fsio::ParentDir(path);
  } else {
    c.host.compilerDir = path;
    c.compilerIni = joinPath(path, "appserver.ini");
  }
  if (!ini::fsio::Exists(c.compilerIni)) return err("appserver.ini not found at: " + c.compilerIni);
  c.executable = joinPath(c.host.compilerDir, windows ? "appserver.exe" : "appsrvlinux");
  if (!ini::fsio::Exists(c.executable)) return err("appserver not found at: " + c.executable);
  auto doc = ini::Parse(c.compilerIni);
  if (!doc) return err("failed to parse compiler INI: " + doc.message());
  c.environment = rec.compilerEnvironment;
  if (!doc->SectionExists(c.environment)) return err("environment '" + c.environment + "' not found in appserver.ini");
  std::string sp = doc->Get(c.environment, "sourcepath").value_or("");
  // Only the first line of the value is used. Without a line feed find gives npos, and substr then
  // keeps the whole text.
  c.sourcePath = trim(sp.substr(0, sp.find('\n')));
  if (c.sourcePath.empty()) return err("sourcepath not found in [" + c.environment + "] of compiler INI");
  c.host.windows = windows;
  // Empty after trimming means the compiler runs on this machine; gpBuildCmd chooses its command
  // form by that.
  c.host.server = trim(rec.serverCompiler);
  // The folder the command changes into on the target host, which may differ from the path under
  // which this server sees the compiler.
  c.host.location = rec.pathToCompilerLocation.empty() ? c.host.compilerDir : rec.pathToCompilerLocation;
  c.genpatchCommand = rec.genpatchCommand;
  return c;
}

Result<std::vector<std::string>> gpBuildCmd(const GenpatchCompiler& c, const std::string& objectList,
                                            const std::string& outputDir) {
  // ssh would read a host argument with a leading dash as an option, so it is refused before any
  // command is built.
  if (startsWith(trim(c.host.server), "-")) return err("invalid remote server name: " + c.host.server);
  std::vector<std::string> args;
  if (!trim(c.genpatchCommand).empty()) {
    // Split at white space only; quotes in the configured command have no grouping effect.
    // Placeholders are filled in after the split, so a path with spaces still stays within one
    // argument.
    std::istringstream in(c.genpatchCommand);
    for (std::string w; in >> w;) args.push_back(w);
  } else {
    args = {"-compile", "-genpatch", "-patchtype=ptm", "-files={files}", "-env={env}", "-outgenpatch={outputdir}"};
  }
  // The replacements run in this order on the same text, so a placeholder brought in by an earlier
  // value is replaced by a later step. With environment "comp", "-env={env}" becomes "-env=comp".
  for (auto& a : args) {
    a = replaceAll(a, "{exec}", c.executable);
    a = replaceAll(a, "{location}", c.host.location);
    a = replaceAll(a, "{env}", c.environment);
    a = replaceAll(a, "{files}", objectList);
    a = replaceAll(a, "{outputdir}", outputDir);
  }
  if (c.host.windows) {
    // PowerShell receives one script text, so each argument is quoted separately and joined with
    // spaces.
    std::string quoted;
    for (const auto& a : args) quoted += (quoted.empty() ? "" : " ") + psQuote(a);
    if (!c.host.server.empty())
      return std::vector<std::string>{"powershell", "-Command",
                                      "Invoke-Command -ComputerName " + psQuote(c.host.server) +
                                          " -ScriptBlock { Set-Location " + psQuote(c.host.location) +
                                          "; .\\appserver.exe " + quoted + " }"};
    return std::vector<std::string>{"powershell", "-Command",
                                    "Invoke-Command -ScriptBlock { Set-Location " + psQuote(c.host.location) + "; & " +
                                        psQuote(c.executable) + " " + quoted + " }"};
  }
  if (!c.host.server.empty()) {
    std::string text = "cd " + service::shellQuote(c.host.location) + " && ./appsrvlinux";
    // ssh hands the remote shell a single command line, so every argument needs quoting to arrive
    // there as one word.
    for (const auto& a : args) text += " " + service::shellQuote(a);
    // BatchMode makes ssh fail instead of asking for a password, which nobody could type here.
    return std::vector<std::string>{"ssh", "-o", "ConnectTimeout=30", "-o", "BatchMode=yes", c.host.server, text};
  }
  // No shell is involved in the local form, so the arguments go in unquoted; quotes would become
  // part of their text.
  std::vector<std::string> argv{c.executable};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::string gpSanitizePatchName(const std::string& requested, const std::string& fallback) {
  // Backslashes become slashes first, so the last element is found for either style:
  // "C:\tmp\fix.v2" gives "fix.v2", and, as its ending is not ptm, "fix.v2.ptm".
  std::string n = replaceAll(trim(requested), "\\", "/");
  while (n.size() > 1 && n.back() == '/') n.pop_back();  // the last element of "a/b/" is b
  size_t slash = n.rfind('/');
  if (slash != std::string::npos) n = n.substr(slash + 1);
  auto strip = [](char ch) { return ch == '/' || ch == '.' || ch == ' '; };
  while (!n.empty() && strip(n.front())) n.erase(n.begin());
  while (!n.empty() && strip(n.back())) n.pop_back();
  if (n.empty() || n == ".") return fallback;
  if (extensionOf(n) == "ptm") return n;
  return n + ".ptm";
}

// Goes depth first: with a folder "a" and a file "b.ptm", whatever "a" holds is searched before
// "b.ptm" is considered. A folder that cannot be read counts as one without a patch.
std::string gpFindPatchFile(const std::string& dir) {
  auto names = ini::fsio::SortedNames(dir);
  if (!names) return "";
  for (const auto& n : *names) {
    std::string p = joinPath(dir, n);
    struct stat st;
    // lstat does not follow links, so a linked file is never chosen and a linked folder cannot
    // lead the walk outside dir or into a loop.
    if (::lstat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (auto found = gpFindPatchFile(p); !found.empty()) return found;
    } else if (S_ISREG(st.st_mode) && endsWith(toLowerAscii(n), ".ptm")) {
      return p;
    }
  }
  return "";
}

// The separator also follows the last name: two objects A and B give "A;B;", and an empty list
// gives an empty text.
std::string gpObjectList(const std::vector<std::string>& objects) {
  std::string s;
  for (const auto& o : objects) s += o + ";";
  return s;
}

Result<GenpatchTarget> gpCheck(const JobContext& c, const GenpatchSettings& s, const GenpatchRequest& r, int& status) {
  // Set ahead so that every early return carries 404; only the unknown environment changes it to
  // 400, and 200 is set once everything is found.
  status = 404;
  auto list = c.topologies->load();
  if (!list)
    return err(list.error().code == topology::kInvalidConfig ? "invalid config.json" : "config.json not found");
  const topology::Record* rec = topology::findText(**list, r.tenantId);
  if (!rec) return err("no tenant found with id " + r.tenantId);
  if (std::find(rec->environments.begin(), rec->environments.end(), r.environment) == rec->environments.end()) {
    status = 400;
    return err("environment '" + r.environment + "' not found in tenant");
  }
  GenpatchTarget t;
  auto compiler = gpResolveCompiler(*rec, s.windows);
  if (!compiler) return compiler.error();
  t.compiler = std::move(*compiler);
  t.envPath = rhFindEnvPaths(*rec, r.environment);
  if (t.envPath.empty()) return err("paths for environment '" + r.environment + "' not found");
  auto named = rec->raw.find("name");
  // Checked on the raw JSON, so a name that is absent, empty or not a string makes the id appear
  // in its place.
  bool hasName = named != rec->raw.end() && named->is_string() && !named->get_ref<const std::string&>().empty();
  t.name = hasName ? rec->name : rec->idText;
  status = 200;
  return t;
}

Outcome ListPatchObjects(const JobContext& c, const GenpatchSettings& s, const GenpatchTarget& t,
                         const GenpatchRequest& r) {
  // Declared before work, and so destroyed after it: the folder is gone before another run can
  // take the lock.
  auto lk = service::AcquireLock(joinPath(c.lockDir, "brimvale_patch.lck"), s.listLockTimeout);
  if (!lk) return Outcome::fail(409, "Another patch/compare process is already running");
  WorkDir work;
  std::string dir = joinPath(t.compiler.host.compilerDir, "genpatch_list_" + localStamp());
  if (auto st = mkdirAll(dir); !st) return Outcome::fail(500, "failed to create temp dir: " + st.message());
  work.path = dir;
  // Named after the last element of the environment's path, so /rpo/prod is handled in a "prod"
  // folder inside dir.
  std::string side = joinPath(dir, lastElement(t.envPath));
  if (auto st = mkdirAll(side); !st) return Outcome::fail(500, "failed to create temp dir: " + st.message());
  auto file =
      rhProcessForComparison(c.run(), t.envPath, t.compiler.environment, t.compiler.sourcePath, t.compiler.host, side);
  if (!file) return Outcome::fail(500, "error listing objects for " + r.environment + ": " + file.message());
  auto parsed = rhParseInspectorFile(*file);
  if (!parsed) return Outcome::fail(500, "error parsing inspector file: " + parsed.message());
  nlohmann::json objects = nlohmann::json::array();
  for (const auto& o : parsed->objects)
    objects.push_back({{"name", o.name}, {"datetime", o.datetime}, {"status", o.status}, {"rpo_type", o.rpoType}});
  return {200, "", {{"success", true}, {"environment", r.environment}, {"objects", objects}}};
}

GeneratedPatch GeneratePatch(const JobContext& c, const GenpatchSettings& s, const GenpatchTarget& t,
                             const GenpatchRequest& r) {
  GeneratedPatch out;
  // Taken before the log row is started, so a refusal with 409 leaves no row behind.
  auto lk = service::AcquireLock(joinPath(c.lockDir, "brimvale_patch.lck"), c.lockTimeout);
  if (!lk) return {409, "Another patch/compare process is already running", "", ""};
  std::string count = std::to_string(r.objects.size());
  std::int64_t logId = 0;
  auto row = actionlog::SaveLogStart(c.log, c.user,
                                     logFields({{"tenant", t.name},
                                                {"service", "Patch Generate"},
                                                {"action", "Generate"},
                                                {"origin", r.environment},
                                                {"destination", " "},
                                                {"origin_tenant", t.name},
                                                {"destination_tenant", count + " objetos"},
                                                {"log_result", "Gerando patch..."}}));
  // A row that could not be started does not stop the patch; logId then stays 0. From here on
  // every return goes through finish, directly or by way of fail.
  if (row)
    logId = *row;
  else
    logger::error("[genpatch] SaveLogStart failed", {{"err", row.message()}});
  auto finish = [&](bool ok, const std::string& text) { finishLogRow(c, logId, ok, text); };
  // The row keeps the inner text; the answer may wrap it.
  auto fail = [&](const std::string& answer, const std::string& inner) {
    logger::error("[genpatch] " + answer);
    finish(false, inner);
    return GeneratedPatch{500, answer, "", ""};
  };

  WorkDir work;
  std::string dir = joinPath(t.compiler.host.compilerDir, "genpatch_" + localStamp());
  // Kept apart from the object list and the log, so the later search sees only what was put into
  // the output folder.
  std::string outDir = joinPath(dir, "out");
  if (auto st = mkdirAll(outDir); !st) return fail("failed to create work dir: " + st.message(), st.message());
  work.path = dir;
  // The command names the compiler's own environment, not the requested one, so the repository
  // must be in that environment's source path before the compiler starts.
  if (auto st = rhCopyDirContents(c.run(), t.envPath, t.compiler.sourcePath, t.compiler.host); !st)
    return fail("copy failed: " + st.message(), st.message());
  std::string listFile = joinPath(dir, "objects.lst");
  std::string listText = gpObjectList(r.objects);
  if (auto st = writeObjectList(listFile, listText); !st)
    return fail("failed to write object list: " + st.message(), st.message());
  logger::info("[genpatch] object list", {{"objects", cut(listText, 4000)}});

  auto argv = gpBuildCmd(t.compiler, listFile, outDir);
  if (!argv) return fail(argv.message(), argv.message());
  auto run = apRunCmd(c.run(), *argv, joinPath(dir, "genpatch.log"), "", s.limits);
  // Logged before the status is looked at, so a failed run leaves its output too.
  logger::info("[genpatch] output", {{"output", cut(run.log, 2000)}});
  if (!run.status) return fail("genpatch failed: " + run.status.message(), run.status.message());
  // A run that ended well may still have reported an error in its log; the first line with [ERROR]
  // decides the outcome and becomes the message.
  std::istringstream lines(run.log);
  for (std::string l; std::getline(lines, l);) {
    if (l.find("[ERROR]") == std::string::npos) continue;
    std::string text = "Patch generation failed: " + trim(l);
    return fail(text, text);
  }
  std::string produced = gpFindPatchFile(outDir);
  if (produced.empty()) {
    std::string text = "no .ptm produced by genpatch (check appserver flags / genpatch_command)";
    return fail(text, text);
  }
  // Read into memory now, because the work folder is removed when this function returns.
  auto bytes = ini::fsio::ReadAll(produced);
  if (!bytes) return fail("failed to read patch: " + bytes.message(), bytes.message());
  // The requested name only labels the download; when nothing usable is left of it, the name the
  // compiler gave the file is used.
  out.fileName = gpSanitizePatchName(r.patchName, lastElement(produced));
  out.bytes = std::move(*bytes);
  finish(true, "Patch gerado: " + out.fileName + " (" + count + " objetos)");
  return out;
}

}  // namespace bv::release
