/*
 * Compiles sources for one environment and turns the result into that environment's next numbered
 * repository folder. runCompile moves the compiler INI to a fresh work folder, has the provider
 * place the sources there, copies the environment's repository beside them, runs the command from
 * cssBuildCmd and lets compileLogFailure judge its log. Only after that passes is the work folder
 * copied to the new destination and the topology's INI files switched to it, so a failed
 * compilation leaves the environment on its old folder. placeArchiveSources does the provider's
 * work for callers whose sources arrive in an archive.
 */
#include "release/compile.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "core/logger.hpp"
#include "core/strings.hpp"
#include "ini/fsio.hpp"
#include "ini/inifile.hpp"
#include "ini/iniops.hpp"
#include "release/archive.hpp"
#include "service/lock.hpp"
#include "service/service.hpp"

namespace bv::release {

bool allowedSourceFile(std::string_view name) {
  std::string e = extensionOf(name);
  return e == "prw" || e == "tlpp";
}

// For example, D:\it's becomes 'D:\it''s'. PowerShell expands neither $ nor backticks inside
// single quotes, so a folder name containing them arrives unchanged.
std::string psQuote(const std::string& s) { return "'" + replaceAll(s, "'", "''") + "'"; }

Result<std::vector<std::string>> cssBuildCmd(const CmdInputs& in, const std::string& filesFolder,
                                             const std::string& includes, const std::string& consoleFile) {
  // ssh would read a host that begins with a dash as one of its options.
  if (startsWith(trim(in.server), "-")) return err("invalid remote server name: " + in.server);
  // Every value quoted for the shell that reads it: folder names come from INI files and config.json.
  if (in.windows) {
    std::string args = "-compile -files=" + psQuote(filesFolder) + " -env=" + psQuote(in.environment) +
                       " -includes=" + psQuote(includes) + " -consolefile=" + psQuote(consoleFile);
    // The script block runs on the other machine, so it enters the folder there first and starts
    // the executable relative to it.
    if (!in.server.empty())
      return std::vector<std::string>{"powershell", "-Command",
                                      "Invoke-Command -ComputerName " + psQuote(in.server) +
                                          " -ScriptBlock { Set-Location " + psQuote(in.location) +
                                          "; .\\appserver.exe " + args + " }"};
    // The call operator & is needed because PowerShell treats a quoted path on its own as a string
    // value and would print it instead of running it.
    return std::vector<std::string>{"powershell", "-Command",
                                    "Invoke-Command -ScriptBlock { Set-Location " + psQuote(in.location) + "; & " +
                                        psQuote(in.executable) + " " + args + " }"};
  }
  // BatchMode makes ssh fail instead of waiting for a password nobody can type. The last element
  // is one string parsed by the remote shell, hence the quoting of each value inside it.
  if (!in.server.empty()) {
    auto q = [](const std::string& s) { return service::shellQuote(s); };
    return std::vector<std::string>{"ssh",
                                    "-o",
                                    "ConnectTimeout=30",
                                    "-o",
                                    "BatchMode=yes",
                                    in.server,
                                    "cd " + q(in.location) + " && ./appsrvlinux -compile -files=" + q(filesFolder) +
                                        " -env=" + q(in.environment) + " -includes=" + q(includes) +
                                        " -consolefile=" + q(consoleFile)};
  }
  // No command string is built here: each option is an element of its own, so a folder name with
  // spaces stays one argument, and added quotes would become part of the value.
  return std::vector<std::string>{in.executable,           "-compile",
                                  "-files=" + filesFolder, "-env=" + in.environment,
                                  "-includes=" + includes, "-consolefile=" + consoleFile};
}

// "Errors(0)" anywhere decides for success, even when other lines mention errors. Without it the
// log counts as failed, also when it is empty. A log ending in "Errors(2)" with no earlier match
// gives "Source compilation failed: Errors(2)", because that line contains "Error".
std::string compileLogFailure(const std::string& log) {
  if (log.find("Errors(0)") != std::string::npos) return "";
  std::istringstream in(log);
  std::string l;
  while (std::getline(in, l))
    if (l.find("[ERROR]") != std::string::npos || l.find("Error") != std::string::npos)
      return "Source compilation failed: " + trim(l);
  return "Source compilation failed: Unknown compilation error";
}

CompileResult runCompile(const JobContext& c, const CompileSettings& s, const CompileRequest& r,
                         const SourceProvider& sources, std::int64_t logId) {
  CompileResult res;
  auto finish = [&](bool ok, const std::string& text) { finishLogRow(c, logId, ok, text); };
  // Failures after the lock is taken end here, so that the alert, the action-log row and the
  // returned status carry the same text.
  auto fail = [&](const std::string& text) {
    logger::error("[compile] " + text);
    sendAlert(c, "Erro: " + text);
    finish(false, text);
    res.status = err(text);
    return res;
  };

  // Held by lk until the function returns, so it also covers the compiler run, unlike the INI
  // locks below.
  auto lk = service::AcquireLock(joinPath(c.lockDir, "brimvale_patch.lck"), c.lockTimeout);
  if (!lk) {
    const char* busy = "Falha na compilação. Outro processo bloqueante está em execução.";
    sendAlert(c, std::string("Erro: ") + busy);
    finish(false, busy);
    res.status = err(busy);
    return res;
  }

  const topology::ConfigStore& topologies = *c.topologies;
  auto compilerPath = apGetCompilerPath(topologies, r.tenant);
  if (!compilerPath || compilerPath->empty()) return fail("Compiler path not found in config.json");
  auto compilerEnv = apGetCompilerEnvironment(topologies, r.tenant);
  if (!compilerEnv) return fail(compilerEnv.message());

  auto list = topologies.load();
  if (!list) return fail(configLoadText(list.error()));
  // rec points into the loaded list, so list has to stay in scope while rec is read.
  const topology::Record* rec = topology::findText(**list, r.tenant);
  if (!rec) return fail("tenant " + r.tenant + " not found");
  std::string includes = trim(rec->includes);
  if (includes.empty()) return fail("Defina a pasta de includes nas configurações da topologia.");
  std::vector<std::string> tenantInis = rec->pathToIni;

  std::string compilerDir = ini::fsio::ParentDir(*compilerPath);
  std::string compilerIni = joinPath(compilerDir, "appserver.ini");
  // From the compiler INI's read to its write, and while the topology's files
  // are cleaned for the target's paths. Not held while the compiler runs.
  std::vector<std::string> firstLocked = tenantInis;
  firstLocked.push_back(compilerIni);
  auto held = c.iniLocks->lock(firstLocked);
  auto cini = ini::Parse(compilerIni);
  if (!cini) return fail("failed to parse compiler INI: " + cini.message());
  // rpocustom is optional and may stay empty, but sourcepath is required because the work folder's
  // name is derived from it.
  std::string oldCustom = trim(cini->Get(*compilerEnv, "rpocustom").value_or(""));
  std::string compilerSource = trim(cini->Get(*compilerEnv, "sourcepath").value_or(""));
  if (compilerSource.empty()) return fail("sourcepath not found in [" + *compilerEnv + "] of compiler INI");

  // Taken before the INI files are changed; a failed backup is logged and does not stop the
  // compilation.
  if (auto b = ini::BkpIniFiles(tenantInis); !b.status)
    logger::warn("[compile] backup INIs failed", {{"err", b.status.message()}});
  auto target = apGetEnvPaths(topologies, r.tenant, r.environment);
  if (!target) return fail(target.message());
  service::KillPrinterService(c.run());

  // The new folder is written back as the compiler's sourcepath, so the next run counts on from
  // here. The INI keeps this value even when the compilation fails later.
  std::string work = ini::IncrementDestPath(compilerSource);
  std::string sourceDir = joinPath(work, "source");
  if (auto st = mkdirAll(sourceDir); !st) return fail("failed to create source path: " + st.message());
  cini->Set(*compilerEnv, "sourcepath", work);
  // The custom repository keeps its file name and moves along: /w/0003/custom.rpo with work folder
  // /w/0004 becomes /w/0004/custom.rpo.
  if (!oldCustom.empty()) cini->Set(*compilerEnv, "rpocustom", joinPath(work, lastElement(oldCustom)));
  if (auto st = cini->WriteFile(compilerIni, c.write.retries, c.write.delay); !st)
    return fail("failed to write compiler INI: " + st.message());
  held = {};

  auto placed = sources(sourceDir);
  if (!placed) return fail(placed.message());
  std::vector<std::string> names;
  for (const auto& f : *placed) names.push_back(f.name);

  // The compiler writes into this copy, so the environment's own repository stays unchanged while
  // it runs.
  if (auto st = apCopyFiles(target->SourcePath, work); !st)
    logger::warn("[compile] copy tenant env RPO failed", {{"err", st.message()}});

  CmdInputs in;
  in.windows = s.windows;
  in.executable = joinPath(compilerDir, s.windows ? "appserver.exe" : "appsrvlinux");
  auto where = apGetCompilerServer(topologies, r.tenant, compilerDir);
  in.server = where.server;
  in.location = where.location;
  in.environment = *compilerEnv;

  // For failures from the command's construction to the end of the defrag. It empties the work
  // folder but keeps the folder itself, which the compiler INI already names.
  auto failEmptying = [&](const std::string& text) {
    apDeleteContents(work);
    return fail(text);
  };
  auto argv = cssBuildCmd(in, sourceDir, includes, joinPath(sourceDir, "console.log"));
  if (!argv) return failEmptying(argv.message());
  auto out = apRunCmd(c.run(), *argv, joinPath(work, "compile.log"), "", s.limits);
  if (!out.status) return failEmptying(out.status.message());
  // A command that ran without error is not enough; the log has to confirm the result too.
  if (auto why = compileLogFailure(out.log); !why.empty()) return failEmptying(why);

  if (r.defrag) {
    auto dargv = apBuildDefragCmd(in);
    if (!dargv) return failEmptying(dargv.message());
    auto d = apRunCmd(c.run(), *dargv, joinPath(work, "defrag.log"), "", s.limits);
    if (!d.status) return failEmptying(d.status.message());
    // Unlike the compile log, this one needs no success marker: only a line with "[ERROR]" makes
    // it fail.
    std::istringstream lines(d.log);
    for (std::string l; std::getline(lines, l);)
      if (l.find("[ERROR]") != std::string::npos) return failEmptying("Defrag failed: " + trim(l));
  } else {
    logger::info("[compile] Skipping defrag as runDefrag is set to false");
  }

  // Numbered from the environment's current folder, not from the compiler's work folder, as the
  // two count separately. "source" is left out so that the sources and console.log stay out of the
  // repository.
  std::string dest = ini::IncrementDestPath(target->SourcePath);
  if (auto st = mkdirAll(dest); !st) return fail("failed to create dest path: " + st.message());
  if (auto st = apCopyFilesExcept(work, dest, {}, {"source"}); !st) return fail("copy to dest failed: " + st.message());
  std::string newCustom = joinPath(dest, lastElement(target->RPOCustom));
  {
    // Locked anew because the first lock was released before the compilation. The environment is
    // switched first; the second call then replaces references to the old paths, and its result is
    // ignored since the switch has already succeeded.
    auto locked = c.iniLocks->lock(tenantInis);
    if (auto st = apUpdateINIFiles(topologies, r.tenant, r.environment, dest, newCustom, c.write); !st)
      return fail("update INI files failed: " + st.message());
    (void)ini::UpdateReferencedPaths(tenantInis, target->SourcePath, target->RPOCustom, dest, newCustom,
                                     c.write.retries, c.write.delay);
  }
  // The logs were written to the top of the work folder and so were copied along with the
  // repository. Without a defrag there is no defrag.log, and its failed unlink is ignored.
  apCleanupSourceDir(work, {});
  ::unlink(joinPath(dest, "defrag.log").c_str());
  ::unlink(joinPath(dest, "compile.log").c_str());

  finish(true, "Fontes compilados com sucesso: " + join(names, ", "));
  sendAlert(c, "Compilação concluída. Novo destino: " + dest);
  res.newDestination = dest;
  return res;
}

Result<std::vector<SourceFile>> placeArchiveSources(const std::string& archivePath, const std::string& uploadName,
                                                    const std::string& folder) {
  namespace fs = std::filesystem;
  std::string low = toLowerAscii(uploadName);
  // The longer ending is tested first and letter case is ignored: "Fontes.TAR.GZ" gives ".tar.gz".
  // Any name with neither tar ending is treated as a zip.
  std::string ext = endsWith(low, ".tar.gz") ? ".tar.gz" : endsWith(low, ".tgz") ? ".tgz" : ".zip";
  std::string tmpl = (fs::temp_directory_path() / "brimvale-sources-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable buffer, and tmpl holds the
  // real folder name afterwards.
  if (!::mkdtemp(tmpl.data())) return err("cannot create temp dir for " + uploadName);
  // Removes the temporary folder on every return below. The error_code overload keeps a failed
  // removal from throwing out of the destructor.
  struct Gone {
    std::string dir;
    ~Gone() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } gone{tmpl};
  // The extractor goes by the name's ending.
  std::string copy = tmpl + "/upload" + ext, out = tmpl + "/files";
  if (auto st = copyFilePath(archivePath, copy); !st) return err("failed to save " + uploadName + ": " + st.message());
  auto files = Extract(copy, out);
  if (!files) return err("failed to extract " + uploadName + ": " + files.message());
  std::vector<SourceFile> placed;
  // rel may contain folders inside the archive; it is used unchanged to find the extracted file,
  // while the destination gets the flat name.
  for (const auto& rel : *files) {
    if (!allowedSourceFile(rel)) continue;
    std::string name = securePatchFilename(rel);
    std::string dest = joinPath(folder, name);
    if (auto st = copyFilePath(joinPath(out, rel), dest); !st)
      return err("failed to save " + name + ": " + st.message());
    placed.push_back({dest, name});
  }
  if (placed.empty()) return err("no .prw/.tlpp files in " + uploadName);
  return placed;
}

}  // namespace bv::release
