/*
 * Applies uploaded patch files to a tenant's environment without changing its current files in
 * place. Under a lock file, runApply points the compiler's INI at a work directory, gathers the
 * uploads and the environment's files there, and runs the compiler once per patch, with an
 * optional defrag. The result is copied to a new destination, and only then are the tenant's INIs
 * switched to it. Errors that end the run are reported through the log row, an alert and the
 * returned status.
 */
#include "release/apply_patch.hpp"

#include <unistd.h>

#include <sstream>

#include "core/logger.hpp"
#include "core/strings.hpp"
#include "ini/fsio.hpp"
#include "ini/inifile.hpp"
#include "ini/iniops.hpp"
#include "service/lock.hpp"
#include "service/service.hpp"

namespace bv::release {

namespace {

// Extensions of patch packages, which are kept out of the published directory.
const std::set<std::string> kPatchExt{"ptm", "upd", "pak"};

std::vector<std::string> textLines(const std::string& t) {
  std::vector<std::string> out;
  std::istringstream in(t);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

// First line of a failed patch log that names a fault, as written.
std::string fatalLine(const std::string& log) {
  // Must be lower case, as each line is lowered before the search. The earliest matching line
  // wins, whatever the order of the words.
  static const char* words[] = {"[error]", "fatal", "traceback", "segmentation fault", "core dumped", "exception"};
  for (const auto& l : textLines(log)) {
    std::string low = toLowerAscii(l);
    for (const char* w : words)
      if (low.find(w) != std::string::npos) return trim(l);
  }
  return "";
}

std::string errorLine(const std::string& text) {
  // Case-sensitive, unlike fatalLine: "[error]" does not match here.
  for (const auto& l : textLines(text))
    if (l.find("[ERROR]") != std::string::npos) return trim(l);
  return "";
}

}  // namespace

ApplyResult runApply(const JobContext& c, const ApplySettings& s, const ApplyRequest& r, std::int64_t logId) {
  ApplyResult res;
  auto finish = [&](bool ok, const std::string& text) { finishLogRow(c, logId, ok, text); };
  // Returns a copy of res, so a failed run still hands back the logs collected so far.
  auto fail = [&](const std::string& text) {
    logger::error("[patch] " + text);
    sendAlert(c, "Erro: " + text);
    finish(false, text);
    res.status = err(text);
    return res;
  };

  // lk lives until the function returns, so the lock covers the whole run, compiler included.
  auto lk = service::AcquireLock(joinPath(c.lockDir, "brimvale_patch.lck"), c.lockTimeout);
  if (!lk) {
    const char* busy = "Falha na aplicação do patch. Outro processo bloqueante está em execução.";
    sendAlert(c, std::string("Erro: ") + busy);
    finish(false, busy);
    res.status = err("timed out waiting for patch lock");
    return res;
  }

  const topology::ConfigStore& topologies = *c.topologies;
  auto compilerPath = apGetCompilerPath(topologies, r.tenant);
  if (!compilerPath || compilerPath->empty()) return fail("Compiler path not found in config.json");
  auto compilerEnv = apGetCompilerEnvironment(topologies, r.tenant);
  if (!compilerEnv) return fail(compilerEnv.message());
  std::string compilerDir = ini::fsio::ParentDir(*compilerPath);
  std::string compilerIni = joinPath(compilerDir, "appserver.ini");
  auto inis = apLoadTenantINIs(topologies, r.tenant);
  // Unreadable tenant INIs do not end the run here: the list stays empty, only the compiler INI is
  // locked and the backup is skipped with a warning.
  std::vector<std::string> tenantInis = inis ? inis->paths : std::vector<std::string>{};

  // From the compiler INI's read to its write, and while the topology's files
  // are cleaned for the target's paths. Not held while the compiler runs.
  std::vector<std::string> firstLocked = tenantInis;
  firstLocked.push_back(compilerIni);
  auto held = c.iniLocks->lock(firstLocked);
  auto cini = ini::Parse(compilerIni);
  if (!cini) return fail("failed to parse compiler INI: " + cini.message());
  // Read before the key is overwritten below. An empty value means the environment has no custom
  // file, and rpocustom is then left alone.
  std::string oldCustom = trim(cini->Get(*compilerEnv, "rpocustom").value_or(""));
  std::string compilerSource = trim(cini->Get(*compilerEnv, "sourcepath").value_or(""));
  if (compilerSource.empty()) return fail("sourcepath not found in [" + *compilerEnv + "] of compiler INI");

  if (!inis)
    logger::warn("[patch] ini backup failed", {{"err", inis.message()}});
  else if (auto b = ini::BkpIniFiles(tenantInis); !b.status)
    logger::warn("[patch] ini backup failed", {{"err", b.status.message()}});
  // Holds the paths from before the switch. They are the source of the copy into work and, later,
  // the old values that UpdateReferencedPaths is given to replace.
  auto target = apGetEnvPaths(topologies, r.tenant, r.environment);
  if (!target) return fail(target.message());
  service::KillPrinterService(c.run());

  // The directory is created before the INI names it, and the INI is written before the compiler
  // starts, since the compiler is meant to work in this directory.
  std::string work = ini::IncrementDestPath(compilerSource);
  if (auto st = mkdirAll(work); !st) return fail("failed to create source path: " + st.message());
  cini->Set(*compilerEnv, "sourcepath", work);
  // Keeps the file name and changes only the directory: /a/old/custom.rpo with work /a/new becomes
  // /a/new/custom.rpo.
  if (!oldCustom.empty()) cini->Set(*compilerEnv, "rpocustom", joinPath(work, lastElement(oldCustom)));
  if (auto st = cini->WriteFile(compilerIni, c.write.retries, c.write.delay); !st)
    return fail("failed to write compiler INI: " + st.message());
  // Releases the INI locks. The tenant INIs are locked again further down, which must not meet a
  // lock this run still holds.
  held = {};

  std::vector<std::string> saved;
  for (const auto& f : r.files) {
    std::string dest = joinPath(work, f.safeName);
    if (auto st = saveMPFile(f.uploadPath, dest); !st)
      return fail("failed to save patch file " + f.safeName + ": " + st.message());
    // Keeps the order of the request, which is the order the patches are applied in.
    saved.push_back(dest);
  }
  if (auto st = apCopyFiles(target->SourcePath, work); !st)
    logger::warn("[patch] copy tenant env RPO failed", {{"err", st.message()}});

  CmdInputs in;
  in.windows = s.windows;
  in.executable = joinPath(compilerDir, s.windows ? "appserver.exe" : "appsrvlinux");
  auto where = apGetCompilerServer(topologies, r.tenant, compilerDir);
  in.server = where.server;
  in.location = where.location;
  in.environment = *compilerEnv;
  std::string consoleFile = joinPath(work, "console.log");

  // Used while the compiler steps run, so a failure there does not leave partly patched files in
  // work.
  auto failEmptying = [&](const std::string& text) {
    apDeleteContents(work);
    return fail(text);
  };
  for (const auto& patch : saved) {
    auto argv = apBuildCmd(in, patch, consoleFile);
    if (!argv) return failEmptying(argv.message());
    auto out = apRunCmd(c.run(), *argv, joinPath(work, "patch.log"), consoleFile, s.limits);
    // Stored before the status is tested, so the log of a failing command is returned too.
    res.logs.push_back(out.log);
    if (!out.status) return failEmptying(out.status.message());
    if (auto line = errorLine(out.console); !line.empty()) return failEmptying("Patch application failed: " + line);
    // The finish marker settles the matter: with it, words such as "exception" in the log are
    // ignored. Without it, such a word fails the run, and a log with neither passes with a
    // warning.
    if (out.log.find("Apply Patch finished") == std::string::npos) {
      if (auto line = fatalLine(out.log); !line.empty()) return failEmptying("Patch application failed: " + line);
      logger::warn("[patch] Apply Patch finished marker not found, but command succeeded with no fatal log patterns.");
    }
  }
  if (r.defrag) {
    auto argv = apBuildDefragCmd(in);
    if (!argv) return failEmptying(argv.message());
    // No console file is passed for the defrag, so errors are looked for in the command's log
    // instead.
    auto out = apRunCmd(c.run(), *argv, joinPath(work, "defrag.log"), "", s.limits);
    res.logs.push_back(out.log);
    if (!out.status) return failEmptying(out.status.message());
    if (auto line = errorLine(out.log); !line.empty()) return failEmptying("Defrag failed: " + line);
  } else {
    logger::info("[patch] skipping defrag (runDefrag=false)");
  }

  // The new directory is filled completely before any tenant INI names it, so a failure up to this
  // point leaves those INIs on the old paths.
  std::string dest = ini::IncrementDestPath(target->SourcePath);
  if (auto st = mkdirAll(dest); !st) return fail("failed to create dest path: " + st.message());
  if (auto st = apCopyFilesExcept(work, dest, kPatchExt, {}); !st)
    return fail("copy to dest path failed: " + st.message());
  std::string newCustom = joinPath(dest, lastElement(target->RPOCustom));
  {
    // One lock spans both updates, so others taking these locks do not see the INIs between the
    // two steps.
    auto locked = c.iniLocks->lock(tenantInis);
    if (auto st = apUpdateINIFiles(topologies, r.tenant, r.environment, dest, newCustom, c.write); !st)
      return fail("update INI files failed: " + st.message());
    (void)ini::UpdateReferencedPaths(tenantInis, target->SourcePath, target->RPOCustom, dest, newCustom,
                                        c.write.retries, c.write.delay);
  }
  // Runs after the copy, which reads from work. The two logs were written in work and may have
  // been copied along; unlink simply fails for one that is absent, as when defrag was skipped.
  apCleanupSourceDir(work, kPatchExt);
  ::unlink(joinPath(dest, "defrag.log").c_str());
  ::unlink(joinPath(dest, "patch.log").c_str());

  finish(true, "Patch aplicado com sucesso.");
  sendAlert(c, "Patch aplicado com sucesso. Novo destino: " + dest);
  res.newDestination = dest;
  return res;
}

}  // namespace bv::release
