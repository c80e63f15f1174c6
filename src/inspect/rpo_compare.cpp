/*
 * Two requests are answered here from a tenant's configuration: the hashes of an environment's two
 * repository files, and the object differences between two repositories. A comparison checks the
 * request, takes the lock, fills a Compiler with the compiler's paths, finds each side's source
 * folder, then calls copySource and runInspector for one side after the other. Both sides pass
 * through the same compiler sourcepath, so the order copy, inspect, copy, inspect must stay. The
 * report paths are kept in two Side values, which parseInspectorFile and compareInspectorFiles
 * turn into the JSON answer. A failure returns early as an Outcome with an HTTP status.
 */
#include "inspect/rpo_compare.hpp"

#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "core/logger.hpp"
#include "core/strings.hpp"
#include "ini/inifile.hpp"
#include "ini/iniops.hpp"
#include "inspect/file_hash.hpp"
#include "release/ops.hpp"
#include "service/lock.hpp"
#include "service/service.hpp"
#include "service/windows.hpp"

namespace bv::inspect {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using release::Outcome;

namespace {

// Without a newline find gives npos and substr keeps the whole value; "/a/apo\n/b/apo" gives
// "/a/apo".
std::string firstLine(const std::string& v) { return trim(v.substr(0, v.find('\n'))); }

std::string iniValue(const ini::File& f, const std::string& section, const char* key) {
  // A missing key and an empty value both come back as "", so callers need only one test.
  return firstLine(f.Get(section, key).value_or(""));
}

bool isFile(const std::string& p) {
  struct stat st;
  // stat follows symbolic links, so a link to a file passes and a dangling one does not. Whatever
  // is not a directory counts as a file.
  return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}
bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

bool contains(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// One path equal to or inside the other, compared as cleaned text.
bool overlaps(const std::string& a, const std::string& b) {
  std::string x = ini::CleanPath(a), y = ini::CleanPath(b);
  // A path that cleans to nothing overlaps nothing, so a caller about to empty a folder has to
  // refuse an empty path itself.
  if (x.empty() || y.empty()) return false;
  // The added slash keeps siblings apart: "/srv/apo2" is not within "/srv/apo", while
  // "/srv/apo/custom" is. The root needs its own case because "/" plus "/" would not be a prefix
  // of "/srv".
  auto within = [](const std::string& in, const std::string& outer) {
    return in == outer || (outer == "/" ? true : startsWith(in, outer + "/"));
  };
  // Both directions count, since emptying the outer folder destroys the inner one and emptying the
  // inner one damages the outer.
  return within(x, y) || within(y, x);
}

ordered_json objectJSON(const InspectorObject& o) {
  return {{"name", o.name}, {"datetime", o.datetime}, {"status", o.status}, {"rpo_type", o.rpoType}};
}

// A default-constructed ordered_json is null, which is what replaces the empty array.
ordered_json listOrNull(ordered_json list) { return list.empty() ? ordered_json() : list; }

std::string metaValue(const InspectorFile& f, const char* key) {
  auto it = f.meta.find(key);
  return it == f.meta.end() ? "" : it->second;
}

// ---- copies and runs ----------------------------------------------------------------

struct Compiler {
  // env is the INI section, folder the installation's path as seen from here and remoteFolder its
  // path on host. An empty host means the commands run on this machine. source is the sourcepath
  // that copySource empties.
  std::string env, folder, remoteFolder, host, source;
};

// Replaces the content of c.source with that of from, by PowerShell when s.windows is set, by ssh
// when a host is named, and otherwise within this process. On the ssh route both paths are
// resolved on that host, so from must be valid there as well.
Status copySource(const CompareSettings& s, const Compiler& c, const std::string& from) {
  auto& runner = s.runner ? *s.runner : process::systemRunner();
  const std::string& to = c.source;
  if (s.windows) {
    using service::windows::psQuote;
    std::string body = "if (Test-Path -LiteralPath " + psQuote(to) + ") { Get-ChildItem -LiteralPath " + psQuote(to) +
                       " -Force | Remove-Item -Recurse -Force } else { New-Item -ItemType Directory -Path " +
                       psQuote(to) + " | Out-Null }; Copy-Item -Path (Join-Path " + psQuote(from) +
                       " '*') -Destination " + psQuote(to) + " -Recurse -Force";
    auto cmd = process::Command::of({"powershell", "-Command", service::windows::invoke(c.host, body)});
    // Error output joins standard output so that the failure text below carries the command's own
    // message.
    cmd.err = process::Sink::Stdout;
    cmd.timeout = s.copyTimeout;
    auto r = runner.run(cmd);
    if (!r.ok()) return err("copy failed: " + r.out + ": " + r.errorText());
    return {};
  }
  if (!c.host.empty()) {
    auto q = [](const std::string& p) { return service::shellQuote(p); };
    // The star stands outside the quotes so that the remote shell expands it. The semicolon lets
    // the script go on when rm fails, while && keeps cp from running without a target folder. The
    // trailing "/." copies what is in the source folder, not the folder itself.
    std::string script =
        "rm -rf " + q(to) + "/* 2>/dev/null; mkdir -p " + q(to) + " && cp -r " + q(from) + "/. " + q(to) + "/";
    // BatchMode makes ssh fail instead of waiting for a password. ConnectTimeout limits only the
    // connection to 15 seconds; the copy as a whole is limited by s.copyTimeout.
    auto cmd = process::Command::of({"ssh", "-o", "ConnectTimeout=15", "-o", "BatchMode=yes", c.host, script});
    cmd.err = process::Sink::Stdout;
    cmd.timeout = s.copyTimeout;
    auto r = runner.run(cmd);
    if (!r.ok()) return err("ssh copy failed: " + r.out + ": " + r.errorText());
    return {};
  }
  if (auto st = release::mkdirAll(to); !st) return st;
  std::error_code ec;
  // The entries go but the folder stays. One leftover file could be listed as an object of the
  // wrong side, so the first failed removal ends the copy.
  for (const auto& e : fs::directory_iterator(to, ec)) {
    std::error_code rm;
    fs::remove_all(e.path(), rm);
    if (rm) return err("remove " + e.path().string() + ": " + rm.message());
  }
  // A folder that cannot be opened gives an end iterator at once and the loop is skipped, so the
  // error shows only here. Without this check the new files would be copied over the old ones.
  if (ec) return err("read " + to + ": " + ec.message());
  return release::apCopyFiles(from, to);
}

// Runs the application server on the copied repository and returns the path of the object list it
// wrote. The list is looked for with a local stat even when the command ran on c.host, so the
// output folder must be reachable under the same path from both machines.
Result<std::string> runInspector(const CompareSettings& s, const Compiler& c, const std::string& outDir) {
  auto& runner = s.runner ? *s.runner : process::systemRunner();
  std::string out = ini::CleanPath(outDir);
  std::string report = out + "/logs";
  std::string console = out + "/console.log";
  (void)release::mkdirAll(report);
  std::vector<std::string> args{
      "-compile",          "-inspectorobjects",    "-env=" + c.env,          "-applyField=sources",
      "-outputdir=" + out, "-outreport=" + report, "-consolefile=" + console};
  process::Command cmd;
  if (s.windows) {
    using service::windows::psQuote;
    std::string dir = c.host.empty() ? c.folder : c.remoteFolder;
    std::string body = "Set-Location " + psQuote(dir) + "; & .\\appserver.exe -compile -inspectorobjects " +
                       psQuote("-env=" + c.env) + " -applyField=sources " + psQuote("-outputdir=" + out) + " " +
                       psQuote("-outreport=" + report) + " " + psQuote("-consolefile=" + console);
    cmd = process::Command::of({"powershell", "-Command", service::windows::invoke(c.host, body)});
  } else if (!c.host.empty()) {
    // ssh hands the remote shell a single string, so each argument is quoted separately. The &&
    // prevents a start from the wrong folder when cd fails.
    std::string text = "cd " + service::shellQuote(c.remoteFolder) + " && ./appsrvlinux";
    for (const auto& a : args) text += " " + service::shellQuote(a);
    cmd = process::Command::of({"ssh", "-o", "ConnectTimeout=15", "-o", "BatchMode=yes", c.host, text});
  } else {
    args.insert(args.begin(), c.folder + "/appsrvlinux");
    cmd = process::Command::of(args);
    // The working directory does here what cd does in the remote command.
    cmd.cwd = c.folder;
  }
  // With both streams in r.out, the search for the error code below finds it on either one.
  cmd.err = process::Sink::Stdout;
  cmd.timeout = s.inspectorTimeout;
  logger::warn("[rpo-hash] executing inspector command", {{"env", c.env}});
  logger::warn("[rpo-hash] inspector command", {{"cmd", join(cmd.argv, " ")}});
  auto r = runner.run(cmd);
  // Tested before the exit status, so an environment in use gets its own short message whatever
  // code the command returned.
  if (r.out.find("COMPILEERROR-300") != std::string::npos) return err("Ambiente Em Uso");
  if (!r.ok()) return err("inspector command failed: " + r.errorText() + " \u2014 " + r.out);
  // A zero exit status is not enough: the list must exist. The output folder is tried before its
  // logs folder and the first hit wins.
  for (const auto& candidate : {out + "/inspector_objects.txt", report + "/inspector_objects.txt"})
    if (isFile(candidate)) return candidate;
  logger::warn("[rpo-hash] inspector file not found",
               {{"stdout", r.out}, {"expected", out + "/inspector_objects.txt"}});
  return err("inspector_objects.txt not found after running command for environment " + c.env);
}

// The work folder goes with the request, whatever its outcome.
struct WorkDir {
  // Empty until the folder has been created, and then the destructor does nothing.
  std::string path;
  ~WorkDir() {
    if (path.empty()) return;
    // The error_code overload is used because an exception leaving a destructor would end the
    // program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A side's sub-folder name: one path element.
std::string folderName(std::string name, const std::string& fallback) {
  // "a/b" becomes "a_b", so a name cannot reach into another folder. An empty name or "." would
  // mean the work folder itself and ".." its parent, hence the fallback.
  for (auto& ch : name)
    if (ch == '/' || ch == '\\') ch = '_';
  if (name.empty() || name == "." || name == "..") return fallback;
  return name;
}

}  // namespace

// ---- inspector files --------------------------------------------------------------------

namespace {

InspectorFile byName(release::InspectorFile in) {
  InspectorFile f;
  f.meta = std::move(in.metadata);
  // std::move is only a cast here, so o.name is still intact when the key is copied from it; the
  // object is emptied by the assignment afterwards.
  for (auto& o : in.objects) f.objects[o.name] = std::move(o);
  return f;
}

}  // namespace

InspectorFile parseInspectorText(std::string_view text) { return byName(release::rhParseInspectorText(std::string(text))); }

Result<InspectorFile> parseInspectorFile(const std::string& path) {
  auto f = release::rhParseInspectorFile(path);
  if (!f) return f.error();
  return byName(std::move(*f));
}

// Side a is taken as the old state and b as the new one. If a holds X and Y, and b holds Z and a Y
// with another datetime, then X is removed, Y modified, Z added and unchanged is 0. The maps are
// ordered, so each list comes out sorted by name.
ordered_json compareInspectorFiles(const InspectorFile& a, const Side& sa, const InspectorFile& b, const Side& sb) {
  ordered_json added = ordered_json::array(), removed = ordered_json::array(), modified = ordered_json::array();
  size_t unchanged = 0;
  for (const auto& [name, o] : a.objects) {
    auto it = b.objects.find(name);
    if (it == b.objects.end()) {
      removed.push_back(objectJSON(o));
      continue;
    }
    const InspectorObject& n = it->second;
    // Only fields that differ are entered, so an empty object means the two entries are equal in
    // all three compared fields.
    ordered_json changes = ordered_json::object();
    if (o.datetime != n.datetime) changes["datetime"] = {{"old", o.datetime}, {"new", n.datetime}};
    if (o.status != n.status) changes["status"] = {{"old", o.status}, {"new", n.status}};
    if (o.rpoType != n.rpoType) changes["rpo_type"] = {{"old", o.rpoType}, {"new", n.rpoType}};
    if (changes.empty())
      ++unchanged;
    else
      modified.push_back({{"name", name}, {"changes", changes}});
  }
  // Names present on both sides were settled in the first pass; this one needs only those missing
  // from a.
  for (const auto& [name, o] : b.objects)
    if (!a.objects.count(name)) added.push_back(objectJSON(o));
  auto fileSummary = [](const InspectorFile& f, const Side& s) {
    // The total counts distinct names, because repeated lines were already merged into one map
    // entry.
    return ordered_json{{"path", s.path},
                        {"total_objects", f.objects.size()},
                        {"generated", metaValue(f, "Generated")},
                        {"environment", s.name}};
  };
  // The sizes must be read before the lists are moved into the details below; afterwards they
  // would be lost.
  ordered_json counts{
      {"added", added.size()}, {"removed", removed.size()}, {"modified", modified.size()}, {"unchanged", unchanged}};
  return {{"summary", {{"file1", fileSummary(a, sa)}, {"file2", fileSummary(b, sb)}, {"summary", counts}}},
          {"details",
           {{"added", listOrNull(std::move(added))},
            {"removed", listOrNull(std::move(removed))},
            {"modified", listOrNull(std::move(modified))}}}};
}

// ---- hashes ----------------------------------------------------------------------------

Outcome GetRPOHash(const topology::ConfigStore& topologies, const std::string& tenant, const std::string& environment) {
  auto list = topologies.load();
  if (!list) return Outcome::fail(500, release::configMissingText(list.error()));
  const topology::Record* rec = topology::findText(**list, tenant);
  if (!rec) return Outcome::fail(404, "No tenant found with id " + tenant);
  if (!contains(rec->listText("environments"), environment))
    return Outcome::fail(400, "Environment '" + environment + "' not found in tenant '" + tenant + "'");

  std::string source, custom;
  // Missing or unparsable INI files are skipped. The two values may come from different files, and
  // a later file replaces an earlier value until both are set: with only a sourcepath in the first
  // file and both keys in the second, both results are the second file's.
  for (const auto& path : rec->listText("path_to_ini")) {
    if (!exists(path)) continue;
    auto f = ini::Parse(path);
    if (!f) continue;
    if (auto v = f->Get(environment, "sourcepath")) source = firstLine(*v);
    if (auto v = f->Get(environment, "rpocustom")) custom = firstLine(*v);
    if (!source.empty() && !custom.empty()) break;
  }
  if (source.empty() || custom.empty())
    return Outcome::fail(404, "Paths for environment '" + environment + "' not found");

  std::string rpo = release::joinPath(source, "tttm120.rpo");
  // The stat results serve twice, for the existence check and for the modification times in the
  // answer.
  struct stat rs, cs;
  if (::stat(rpo.c_str(), &rs) != 0 || S_ISDIR(rs.st_mode) || ::stat(custom.c_str(), &cs) != 0 || S_ISDIR(cs.st_mode))
    return Outcome::fail(404, "One or both files do not exist. RPO file: " + rpo + ", Custom file: " + custom);
  auto rh = fileHash8(rpo);
  if (!rh) return Outcome::fail(500, "Error computing rpo hash: " + rh.message());
  auto ch = fileHash8(custom);
  if (!ch) return Outcome::fail(500, "Error computing custom hash: " + ch.message());
  return {200,
          "",
          {{"rpo_hash", *rh},
           {"rpo_timestamp", release::rfc3339Local(rs.st_mtime)},
           {"custom_hash", *ch},
           {"custom_timestamp", release::rfc3339Local(cs.st_mtime)}}};
}

// ---- comparison -------------------------------------------------------------------------

Outcome CompareInspector(const topology::ConfigStore& topologies, const CompareSettings& s, const CompareRequest& r) {
  // Everything that can be judged from the request alone is checked before the lock, so a bad
  // request neither waits for a running comparison nor delays one.
  if (r.tenant.empty()) return Outcome::fail(400, "Missing required field: tenantId");
  // A pair counts only when both halves are filled. environment1 alone together with both folders
  // therefore runs as a folder comparison, and the lone environment is ignored.
  bool envMode = !r.environment1.empty() && !r.environment2.empty();
  bool folderMode = !r.folder1.empty() && !r.folder2.empty();
  if (!envMode && !folderMode)
    return Outcome::fail(400, "Must provide either (environment1, environment2) or (folder1, folder2)");
  if (envMode && folderMode) return Outcome::fail(400, "Cannot provide both environments and folders");
  std::string folder1, folder2;
  if (envMode && r.environment1 == r.environment2)
    return Outcome::fail(400, "environment1 and environment2 must be different");
  if (folderMode) {
    // Cleaned before they are compared, so that two spellings of one path are not taken for two
    // folders.
    folder1 = ini::CleanPath(trim(r.folder1));
    folder2 = ini::CleanPath(trim(r.folder2));
    if (folder1 == folder2) return Outcome::fail(400, "folder1 and folder2 must be different");
    for (const auto& f : {folder1, folder2}) {
      struct stat st;
      if (::stat(f.c_str(), &st) != 0) return Outcome::fail(404, "folder does not exist: " + f);
      if (!S_ISDIR(st.st_mode)) return Outcome::fail(400, "not a directory: " + f);
    }
  }

  // Held by this variable until the function returns, because the compiler's source folder is
  // rewritten for each side and must not change under a running inspector.
  auto lock = service::AcquireLock(release::joinPath(s.lockDir, "brimvale_patch.lck"), s.lockTimeout);
  if (!lock) return Outcome::fail(409, "Another comparison process is already running");

  auto list = topologies.load();
  if (!list) return Outcome::fail(500, release::configMissingText(list.error()));
  const topology::Record* rec = topology::findText(**list, r.tenant);
  if (!rec) return Outcome::fail(404, "No tenant found with id " + r.tenant);
  if (envMode) {
    auto envs = rec->listText("environments");
    for (const auto& e : {r.environment1, r.environment2})
      if (!contains(envs, e)) return Outcome::fail(400, "Environment '" + e + "' not found in tenant");
  }

  if (rec->pathToCompiler.empty()) return Outcome::fail(404, "path_to_compiler not found in tenant");
  Compiler c;
  std::string compilerIni;
  // The setting may name the INI file or its folder. "/srv/comp/main.ini" gives the folder
  // "/srv/comp" and keeps that file name; "/srv/comp" leads to "/srv/comp/appserver.ini".
  if (isFile(rec->pathToCompiler)) {
    compilerIni = rec->pathToCompiler;
    c.folder = fs::path(compilerIni).parent_path().string();
  } else {
    c.folder = rec->pathToCompiler;
    compilerIni = release::joinPath(c.folder, "appserver.ini");
  }
  if (!isFile(compilerIni)) return Outcome::fail(404, "appserver.ini not found at: " + compilerIni);
  // Checked through the local path even when the commands will run on another host, so the
  // installation must be visible from here too.
  std::string binary = release::joinPath(c.folder, s.windows ? "appserver.exe" : "appsrvlinux");
  if (!isFile(binary)) return Outcome::fail(404, "appserver not found at: " + binary);
  logger::warn("[rpo-hash] parsing appserver.ini", {{"path", compilerIni}});
  auto cini = ini::Parse(compilerIni);
  if (!cini) return Outcome::fail(500, "failed to parse compiler INI: " + cini.message());
  c.env = rec->compilerEnvironment;
  if (c.env.empty() || !cini->SectionExists(c.env))
    return Outcome::fail(404, "Environment '" + c.env + "' not found in appserver.ini");
  c.source = iniValue(*cini, c.env, "sourcepath");
  logger::warn("[rpo-hash] patch_apply sourcepath", {{"sourcepath", c.source}});
  logger::warn("[rpo-hash] patch_apply rpocustom", {{"rpocustom", iniValue(*cini, c.env, "rpocustom")}});
  // Each side's copy first empties this folder: without one, or with one
  // that holds a side or the compiler itself, the copy would destroy them.
  if (c.source.empty())
    return Outcome::fail(404, "sourcepath of environment '" + c.env + "' not found in appserver.ini");
  // The work folder is created inside the compiler folder, so this check also keeps the reports
  // out of reach of the emptying. A sourcepath of "/srv/comp/apo" under "/srv/comp" is refused.
  if (overlaps(c.source, c.folder))
    return Outcome::fail(409, "compiler sourcepath overlaps the compiler folder: " + c.source);
  c.host = rec->serverCompiler;
  // Without a separate location the host is expected to have the installation under the same path.
  c.remoteFolder = rec->pathToCompilerLocation.empty() ? c.folder : rec->pathToCompilerLocation;

  Side sides[2];
  std::string sources[2];
  if (envMode) {
    auto inis = rec->listText("path_to_ini");
    const std::string envs[2] = {r.environment1, r.environment2};
    for (int i = 0; i < 2; ++i) {
      // Each side searches on its own and stops at the first INI with a non-empty sourcepath, so
      // the two environments may be defined in different files.
      for (const auto& path : inis) {
        if (!exists(path)) {
          logger::warn("[rpo-hash] skipping non-existent ini file", {{"path", path}});
          continue;
        }
        auto f = ini::Parse(path);
        if (!f) continue;
        std::string sp = iniValue(*f, envs[i], "sourcepath");
        if (sp.empty()) continue;
        sources[i] = sp;
        logger::warn("[rpo-hash] found environment", {{"env", envs[i]}, {"ini", path}, {"sourcepath", sp}});
        logger::warn("[rpo-hash] found environment rpocustom", {{"rpocustom", iniValue(*f, envs[i], "rpocustom")}});
        break;
      }
      if (sources[i].empty()) return Outcome::fail(404, "Paths for environment '" + envs[i] + "' not found");
      sides[i].name = envs[i];
    }
  } else {
    sources[0] = folder1;
    sources[1] = folder2;
    // The root folder has an empty filename; folderName later replaces it with "side1" or "side2".
    sides[0].name = fs::path(folder1).filename().string();
    sides[1].name = fs::path(folder2).filename().string();
  }
  for (int i = 0; i < 2; ++i)
    if (overlaps(sources[i], c.source))
      return Outcome::fail(409, "the compiler sourcepath " + c.source + " overlaps the source " + sources[i]);

  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // Eight digits, an underscore and six digits make 15 characters plus the terminator, well within
  // the buffer.
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &tm);
  // Declared after the lock and so destroyed before it: the folder is removed while the lock is
  // still held.
  WorkDir work;
  std::string workPath = release::joinPath(c.folder, std::string("inspector_compare_") + stamp);
  if (auto st = release::mkdirAll(workPath); !st)
    return Outcome::fail(500, "failed to create temp dir: " + st.message());
  work.path = workPath;
  logger::warn("[rpo-hash] temp dir created", {{"path", workPath}});
  std::string outDirs[2];
  // The names are flattened first, so environments "a/b" and "a_b" both map to "a_b" and the
  // suffix below separates them.
  outDirs[0] = release::joinPath(workPath, folderName(sides[0].name, "side1"));
  outDirs[1] = release::joinPath(workPath, folderName(sides[1].name, "side2"));
  // Two folders of the same name (a/apo, b/apo) must not share the output.
  if (outDirs[1] == outDirs[0]) outDirs[1] += "_2";

  // The sides cannot run in parallel, since the second copy wipes the first side's files from
  // c.source. By then the first report already lies in its own output folder. After a successful
  // run c.source holds the second side's files.
  for (int i = 0; i < 2; ++i) {
    (void)release::mkdirAll(outDirs[i]);
    logger::warn("[rpo-hash] processing source", {{"name", sides[i].name}});
    logger::warn("[compare-it] copying files", {{"from", sources[i]}, {"to", c.source}});
    if (auto st = copySource(s, c, sources[i]); !st)
      return Outcome::fail(500, "Error processing " + sides[i].name + ": copy failed: " + st.message());
    logger::warn("[compare-it] running inspector", {{"name", sides[i].name}});
    auto file = runInspector(s, c, outDirs[i]);
    if (!file) return Outcome::fail(500, "Error processing " + sides[i].name + ": " + file.message());
    sides[i].path = *file;
  }

  logger::warn("[rpo-hash] comparing inspector files");
  auto a = parseInspectorFile(sides[0].path);
  if (!a) return Outcome::fail(500, "Error comparing inspector files: " + a.message());
  auto b = parseInspectorFile(sides[1].path);
  if (!b) return Outcome::fail(500, "Error comparing inspector files: " + b.message());
  ordered_json body{{"success", true},
                    {"comparison_mode", envMode ? "environments" : "folders"},
                    {"source1", envMode ? r.environment1 : folder1},
                    {"source2", envMode ? r.environment2 : folder2},
                    {"comparison", compareInspectorFiles(*a, sides[0], *b, sides[1])}};
  // Outcome's body is filled from a plain json, so the ordered one is converted through text.
  // Plain json sorts its keys, so the insertion order used above ends here.
  return {200, "", nlohmann::json::parse(body.dump())};
}

}  // namespace bv::inspect
