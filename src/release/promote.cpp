/*
 * Copies the repository files of one environment into a new numbered folder of another and points
 * the destination's INI files at it. Promote takes the operation lock, validates both topologies,
 * opens an action-log row, then locks the INI files of both, checks the destination files, fills
 * the new folder and stages the changed keys. The staged files are committed together after the
 * walk, and recycleHistory then deletes old folders. A request that fails validation gets an
 * error, while INI files that can't be staged or committed are listed in the success message.
 */
#include "release/promote.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <set>

#include "core/json.hpp"
#include "core/logger.hpp"
#include "core/settings.hpp"
#include "core/strings.hpp"
#include "ini/fsio.hpp"
#include "ini/iniops.hpp"
#include "service/lock.hpp"
#include "service/service.hpp"
#include "topology/config_store.hpp"
#include "topology/record.hpp"

namespace bv::release {

using nlohmann::json;

const char* promotionLabel(const std::string& type) {
  if (type == "standard") return "RPO Padrão";
  if (type == "custom") return "RPO Custom";
  // Every other type counts as both; Promote likewise copies nothing back from the old destination
  // folder for it.
  return "Ambos";
}

namespace {

using Clock = std::chrono::steady_clock;

bool listsEnvironment(const topology::Record& record, const std::string& env) {
  for (const auto& e : record.listText("environments"))
    if (e == env) return true;
  return false;
}

std::string topologyName(const topology::Record& record, const std::string& fallback) {
  return record.name.empty() ? fallback : record.name;
}

// Exact section name first, else trimmed and case-blind.
const ini::EnvPaths* lookupEnv(const ini::ParsedIni& p, const std::string& env, std::string* section) {
  // The section goes back as the file spells it, because a caller that writes keys must use that
  // spelling. The returned pointer refers into p and is valid only while p is.
  if (auto it = p.envs.find(env); it != p.envs.end()) {
    if (section) *section = it->first;
    return &it->second;
  }
  std::string want = toLowerAscii(trim(env));
  for (const auto& [name, paths] : p.envs)
    if (toLowerAscii(trim(name)) == want) {
      if (section) *section = name;
      return &paths;
    }
  return nullptr;
}

struct Step {
  // Set once at construction, so each elapsed_ms counts from the start of the promotion, not from
  // the previous step.
  Clock::time_point t0 = Clock::now();
  void operator()(const char* what) const {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    logger::info("[promote] progress", {{"step", what}, {"elapsed_ms", ms}});
  }
};

long long historyOf(const topology::Record& topology, const std::string& env) {
  for (const auto& p : topology.properties)
    if (p.environment == env) return p.history;
  return 0;
}

}  // namespace

void recycleHistory(const topology::Record& topology, const std::string& environment, const std::string& newFolder) {
  long long limit = historyOf(topology, environment);
  // A limit under 2, including the 0 for an environment with no history setting, turns recycling
  // off.
  if (limit < 2) return;
  std::string base = ini::fsio::ParentDir(newFolder);
  auto names = ini::fsio::SortedNames(base);
  if (!names) {
    logger::warn("[promote] recycling failed: cannot read base dir", {{"path", base}, {"err", names.message()}});
    return;
  }
  // Folders to keep whatever their number: the new one and each sourcepath read from the
  // topology's INI files, for any environment. CleanPath is applied here and at the lookup so that
  // both sides compare in one form.
  std::set<std::string> current{ini::CleanPath(newFolder)};
  for (const auto& path : topology.pathToIni) {
    if (!ini::fsio::Exists(path)) continue;
    auto p = ini::ParseIniFile(path, false);
    if (!p) continue;
    for (const auto& [_, paths] : p->envs) current.insert(ini::CleanPath(trim(paths.SourcePath)));
  }
  struct Numbered {
    std::string path;
    unsigned long long n;
  };
  std::vector<Numbered> folders;
  for (const auto& name : *names) {
    size_t d = 0;
    while (d < name.size() && std::isdigit((unsigned char)name[name.size() - 1 - d])) ++d;
    if (d == 0) continue;
    std::string full = joinPath(base, name);
    struct stat st;
    if (::stat(full.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    std::string digits = name.substr(name.size() - d);
    // Ranking goes by the number alone, whatever stands before the digits. "apo_0010" gives
    // "0010", cut to "10"; for "0000" the min keeps one digit, so stoull gets "0" and not an empty
    // string, which would throw.
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    // Any 19-digit number fits in 64 unsigned bits; longer ones, which could overflow and make
    // stoull throw, rank as the highest.
    unsigned long long n = digits.size() > 19 ? ~0ull : std::stoull(digits);
    folders.push_back({full, n});
  }
  if ((long long)folders.size() <= limit) return;
  std::stable_sort(folders.begin(), folders.end(), [](const Numbered& a, const Numbered& b) { return a.n > b.n; });
  // Sorted highest first, so everything from index limit on is surplus: with limit 3 and folders 1
  // to 5, the candidates are 2 and 1. One still in use is kept, so more than limit folders can
  // remain.
  for (size_t i = size_t(limit); i < folders.size(); ++i) {
    if (current.count(ini::CleanPath(folders[i].path))) continue;
    std::error_code ec;
    std::filesystem::remove_all(folders[i].path, ec);
    if (ec)
      logger::warn("[promote] remove old folder failed", {{"path", folders[i].path}, {"err", ec.message()}});
    else
      logger::info("[promote] old folder removed", {{"path", folders[i].path}});
  }
}

Outcome Promote(const JobContext& c, const PromoteRequest& r, std::int64_t& logId) {
  Step step;
  step("validated request payload");
  // Taken before the printer service is killed, so a request that waits in vain answers 429 with
  // nothing changed.
  auto lk = service::AcquireLock(joinPath(c.lockDir, "brimvale.lck"), c.lockTimeout);
  if (!lk) {
    logger::warn("[promote] lock timeout", {{"err", lk.message()}});
    return Outcome::fail(429, "Another blocking process is running. Please wait..");
  }
  service::KillPrinterService(c.run());

  auto list = c.topologies->load();
  if (!list) return Outcome::fail(500, configLoadText(list.error()));
  // Both pointers refer into list, which must therefore stay in scope to the end of the function.
  const topology::Record* originTopo = topology::findText(**list, r.originTenant);
  if (!originTopo) return Outcome::fail(400, "No tenant found with id " + r.originTenant);
  const topology::Record* destTopo = topology::findText(**list, r.destinationTenant);
  if (!destTopo) return Outcome::fail(400, "No tenant found with id " + r.destinationTenant);
  if (!listsEnvironment(*originTopo, r.origin))
    return Outcome::fail(400, "Origin environment '" + r.origin + "' not found in tenant '" + r.originTenant + "'");
  if (!listsEnvironment(*destTopo, r.destination))
    return Outcome::fail(
        400, "Destination environment '" + r.destination + "' not found in tenant '" + r.destinationTenant + "'");
  std::string originName = topologyName(*originTopo, r.originTenant);
  std::string destName = topologyName(*destTopo, r.destinationTenant);
  const char* label = promotionLabel(r.type);

  // Requests refused above leave no row and send no alert. If the row can't be written the
  // promotion goes on, and with logId still 0 or less finish does nothing.
  auto start = actionlog::SaveLogStart(c.log, c.user,
                                       logFields({{"tenant", originName},
                                                  {"service", "Promote RPO"},
                                                  {"action", "Promote"},
                                                  {"origin", r.origin},
                                                  {"destination", r.destination},
                                                  {"origin_tenant", originName},
                                                  {"destination_tenant", destName},
                                                  {"log_result", std::string("Promovendo RPO... Tipo: ") + label}}));
  if (start)
    logId = *start;
  else
    logger::error("[promote] SaveLogStart failed", {{"err", start.message()}});

  auto finish = [&](bool ok, const std::string& text) {
    if (logId <= 0) return;
    auto s = actionlog::now();
    if (auto st = actionlog::SaveLogFinish(
            c.log, logId, {{"finish_date", s.date}, {"finish_time", s.time}, {"log_result", text}}, ok);
        !st)
      logger::error("[promote] SaveLogFinish failed", {{"err", st.message()}});
  };
  // From here on, errors must leave through this lambda, so that the alert goes out and the open
  // log row is closed as failed.
  auto fail = [&](int status, const std::string& msg) {
    sendAlert(c, "Error occurred in promote_rpo: " + msg);
    finish(false, "Erro: " + msg);
    return Outcome::fail(status, msg);
  };

  const std::vector<std::string>& destInis = destTopo->pathToIni;
  if (auto b = ini::BkpIniFiles(destInis); !b.status)
    logger::warn("[promote] backup failed", {{"err", b.status.message()}});
  step("destination ini backed up");

  // Parsing with cleaning rewrites origin and destination files alike, and
  // recycling must see the keys as committed: every file stays locked to the end.
  std::vector<std::string> lockedInis = originTopo->pathToIni;
  lockedInis.insert(lockedInis.end(), destInis.begin(), destInis.end());
  auto held = c.iniLocks->lock(lockedInis);

  std::string originPath;
  for (const auto& path : originTopo->pathToIni) {
    if (!ini::fsio::Exists(path)) {
      logger::warn("[promote] origin ini file not found", {{"path", path}});
      continue;
    }
    auto p = ini::ParseIniFile(path, true);
    if (!p) {
      logger::warn("[promote] origin ini parse failed", {{"path", path}, {"err", p.message()}});
      continue;
    }
    if (const auto* e = lookupEnv(*p, r.origin, nullptr)) {
      originPath = trim(e->SourcePath);
      break;
    }
  }
  if (originPath.empty())
    return fail(400, "Origin environment '" + r.origin + "' not found in any .ini file of tenant");
  step("origin path resolved");

  // A pass of checks only: every destination file that exists is tested before any folder is made
  // or key staged, so a refusal here leaves the repository folders untouched.
  for (const auto& path : destInis) {
    if (!ini::fsio::Exists(path)) continue;
    if (!ini::fsio::Opens(path, O_WRONLY | O_APPEND) || ini::IsBlockedFile(path))
      return fail(403, "File " + path + " is not writable");
    auto doc = ini::Parse(path);
    if (!doc) return fail(422, "Error parsing " + path + ": " + doc.message());
    auto dups = doc->DuplicateKeys();
    if (!dups.empty())
      return fail(422, "Duplicate keys found in section '" + dups.begin()->first + "' of " + path + ": " +
                           join(dups.begin()->second, ", "));
  }
  step("destination ini validated");

  std::string newFolder, oldSource, oldCustom, newCustom;
  bool found = false;
  std::vector<std::string> failed;
  std::vector<ini::StagedWrite> staged;
  for (const auto& path : destInis) {
    if (!ini::fsio::Exists(path)) continue;
    auto p = ini::ParseIniFile(path, true);
    if (!p) {
      logger::warn("[promote] destination ini parse failed", {{"path", path}, {"err", p.message()}});
      continue;
    }
    std::string section;
    const ini::EnvPaths* e = lookupEnv(*p, r.destination, &section);
    if (!e) continue;
    // The first file with the section fixes the new folder and fills it once; later files only get
    // their keys pointed there. The error returns in this block all come before the first file is
    // staged.
    if (!found) {
      found = true;
      oldSource = trim(e->SourcePath);
      oldCustom = trim(e->RPOCustom);
      newFolder = ini::IncrementDestPath(oldSource);
      if (auto s = mkdirAll(newFolder); !s) return fail(500, "Cannot create folder " + newFolder + ": " + s.message());
      auto copied = copyTopLevelFiles(originPath, newFolder);
      if (!copied) return fail(500, "Cannot read origin path " + originPath + ": " + copied.message());
      for (const auto& f : copied->failed) logger::warn("[promote] copy file failed", {{"err", f}});
      ::unlink(joinPath(newFolder, "nao_atualizar.txt").c_str());
      std::string customName = lastElement(oldCustom);
      // Order matters: the origin's files go in first, then those to keep from the old folder. For
      // custom, all old files but the custom one come back, so that one is the origin's. For
      // standard, the old custom file alone comes back. For other types, the origin's files stay
      // as copied.
      if (r.type == "custom") {
        auto back = copyTopLevelFiles(oldSource, newFolder, customName);
        if (!back)
          logger::warn("[promote] cannot read previous destination folder", {{"path", oldSource}});
        else
          for (const auto& f : back->failed) logger::warn("[promote] copy file failed", {{"err", f}});
      } else if (r.type == "standard" && !customName.empty()) {
        if (auto s = copyFilePath(joinPath(oldSource, customName), joinPath(newFolder, customName)); !s)
          logger::warn("[promote] could not preserve rpocustom from previous dest", {{"err", s.message()}});
      }
      step("new destination folder filled");
    }
    // Each file keeps its own custom file name under the shared new folder: rpocustom
    // /r/apo_0009/c.rpo with new folder /r/apo_0010 gives /r/apo_0010/c.rpo.
    newCustom = joinPath(newFolder, lastElement(e->RPOCustom));
    p->doc.Set(section, "sourcepath", newFolder);
    p->doc.Set(section, "rpocustom", newCustom);
    auto st = p->doc.Stage(path, c.write.retries, c.write.delay);
    if (!st) {
      logger::warn("[promote] stage failed", {{"path", path}, {"err", st.message()}});
      // The loop goes on, so one blocked file doesn't stop the others; failed ends up in the
      // success text and the answer stays 200.
      failed.push_back(path);
    } else {
      staged.push_back(std::move(*st));
    }
    step("destination ini staged");
  }
  if (!found) return fail(400, "Destination environment '" + r.destination + "' not found");
  if (auto s = ini::CommitStaged(staged, c.write.retries, c.write.delay); !s) {
    logger::error("[promote] commit failed", {{"err", s.message()}});
    failed.push_back(s.message());
  }
  // Runs after the commit with the old values of the first file that had the section; the entries
  // it returns count as files not updated.
  for (auto& f : ini::UpdateReferencedPaths(destInis, oldSource, oldCustom, newFolder, newCustom, c.write.retries,
                                               c.write.delay))
    failed.push_back(f);
  step("recycling history");
  recycleHistory(*destTopo, r.destination, newFolder);

  std::string suffix = failed.empty() ? "" : "Blocked files not updated. Check: " + join(failed, " ");
  std::string message = "RPO files successfully promoted from " + r.origin + " (Topology " + r.originTenant + ") to " +
                        r.destination + " (Topology " + r.destinationTenant + ") " + suffix;
  sendAlert(c, message);
  finish(true, std::string("Promovido com Sucesso. Tipo: ") + label + ". " + suffix);
  step("done");
  return {200, "", json{{"message", message}, {"origin_path", originPath}, {"new_destination", newFolder}}};
}

}  // namespace bv::release
