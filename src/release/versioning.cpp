/*
 * Tells which environments of a topology already run from versioned folders, and moves chosen ones
 * to a new sibling folder. Both entry points begin with loadTopology, which yields the record and
 * its INI list or fills in the refusal they return unchanged. The check only reads. The conversion
 * backs up the INI files, finds the environment's present path, copies its files and then, under
 * the INI locks, rewrites the sections that still name the old path. A failure in one environment
 * goes into its own result entry, so the next ones still run and the answer stays 200.
 */
#include "release/versioning.hpp"

#include <sys/stat.h>

#include <map>

#include "core/json.hpp"
#include "core/logger.hpp"
#include "core/strings.hpp"
#include "ini/fsio.hpp"
#include "ini/iniops.hpp"
#include "topology/config_store.hpp"
#include "topology/record.hpp"

namespace bv::release {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

struct Topo {
  topology::Record record;
  std::vector<std::string> inis;
};

// The common start: the topology and its INI files, or the answer to give.
Result<Topo> loadTopology(const topology::ConfigStore& topologies, const std::string& tenantId, Outcome& refusal) {
  auto list = topologies.load();
  if (!list) {
    refusal = Outcome::fail(500, configLoadText(list.error()));
    // The error text is empty because the reason is already in refusal, which is what both callers
    // return.
    return err("");
  }
  const topology::Record* rec = topology::findText(**list, tenantId);
  if (!rec) {
    refusal = Outcome::fail(404, "tenant '" + tenantId + "' not found");
    return err("");
  }
  if (rec->pathToIni.empty()) {
    refusal = Outcome::fail(400, "nenhum caminho INI configurado para esta topologia");
    return err("");
  }
  return Topo{*rec, rec->pathToIni};
}

// Names are matched without regard to ASCII case or outer blanks: " prod " and "PROD" both become
// "PROD".
std::string envKey(const std::string& s) { return toUpperAscii(trim(s)); }

struct Found {
  std::string sourcepath, rpocustom, file;
};

}  // namespace

Outcome CheckEnvVersioning(const topology::ConfigStore& topologies, const std::string& tenantId) {
  Outcome refusal;
  auto t = loadTopology(topologies, tenantId, refusal);
  if (!t) return refusal;
  std::map<std::string, Found> seen;
  for (const auto& f : t->inis) {
    if (!ini::fsio::Exists(f)) continue;
    auto p = ini::ParseIniFile(f, false);
    if (!p) {
      logger::warn("[versioning] ini parse failed", {{"path", f}, {"err", p.message()}});
      continue;
    }
    for (const auto& [section, paths] : p->envs) {
      if (trim(paths.SourcePath).empty()) continue;
      // emplace keeps the entry already there, so the first file in list order that gives an
      // environment a path wins over later ones.
      seen.emplace(envKey(section), Found{trim(paths.SourcePath), trim(paths.RPOCustom), f});
    }
  }
  json out = json::array();
  for (const auto& name : t->record.listText("environments")) {
    // An environment that no INI file names keeps this empty Found and is still listed, with empty
    // paths.
    Found f;
    if (auto s = seen.find(envKey(name)); s != seen.end()) f = s->second;
    out.push_back({{"env", name},
                   {"sourcepath", f.sourcepath},
                   {"rpocustom", f.rpocustom},
                   {"is_versioned", isVersionedPath(f.sourcepath)},
                   {"found_in_file", f.file}});
  }
  return {200, "", json{{"environments", out}}};
}

Outcome VersionateEnvironments(const JobContext& c, const std::string& tenantId,
                               const std::vector<std::string>& environments) {
  Outcome refusal;
  auto t = loadTopology(*c.topologies, tenantId, refusal);
  if (!t) return refusal;
  if (auto b = ini::BkpIniFiles(t->inis); !b.status)
    logger::warn("[versioning] ini backup failed", {{"err", b.status.message()}});

  json results = json::array();
  for (const auto& env : environments) {
    ordered_json res;
    res["env"] = env;
    std::string oldPath, oldCustom, newPath;
    std::vector<std::string> warnings;
    std::string error;
    for (const auto& f : t->inis) {
      if (!ini::fsio::Exists(f)) continue;
      auto p = ini::ParseIniFile(f, false);
      if (!p) continue;
      for (const auto& [section, paths] : p->envs)
        if (envKey(section) == envKey(env) && !trim(paths.SourcePath).empty()) {
          oldPath = trim(paths.SourcePath);
          oldCustom = trim(paths.RPOCustom);
          break;
        }
      // The break above leaves only the section loop; this one ends the search at the first file
      // that gave a path.
      if (!oldPath.empty()) break;
    }
    struct stat st;
    if (oldPath.empty()) {
      error = "environment '" + env + "' não encontrado nos arquivos INI";
    } else if (::stat(oldPath.c_str(), &st) != 0) {
      error = "caminho origem não existe: " + oldPath;
    } else {
      newPath = deriveVersionedSiblingPath(oldPath);
      if (auto s = mkdirAll(newPath); !s) {
        error = "falha ao criar pasta " + newPath + ": " + s.message();
      } else if (auto copied = copyTopLevelFiles(oldPath, newPath); !copied) {
        error = "falha ao ler pasta origem: " + copied.message();
      } else {
        for (const auto& f : copied->failed) logger::warn("[versioning] copy file failed", {{"err", f}});
        // The custom file keeps its last path element under the new folder: "/rpo/a/custom.rpo"
        // with newPath "/rpo/b" becomes "/rpo/b/custom.rpo".
        std::string newCustom = oldCustom.empty() ? "" : joinPath(newPath, lastElement(oldCustom));
        // Held to the end of this block, so the section rewrite and the cross-reference update
        // form one locked step. The files are parsed again below because the search above ran
        // without the lock.
        auto held = c.iniLocks->lock(t->inis);
        for (const auto& f : t->inis) {
          if (!ini::fsio::Exists(f)) continue;
          auto p = ini::ParseIniFile(f, false);
          if (!p) {
            warnings.push_back(f + ": parse error");
            continue;
          }
          bool changed = false;
          for (const auto& [section, paths] : p->envs) {
            // Every file is visited, not just the one that gave oldPath. A section of the same
            // name that points to another path is left alone.
            if (envKey(section) != envKey(env) || trim(paths.SourcePath) != oldPath) continue;
            p->doc.Set(section, "sourcepath", newPath);
            if (!newCustom.empty()) p->doc.Set(section, "rpocustom", newCustom);
            changed = true;
          }
          if (changed)
            if (auto s = p->doc.WriteFile(f, c.write.retries, c.write.delay); !s)
              warnings.push_back(f + ": write error: " + s.message());
        }
        if (!oldCustom.empty()) {
          auto failed = ini::UpdateReferencedPaths(t->inis, oldPath, oldCustom, newPath, newCustom, c.write.retries,
                                                      c.write.delay);
          if (!failed.empty()) warnings.push_back("cross-ref update failed: " + join(failed, ", "));
        }
      }
    }
    res["old_path"] = oldPath;
    res["new_path"] = newPath;
    // A warning also makes success false, even when some INI files were already rewritten. A hard
    // error takes precedence in the text.
    bool ok = error.empty() && warnings.empty();
    res["success"] = ok;
    if (!error.empty())
      res["error"] = error;
    else if (!warnings.empty())
      res["error"] = join(warnings, "; ");
    // Going through text turns the ordered_json into the plain json that results holds.
    results.push_back(json::parse(res.dump()));
  }
  return {200, "", json{{"results", results}}};
}

}  // namespace bv::release
