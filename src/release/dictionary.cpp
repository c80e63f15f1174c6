/*
 * Runs a dictionary update through a tenant's compiler server, from uploaded files to a parsed
 * Result.json. udPrepare takes a lock, backs up systemload, adds the uploads and parameter file,
 * and gives the compiler a fresh copy of an environment's RPO files. The resulting DictRun goes to
 * udRunBackground, which starts the server, or to udAbandon; both end with cleanup, the log row
 * and the lock's release. The backup must precede the uploads, because cleanup restores systemload
 * from it and so takes them out again. Progress texts go through the job's send callback along the
 * way.
 */
#include "release/dictionary.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <regex>

#include "core/logger.hpp"
#include "core/strings.hpp"
#include "ini/fsio.hpp"
#include "ini/inifile.hpp"
#include "ini/iniops.hpp"
#include "release/copy.hpp"
#include "service/service.hpp"

namespace bv::release {

namespace fs = std::filesystem;

namespace {

// An empty field takes the default. Otherwise only "true", in upper or lower case, counts as true,
// so "1" switches off an option whose default is true.
bool flag(const std::string& sent, bool dflt) { return sent.empty() ? dflt : toLowerAscii(sent) == "true"; }

std::string localStamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
  return buf;
}

std::string errnoText(const char* op, const std::string& path, int e) {
  return std::string(op) + " " + path + ": " + std::strerror(e);
}

// Top-level regular files of dir (no links followed), by name.
Result<std::vector<std::string>> topFiles(const std::string& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return err("open " + dir + ": " + ec.message(), ec.value());
  std::vector<std::string> out;
  for (const auto& e : it) {
    std::error_code sec;
    if (e.symlink_status(sec).type() == fs::file_type::regular) out.push_back(e.path().filename().string());
  }
  // Directory order is unspecified; sorting makes copies and log lines come in the same order each
  // time.
  std::sort(out.begin(), out.end());
  return out;
}

// A copy that keeps the source's mode and times, so a restore gives the files back as they were.
Status copyKeeping(const std::string& from, const std::string& to) {
  // The times are read before the copy, because reading the source can move its access time.
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) return err(errnoText("stat", from, errno));
  if (auto s = copyFileFast(from, to); !s) return s;
  // copyFileFast creates the file under the umask, so the source's bits must be set explicitly
  // afterwards.
  if (::chmod(to.c_str(), st.st_mode & 07777) != 0) return err(errnoText("chmod", to, errno));
  // Times are set after the data is written, since writing would move the modification time again.
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
  return {};
}

// Without a send callback the messages are dropped and the job goes on.
void send(const JobContext& c, nlohmann::json m) {
  if (c.send) c.send(std::move(m));
}
void progressTo(const JobContext& c, const std::string& text) { send(c, dictionaryMessage(text)); }

// The name must start with a letter or digit, so ssh cannot read it as an option. The rest allows
// no spaces, quotes or semicolons, which matters because the host enters the PowerShell command
// unquoted.
bool validHost(const std::string& h) {
  static const std::regex re("^[A-Za-z0-9][A-Za-z0-9._-]*$");
  return std::regex_match(h, re);
}

// Doubles single quotes, PowerShell's escape inside a quoted literal: it's becomes 'it''s'.
std::string psLiteral(const std::string& s) {
  std::string out = "'";
  for (char ch : s) out += ch == '\'' ? std::string("''") : std::string(1, ch);
  return out + "'";
}

// The line after the first one holding "THREAD ERROR".
std::string threadErrorLine(const std::string& console) {
  // A marker on the last line has no line after it and gives an empty string, as does a console
  // without the marker; udRunUpddistr then uses its own text.
  auto lines = split(console, '\n');
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find("THREAD ERROR") != std::string::npos)
      return i + 1 < lines.size() ? trim(lines[i + 1]) : std::string();
  return "";
}

// A file that is already gone counts as removed. The path is cleared even when unlink fails, so a
// later call does nothing.
void removeParamFile(DictRun& run) {
  if (run.paramFile.empty()) return;
  if (::unlink(run.paramFile.c_str()) != 0 && errno != ENOENT)
    logger::error("[dict] could not remove upddistr_param.json",
                  {{"path", run.paramFile}, {"err", std::strerror(errno)}});
  run.paramFile.clear();
}

// After every run and after a preparation failure that came past the backup.
void cleanup(const JobContext& c, DictRun& run) {
  // A second call must do nothing: udRunBackground cleans up before it reports, and its catch
  // blocks call this again if the reporting throws. The flag is set before the work, so a cleanup
  // that throws midway is not repeated either.
  if (run.cleaned) return;
  run.cleaned = true;
  // The parameter file goes first and on its own: without a backup there is no restore to take it.
  removeParamFile(run);
  // newSource is set only once udPrepareRPO has succeeded; a preparation that failed earlier has
  // no compiler folder to clear. The clearing comes before the artifacts are copied, because
  // udCleanupRPO walks subfolders and would delete them. The artifacts in turn must be copied
  // before the restore below removes them from systemload.
  if (!run.newSource.empty()) {
    progressTo(c, "Limpando arquivos temporários do ambiente do compilador...");
    udCleanupRPO(run.newSource);
    std::string artifacts = joinPath(run.newSource, "artifacts");
    (void)mkdirAll(artifacts);
    auto files = topFiles(run.systemload);
    if (!files) {
      logger::warn("[dict] cleanup: cannot read systemload dir", {{"err", files.message()}});
    } else {
      for (const auto& f : *files) {
        // Should the unlink above have failed, the parameter file is still here, and its password
        // must not reach the artifacts folder.
        if (toLowerAscii(f) == kParamFileName) continue;
        (void)copyFileFast(joinPath(run.systemload, f), joinPath(artifacts, f));
      }
    }
  }
  // An empty path means no backup folder could be made, so there is nothing to restore from and
  // systemload is left as it is.
  if (!run.backup.empty()) {
    udRestoreSystemload(run.systemload, run.backup, [&](const std::string& t) { progressTo(c, t); });
    std::error_code ec;
    fs::remove_all(run.backup, ec);
  }
}

}  // namespace

// Builds the parameters, filling empty fields with defaults. An empty empresas becomes ["01"],
// while "01,02" becomes ["01","02"]. Each inner pair starts with a string, which is why nlohmann
// builds an object from the list and not an array of arrays.
nlohmann::json udParamObject(const DictParams& p) {
  nlohmann::json empresas = nlohmann::json::array();
  if (p.empresas.empty())
    empresas.push_back("01");
  else
    for (const auto& e : split(p.empresas, ',')) empresas.push_back(e);
  return {{"user", p.user},
          {"password", p.password},
          {"simulacao", flag(p.simulacao, false)},
          {"localizacao", p.localizacao.empty() ? std::string("BRA") : p.localizacao},
          {"sixexclusive", flag(p.sixexclusive, true)},
          {"empresas", empresas},
          {"logprocess", flag(p.logprocess, false)},
          {"logatualizacao", flag(p.logatualizacao, true)},
          {"logwarning", flag(p.logwarning, false)},
          {"loginclusao", flag(p.loginclusao, false)},
          {"logcritical", flag(p.logcritical, true)},
          {"updstop", false},
          {"oktoall", flag(p.oktoall, true)},
          {"deletebkp", flag(p.deletebkp, false)},
          {"keeplog", flag(p.keeplog, false)},
          {"typeenviroment", p.typeenviroment.empty() ? std::string("1") : p.typeenviroment}};
}

// Writes the parameters, password included, to a file readable by its owner only, and returns its
// path. On a failed write the partial file is removed.
Result<std::string> udCreateParamJSON(const std::string& systemload, const DictParams& p) {
  std::string path = joinPath(systemload, kParamFileName);
  // A file of an interrupted run (or anything planted under that name) is
  // unlinked, never opened: the new one must be ours alone.
  if (::unlink(path.c_str()) == 0) logger::warn("[dict] removed a leftover upddistr_param.json", {{"path", path}});
  // O_EXCL makes the open fail if something takes the name between the unlink and here.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return err(errnoText("create", path, errno));
  std::string text = udParamObject(p).dump(2) + "\n";
  Status st;
  // The umask can take bits away from the mode given to open; this sets exactly 0600.
  if (::fchmod(fd, 0600) != 0) st = err(errnoText("chmod", path, errno));
  const char* b = text.data();
  size_t left = text.size();
  // The loop is skipped when fchmod failed, and a short write goes on from where it stopped.
  while (st && left > 0) {
    ssize_t n = ::write(fd, b, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      st = err(errnoText("write", path, errno));
      break;
    }
    b += n;
    left -= size_t(n);
  }
  // A close error is reported only if nothing failed earlier, so the first cause is kept.
  if (::close(fd) != 0 && st) st = err(errnoText("close", path, errno));
  if (!st) {
    ::unlink(path.c_str());
    return st.error();
  }
  logger::info("[dict] created upddistr_param.json", {{"path", path}});
  return path;
}

// Finds the data root by way of the appserver.ini beside the tenant's compiler executable: the
// rootpath key in the section named by the compiler environment. udPrepare puts systemload under
// it.
Result<std::string> udGetProtheusDataPath(const topology::ConfigStore& topologies, const std::string& tenant) {
  auto rec = topologies.findText(tenant);
  if (!rec || !*rec) return err("tenant " + tenant + " not found");
  const auto& raw = (*rec)->raw;
  auto pc = raw.find("path_to_compiler");
  // is_string must come before get_ref, which throws on a value of another type.
  if (pc == raw.end() || !pc->is_string() || pc->get_ref<const std::string&>().empty())
    return err("no path_to_compiler for tenant " + tenant);
  const std::string& env = (*rec)->compilerEnvironment;
  if (env.empty()) return err("no compiler_environment for tenant " + tenant);
  std::string iniPath = joinPath(ini::fsio::ParentDir(pc->get<std::string>()), "appserver.ini");
  (void)ini::CleanIniFileLeadingWhitespace(iniPath);
  auto f = ini::Parse(iniPath);
  if (!f) return err("failed to parse compiler INI: " + f.message());
  // A missing key and a blank value both end up empty, and the next line refuses them alike.
  std::string root = trim(f->Get(env, "rootpath").value_or(""));
  if (root.empty()) return err("rootpath not found in [" + env + "] of " + iniPath);
  return root;
}

// Copies the top-level files of systemload into a time-stamped folder under systemload_backup,
// beside systemload itself, so the backup is not part of what it saves. Subfolders are left out,
// as they are in the restore. An empty return tells cleanup that no backup folder exists.
std::string udBackupSystemload(const std::string& systemload) {
  std::string dir = joinPath(joinPath(ini::fsio::ParentDir(systemload), "systemload_backup"), localStamp());
  // Two runs within one second would share the folder: the second takes a suffix.
  std::string chosen = dir;
  for (int i = 1; fs::exists(chosen); ++i) chosen = dir + "_" + std::to_string(i);
  if (auto s = mkdirAll(chosen); !s) {
    logger::warn("[dict] backup systemload failed", {{"err", s.message()}});
    return "";
  }
  auto files = topFiles(systemload);
  if (!files) {
    logger::warn("[dict] backup systemload failed", {{"err", files.message()}});
    return chosen;
  }
  for (const auto& f : *files) {
    if (auto s = copyKeeping(joinPath(systemload, f), joinPath(chosen, f)); !s)
      logger::warn("[dict] backup systemload failed", {{"file", f}, {"err", s.message()}});
    else
      logger::info("[dict] backed up file", {{"file", f}});
  }
  return chosen;
}

// Empties systemload of its top-level files before copying the backup in, so uploads and files
// written during the run vanish instead of mixing with the restored ones. Subfolders stay
// untouched.
void udRestoreSystemload(const std::string& systemload, const std::string& backup,
                         const std::function<void(const std::string&)>& progress) {
  // This check has to come before the deletion, or a missing backup would leave systemload empty.
  if (!fs::is_directory(backup)) {
    logger::warn("[dict] restore: backup folder does not exist", {{"path", backup}});
    return;
  }
  logger::warn("[dict] restoring systemload from backup", {{"backup", backup}});
  if (progress) progress("Restaurando systemload a partir do backup...");
  if (auto files = topFiles(systemload)) {
    for (const auto& f : *files)
      if (::unlink(joinPath(systemload, f).c_str()) != 0)
        logger::warn("[dict] could not remove during restore", {{"file", f}, {"err", std::strerror(errno)}});
  }
  if (auto files = topFiles(backup)) {
    for (const auto& f : *files)
      if (auto s = copyKeeping(joinPath(backup, f), joinPath(systemload, f)); !s)
        logger::warn("[dict] could not restore item", {{"file", f}, {"err", s.message()}});
  }
  logger::warn("[dict] systemload restored successfully");
  if (progress) progress("Systemload restaurado.");
}

// Deletes what lies under path except log files; the directories themselves remain. A symbolic
// link is removed as a link, and its target is neither entered nor deleted.
void udCleanupRPO(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    logger::warn("[dict] cleanup: path does not exist", {{"path", path}});
    return;
  }
  logger::warn("[dict] cleaning up compiler path, keeping only log files", {{"path", path}});
  // Paths are gathered first and deleted afterwards, so the walk does not run over a tree that is
  // changing. If the walk stops on an error, the files found so far are still removed.
  std::vector<fs::path> doomed;
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code sec;
    auto type = it->symlink_status(sec).type();
    if (type == fs::file_type::directory) continue;
    std::string name = toLowerAscii(it->path().filename().string());
    // The name is already in lower case, so "Console.LOG" stays, while "console.log.1" does not
    // end in ".log" and goes.
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".log") == 0) continue;
    doomed.push_back(it->path());
  }
  for (const auto& p : doomed) {
    if (::unlink(p.c_str()) == 0)
      logger::warn("[dict] removed file", {{"file", p.string()}});
    else
      logger::warn("[dict] could not remove file", {{"file", p.string()}, {"err", std::strerror(errno)}});
  }
  logger::warn("[dict] cleanup complete", {{"path", path}});
}

// Gives the compiler its own copy of the environment's RPO files in a new folder and points the
// compiler's INI at it. The INI is written last: if an earlier step fails, it still names the
// previous folder. Returns the new folder, which becomes the run's newSource.
Result<std::string> udPrepareRPO(const JobContext& c, const std::string& tenant, const std::string& environment,
                                 const std::function<void(const std::string&)>& progress) {
  auto rec = c.topologies->findText(tenant);
  if (!rec || !*rec) return err("tenant " + tenant + " not found");
  const std::string& env = (*rec)->compilerEnvironment;
  const std::string& compilerPath = (*rec)->pathToCompiler;
  if (env.empty() || compilerPath.empty())
    return err("compiler_environment or path_to_compiler not set for tenant " + tenant);
  std::string iniPath = joinPath(ini::fsio::ParentDir(compilerPath), "appserver.ini");

  auto inis = apLoadTenantINIs(*c.topologies, tenant);
  std::vector<std::string> locked = inis ? inis->paths : std::vector<std::string>{};
  // The compiler's INI joins the tenant's INIs in one lock call, held until return, so the paths
  // read below cannot be changed by another holder of these locks before the rewrite. If the
  // tenant's list cannot be loaded, the compiler's INI alone is locked.
  locked.push_back(iniPath);
  auto held = c.iniLocks->lock(locked);

  auto src = apGetEnvPaths(*c.topologies, tenant, environment);
  if (!src) return err("could not find sourcepath for environment " + environment + ": " + src.message());
  logger::warn("[dict] source environment sourcepath", {{"path", src->SourcePath}});
  if (!fs::is_directory(src->SourcePath)) return err("source environment RPO path does not exist: " + src->SourcePath);

  (void)ini::CleanIniFileLeadingWhitespace(iniPath);
  auto f = ini::Parse(iniPath);
  if (!f) return err("failed to parse compiler INI: " + f.message());
  std::string source = trim(f->Get(env, "sourcepath").value_or(""));
  if (source.empty()) return err("sourcepath not found in [" + env + "] of " + iniPath);
  std::string custom = trim(f->Get(env, "rpocustom").value_or(""));

  // The new folder's path is derived from the current sourcepath, so the current value must be
  // read before Set replaces it.
  std::string fresh = ini::IncrementDestPath(source);
  if (auto s = mkdirAll(fresh); !s) return s.error();
  logger::warn("[dict] created new compiler sourcepath", {{"path", fresh}});
  logger::warn("[dict] copying RPO files", {{"src", src->SourcePath}, {"dst", fresh}});
  if (progress) progress("Copiando RPO do ambiente " + environment + " para " + lastElement(fresh) + "...");
  if (auto s = apCopyFiles(src->SourcePath, fresh); !s) return err("copy RPO files failed: " + s.message());
  logger::warn("[dict] RPO files copied successfully");

  // Set changes the parsed copy in memory; the file on disk changes only with WriteFile below.
  f->Set(env, "sourcepath", fresh);
  logger::warn("[dict] updated compiler sourcepath", {{"path", fresh}});
  // rpocustom is optional and keeps its file name: "/r/old/custom.rpo" with the new folder
  // "/r/new" becomes "/r/new/custom.rpo".
  if (!custom.empty()) {
    f->Set(env, "rpocustom", joinPath(fresh, lastElement(custom)));
    logger::warn("[dict] updated rpocustom");
  }
  if (auto s = f->WriteFile(iniPath, c.write.retries, c.write.delay); !s)
    return err("failed to write compiler INI: " + s.message());
  return fresh;
}

nlohmann::json dictionaryMessage(const std::string& text) {
  auto m = alertMessage(text);
  m["channel"] = "dict-update";
  return m;
}

// The closing message carries the log row's id and a status, which plain progress messages lack,
// so a receiver can tell the end of a run from its steps.
nlohmann::json dictionaryDone(const std::string& text, std::int64_t logId, bool success) {
  auto m = dictionaryMessage(text);
  m["log_id"] = logId;
  m["status"] = success ? "success" : "error";
  return m;
}

// Sends the same closing progress text for success and failure; the outcome itself goes into the
// log row.
void dictFinish(const JobContext& c, std::int64_t logId, const std::string& text, bool success) {
  progressTo(c, "Processo de preparação finalizado.");
  finishLogRow(c, logId, success, text);
}

// On success out.run holds the lock and everything cleanup needs, and the caller must hand it to
// udRunBackground or udAbandon. On a returned refusal run is null, status and error hold the
// answer, and the log row is already finished.
DictPrepared udPrepare(const JobContext& c, const DictRequest& r, std::int64_t logId) {
  DictPrepared out;
  auto refuse = [&](int status, const std::string& text) {
    dictFinish(c, logId, text, false);
    out.status = status;
    out.error = text;
    out.run.reset();
    return out;
  };

  // The uploads wait in a folder of their own until systemload is ready for them.
  std::string tmpl = (fs::temp_directory_path() / "brimvale-dict-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters, so it needs the string's own buffer, and
  // tmpl holds the real path only afterwards.
  if (!::mkdtemp(tmpl.data())) return refuse(500, "failed to create temp dir");
  std::string tmp = tmpl;
  // The destructor removes the upload folder on every way out of the function, exceptions
  // included.
  struct TmpGone {
    std::string dir;
    ~TmpGone() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } tmpGone{tmp};
  for (const auto& f : r.files)
    if (auto s = saveMPFile(f.uploadPath, joinPath(tmp, f.safeName)); !s)
      return refuse(500, "failed to save " + f.safeName + ": " + s.message());

  progressTo(c, "Início de preparação de atualização de dicionário...");
  // Taken after the uploads are saved, so the lock is not held during that copying. The file name
  // has no tenant in it: one run at a time per lock folder, whatever the tenant.
  auto lk = service::AcquireLock(joinPath(c.lockDir, "brimvale_dictionary.lck"), c.lockTimeout);
  if (!lk) {
    // This refusal does not go through refuse because the log row and the caller get different
    // texts.
    dictFinish(c, logId, "Falha na preparação. Outro processo bloqueante está em execução.", false);
    out.status = 409;
    out.error = "Another process is currently running. Please try again later.";
    return out;
  }
  auto run = std::make_shared<DictRun>();
  run->lock = std::move(*lk);
  run->tenant = r.tenant;
  run->environment = r.environment;
  run->fileCount = r.files.size();
  run->logId = logId;

  auto root = udGetProtheusDataPath(*c.topologies, r.tenant);
  if (!root) return refuse(500, root.message());
  run->systemload = joinPath(*root, "systemload");
  if (auto s = mkdirAll(run->systemload); !s) return refuse(500, "failed to create systemload: " + s.message());
  // A parameter file left by an interrupted run must not be backed up and so restored: it holds a password.
  if (auto files = topFiles(run->systemload)) {
    for (const auto& f : *files)
      if (toLowerAscii(f) == kParamFileName && ::unlink(joinPath(run->systemload, f).c_str()) == 0)
        logger::warn("[dict] removed a leftover upddistr_param.json", {{"file", f}});
  }
  // Must stand between the leftover's removal and the first upload: earlier it would save the old
  // password file, later it would save the uploads as if they belonged to systemload.
  run->backup = udBackupSystemload(run->systemload);

  // From the backup on, systemload may have changed, so a failure has to undo that before it is
  // reported. The refusals above this point use refuse alone.
  auto failPrep = [&](const std::string& text) {
    cleanup(c, *run);
    return refuse(500, text);
  };
  try {
    for (const auto& f : r.files)
      if (auto s = copyFilePath(joinPath(tmp, f.safeName), joinPath(run->systemload, f.safeName)); !s)
        return failPrep("Failed to save " + f.safeName + ": " + s.message());
    auto param = udCreateParamJSON(run->systemload, r.params);
    if (!param) return failPrep("Failed to create param JSON: " + param.message());
    // Recorded at once, so that cleanup finds the password file if the RPO step below fails.
    run->paramFile = *param;
    progressTo(c, "Preparando ambiente do compilador com RPO de '" + r.environment + "'...");
    auto fresh = udPrepareRPO(c, r.tenant, r.environment, [&](const std::string& t) { progressTo(c, t); });
    if (!fresh) return failPrep("Failed to prepare compiler RPO: " + fresh.message());
    run->newSource = *fresh;
  } catch (...) {
    // The request's recovery answers; the parameter file and systemload must not wait for it.
    cleanup(c, *run);
    throw;
  }
  progressTo(c, "Ambiente do compilador preparado.");
  out.run = run;
  return out;
}

// Starts UPDDISTR, waits for it and returns the parsed Result.json. A returned object means only
// that the file was there and readable; its "result" value is judged by udRunBackground.
// stdoutText, when given, receives standard output followed by standard error.
Result<nlohmann::json> udRunUpddistr(const JobContext& c, const DictSettings& s, const DictRun& run,
                                     std::string* stdoutText) {
  auto rec = c.topologies->findText(run.tenant);
  if (!rec || !*rec) return err("tenant " + run.tenant + " not found");
  const auto& t = **rec;
  std::string compilerDir = ini::fsio::ParentDir(t.pathToCompiler);
  std::string env = t.compilerEnvironment;
  std::string host = trim(t.serverCompiler);
  // The server may have to start in another folder than the one holding its executable. Without
  // such a setting both are the same.
  std::string location = t.pathToCompilerLocation.empty() ? compilerDir : t.pathToCompilerLocation;
  std::string exe = joinPath(compilerDir, s.windows ? "appserver.exe" : "appsrvlinux");
  // Written into the new compiler folder; its .log ending is what lets it survive udCleanupRPO.
  std::string console = joinPath(run.newSource, "console.log");
  std::string result = joinPath(run.systemload, "Result.json");

  // Old results must go first: afterwards the mere presence of Result.json is taken as proof that
  // this run wrote it.
  for (const auto& [path, name] :
       {std::pair{result, std::string("Result.json")}, std::pair{console, std::string("console.log")}}) {
    if (::unlink(path.c_str()) == 0)
      logger::warn("[dict] removed old " + name);
    else if (errno != ENOENT)
      logger::warn("[dict] could not remove old " + name, {{"err", std::strerror(errno)}});
  }

  process::Command cmd;
  // A host name means the server runs elsewhere, through PowerShell remoting or ssh, where the
  // command is one string and its values need quoting for that shell. BatchMode keeps ssh from
  // waiting for a password nobody can type.
  if (!host.empty()) {
    if (!validHost(host)) return err("invalid remote server name: " + host);
    if (s.windows)
      cmd.argv = {"powershell", "-Command",
                  "Invoke-Command -ComputerName " + host + " -ScriptBlock { Set-Location " + psLiteral(location) +
                      "; .\\appserver.exe " + psLiteral("-run=UPDDISTR") + " " + psLiteral("-env=" + env) + " " +
                      psLiteral("-consolefile=" + console) + " }"};
    else
      cmd.argv = {"ssh",
                  "-o",
                  "ConnectTimeout=15",
                  "-o",
                  "BatchMode=yes",
                  host,
                  "cd " + service::shellQuote(location) + " && ./appsrvlinux -run=UPDDISTR -env=" +
                      service::shellQuote(env) + " -consolefile=" + service::shellQuote(console)};
  } else {
    // Arguments go to the process as a list with no shell between, so they are passed unquoted.
    cmd.argv = {exe, "-run=UPDDISTR", "-env=" + env, "-consolefile=" + console};
    cmd.cwd = location;
  }
  cmd.timeout = s.timeout;
  // Splits hardExtra between the two waits. With 10000 ms the grace is 2000 and the rest 8000;
  // with 3000 ms both are 1500. At 0 the grace is 0 and abandonAfter is held at 1 ms.
  cmd.killGrace = std::min(std::chrono::milliseconds(2000), s.hardExtra / 2);
  cmd.abandonAfter = std::max(std::chrono::milliseconds(1), s.hardExtra - cmd.killGrace);
  logger::warn("[dict] compiler path", {{"path", t.pathToCompiler}});
  logger::warn("[dict] compiler location", {{"path", location}});
  logger::warn("[dict] starting UPDDISTR", {{"cmd", join(cmd.argv, " ")}});
  progressTo(c, "Iniciando appserver para executar atualização de dicionário...");
  logger::warn("[dict] running appserver process synchronously...");
  process::RunResult rr = c.run().run(cmd);
  std::string out = apSanitizeLogText(rr.out);
  if (stdoutText) *stdoutText = out + apSanitizeLogText(rr.err);

  bool nonZero = false;
  if (!rr.started || rr.timedOut || rr.signal != 0 || rr.abandoned) {
    logger::warn("[dict] appserver process returned error", {{"err", rr.errorText()}});
    // A process that did not start, timed out or was abandoned ends here. One ended by a signal
    // goes on like a non-zero exit, because it may have written Result.json first.
    if (!rr.started || rr.timedOut || rr.abandoned) return err(rr.errorText());
    nonZero = true;
  } else if (rr.exitCode != 0) {
    nonZero = true;
    logger::warn("[dict] UPDDISTR non-zero exit code — will check Result.json", {{"rc", rr.exitCode}});
  } else {
    logger::warn("[dict] UPDDISTR finished");
  }

  std::string consoleText;
  // The console file is preferred; captured standard output stands in when it cannot be read, so
  // the search for THREAD ERROR still has text.
  if (auto ct = ini::fsio::ReadAll(console)) {
    consoleText = apSanitizeLogText(*ct);
  } else {
    logger::warn("[dict] console log not found", {{"path", console}});
    consoleText = out;
  }
  if (consoleText.size() <= 2000) {
    logger::warn("[dict] console log content", {{"content", consoleText}});
  } else {
    logger::warn("[dict] console log content (first 2000 chars)", {{"content", consoleText.substr(0, 2000)}});
    // The tail is logged only beyond 3000 characters, where it cannot overlap the head: 5000
    // characters give the first 2000 and the last 1000.
    if (consoleText.size() > 3000)
      logger::warn("[dict] console log content (last 1000 chars)",
                   {{"content", consoleText.substr(consoleText.size() - 1000)}});
  }
  progressTo(c, "Processo do appserver finalizado.");

  if (!fs::exists(result)) {
    // Without a result file, the line after THREAD ERROR tells more than the bare fact that the
    // file is absent.
    std::string line = threadErrorLine(consoleText);
    return err(line.empty() ? "Result.json not created" : line);
  }
  auto text = ini::fsio::ReadAll(result);
  if (!text) return err("failed to read Result.json: " + text.message());
  // With exceptions switched off, a syntax error yields a discarded value, which the next check
  // turns into an error.
  auto obj = nlohmann::json::parse(*text, nullptr, false);
  if (obj.is_discarded() || !obj.is_object())
    return err(std::string("Result.json contains invalid JSON: ") +
               (obj.is_discarded() ? "syntax error" : "not an object"));
  logger::warn("[dict] Result.json content", {{"content", apSanitizeLogText(*text)}});
  logger::warn("[dict] Result.json parsed successfully");
  if (nonZero) logger::warn("[dict] non-zero exit code but Result.json present — treating as success");
  progressTo(c, "Arquivo Result.json encontrado e lido com sucesso!");
  return obj;
}

// Ends a prepared run that will not be started. The lock goes last, so the next run cannot back up
// systemload before this one has restored it.
void udAbandon(const JobContext& c, DictRun& run, const std::string& text) {
  cleanup(c, run);
  dictFinish(c, run.logId, text, false);
  run.lock.release();
}

// Carries a prepared run to its end and reports failures and exceptions as messages and a log row,
// since no caller waits for a result. The lock is released after the outcome is recorded.
void udRunBackground(const JobContext& c, const DictSettings& s, std::shared_ptr<DictRun> run) {
  try {
    progressTo(c, "Executando atualização do dicionário...");
    std::string out;
    auto res = udRunUpddistr(c, s, *run, &out);
    // Runs before the outcome is announced, so systemload has been through its restore when the
    // closing message arrives.
    cleanup(c, *run);
    if (!res) {
      logger::error("[dict] UPDDISTR execution error", {{"err", res.message()}, {"stdout", out}, {"stderr", ""}});
      send(c, dictionaryDone("Erro na execução do dicionário: " + res.message(), run->logId, false));
      dictFinish(c, run->logId, "Erro na execução: " + res.message(), false);
    } else {
      auto it = res->find("result");
      // A missing key gives an empty string and a non-string its JSON text: true becomes "true".
      // Only the exact string "success" passes the test below.
      std::string value = it == res->end() ? "" : it->is_string() ? it->get<std::string>() : it->dump();
      if (value == "success") {
        send(c, dictionaryDone("Atualização de dicionário concluída com sucesso!", run->logId, true));
        dictFinish(c, run->logId,
                   "Dicionário atualizado com sucesso. " + std::to_string(run->fileCount) + " arquivo(s) aplicado(s).",
                   true);
      } else {
        logger::error("[dict] UPDDISTR result not success", {{"result", value}, {"stdout", out}, {"stderr", ""}});
        send(c, dictionaryDone("Erro na atualização: " + value, run->logId, false));
        dictFinish(c, run->logId, "Erro na atualização: " + value, false);
      }
    }
  } catch (const std::exception& e) {
    // Does nothing if the fault came after the cleanup above; otherwise it removes the password
    // file and restores systemload now.
    cleanup(c, *run);
    logger::error("[dict] recovered a fault of the background task", {{"panic", e.what()}});
    send(c, dictionaryDone(std::string("Erro interno na atualização do dicionário: ") + e.what(), run->logId, false));
    dictFinish(c, run->logId, std::string("Erro interno (panic): ") + e.what(), false);
  } catch (...) {
    cleanup(c, *run);
    logger::error("[dict] recovered a fault of the background task", {{"panic", "unknown"}});
    send(c, dictionaryDone("Erro interno na atualização do dicionário: unknown", run->logId, false));
    dictFinish(c, run->logId, "Erro interno (panic): unknown", false);
  }
  run->lock.release();
}

}  // namespace bv::release
