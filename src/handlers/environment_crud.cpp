/*
 * Creates an environment by cloning another of the same tenant: its INI section, its source folder
 * and its entry in config.json. The order matters: lock the INI files, look for a clash, copy them
 * aside, write the new sections, copy the folder, then record the environment. A failure reported
 * through fail closes the log row and, once the copies exist, puts the INI files back. The copies
 * are deleted only after the last step that can still fail that way.
 */
#include <sys/stat.h>

#include <filesystem>

#include "auth/tokens.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/logger.hpp"
#include "core/strings.hpp"
#include "db/access_tables.hpp"
#include "db/identity.hpp"
#include "handlers/environments.hpp"
#include "handlers/helpers.hpp"
#include "handlers/panic_guard.hpp"
#include "topology/config_store.hpp"
#include "topology/environments.hpp"

namespace bv::handlers {

namespace fs = std::filesystem;

namespace {

struct TempCopy {
  std::string orig;
  std::string bkp;
};

// The result lists only copies that were really made, so restoring never reads a missing one. For
// app.ini the copy is app.ini.bkp_brimvale in the same folder.
std::vector<TempCopy> copyInis(const std::vector<std::string>& files) {
  std::vector<TempCopy> out;
  for (const auto& f : files) {
    std::string bkp = f + ".bkp_brimvale";
    if (auto s = files::copyFile(f, bkp); !s) {
      logger::error("add-environment: backup ini", {{"path", f}, {"err", s.message()}});
      continue;
    }
    out.push_back({f, bkp});
  }
  return out;
}

void restoreInis(const std::vector<TempCopy>& copies) {
  for (const auto& c : copies) {
    if (auto s = files::copyFile(c.bkp, c.orig); !s) {
      logger::error("add-environment: rollback ini", {{"bkp", c.bkp}, {"orig", c.orig}, {"err", s.message()}});
      // Skips the removal below, so the copy stays on disk as the remaining good version of a file
      // that could not be put back.
      continue;
    }
    std::error_code ec;
    fs::remove(c.bkp, ec);
  }
}

void deleteCopies(const std::vector<TempCopy>& copies) {
  for (const auto& c : copies) {
    // With an error_code, remove reports failure instead of throwing, so a leftover copy cannot
    // turn a finished request into a fault.
    std::error_code ec;
    fs::remove(c.bkp, ec);
  }
}

bool pathExists(const std::string& p) {
  struct stat st;
  // lstat does not follow links, so a symbolic link whose target is gone still counts as existing.
  return ::lstat(p.c_str(), &st) == 0;
}

// The creator's group may do everything in the new environment.
void grantCreator(db::Database& db, const std::string& user, const std::string& topology, const std::string& env) {
  if (user.empty()) return;
  auto role = db::userRole(db, user);
  // Three cases end without a grant: the lookup failed, it gave no role, or the role is empty
  // text.
  if (!role || !*role || (*role)->empty()) return;
  (void)db::grantWholeEnvironment(db, topology, **role, env);
}

}  // namespace

void EnvironmentCrudHandler::Routes(policy::RouteGroup& g) {
  g.post("/add-environment", [this](Request& req) {
    std::int64_t logId = 0;
    return panicGuard("[add-environment]", Log, logId, [&] { return add(req, logId); });
  }, policy::signedIn);
}

Response EnvironmentCrudHandler::add(Request& req, std::int64_t& logId) const {
  auto body = decodeTextFields(req, {"tenantId", "origin_environment", "destination_environment"});
  if (!body) return jsonError("Invalid JSON", 400);
  const std::string tenantId = (*body)["tenantId"];
  const std::string origin = (*body)["origin_environment"];
  const std::string dest = (*body)["destination_environment"];
  if (tenantId.empty() || origin.empty() || dest.empty())
    return jsonError("Missing required fields: tenantId, origin_environment, or destination_environment", 400);

  TenantInis tenant;
  if (auto missing = loadTenantInis(*Topologies, tenantId, tenant)) return std::move(*missing);
  const auto& iniFiles = tenant.iniFiles;
  // Held until the function returns, so the clash check, the writes and any rollback happen under
  // one lock.
  auto held = IniLocks->lock(iniFiles);

  EnvironmentLog row{Log, logId};
  row.start(req, "add-environment", tenant.name, "Add Environment", "Creation", origin, dest, "Criando Ambiente...");

  std::vector<TempCopy> copies;
  bool copied = false;
  // Captures copies and copied by reference, so it sees their state at the time of the call.
  // Before the copies are made it only closes the row and answers 500.
  auto fail = [&](const std::string& msg) {
    row.finish(false, "Erro: " + msg);
    if (copied) restoreInis(copies);
    return jsonError(msg, 500);
  };

  // A separate pass over all files before the first write: a clash in the third file is found
  // while the first two are still untouched.
  for (const auto& path : iniFiles) {
    auto f = ini::Parse(path);
    if (!f || !f->SectionExists(dest)) continue;
    logger::warn("add-environment: section already exists", {{"section", dest}, {"path", path}});
    return fail("Section '" + dest + "' already exists in file " + path);
  }

  copies = copyInis(iniFiles);
  copied = true;

  std::string base, destPath;
  bool found = false;
  for (const auto& path : iniFiles) {
    auto f = ini::Parse(path);
    if (!f) {
      logger::warn("add-environment: parse ini", {{"path", path}, {"err", f.message()}});
      continue;
    }
    if (!f->SectionExists(origin)) {
      logger::warn("add-environment: origin environment not found in ini, skipping", {{"origin", origin}, {"path", path}});
      continue;
    }
    // The first readable file holding the origin section fixes base and destPath for the whole
    // request, since just one folder is copied. Later files get the same destPath, but their keys
    // and rpocustom are read from their own section.
    if (!found) {
      auto sp = f->Get(origin, "sourcepath");
      if (!sp) return fail("Origin environment missing sourcepath");
      base = topology::firstLineTrimmed(*sp);
      destPath = topology::deriveDestSourcePath(base, origin, dest);
      logger::warn("add-environment: computed paths", {{"base", base}, {"dest", destPath}});
      found = true;
    }
    if (auto s = f->AddSectionBefore(dest, "Drivers"); !s) return fail("Failed to add section: " + s.message());
    auto rpo = f->Get(origin, "rpocustom");
    auto entries =
        topology::buildEnvironmentEntries(f->KeysWithOriginalCase(origin), destPath,
                                          rpo ? topology::firstLineTrimmed(*rpo) : std::string());
    for (const auto& e : entries) (void)f->AddKeyValue(dest, e.key, e.value);
    (void)f->AppendBlankLine(dest);
    // Files are written one at a time, so a failure on the second leaves the first already
    // changed; fail then restores from the copies.
    if (auto s = f->WriteFile(path, Write.Retries, Write.Delay); !s)
      return fail("Failed to write INI file " + path + ": " + s.message());
  }
  // Without this stop base and destPath would still be empty when they reach the folder copy.
  if (!found) return fail("Origin environment '" + origin + "' not found in any INI file");

  // destPath comes out of the loop above, so this check can only follow the INI writes, and a
  // refusal here rolls them back. It also keeps the copy from merging into an existing folder.
  if (pathExists(destPath)) return fail("Destination path '" + destPath + "' already exists");
  if (auto s = topology::copyTree(base, destPath); !s) return fail("Failed to copy files: " + s.message());

  auto saved = Topologies->update(
      [&](json& all) -> Status {
        // The record is looked up again in the JSON being updated, because the list read at the
        // start may have changed since then.
        int i = topology::ConfigStore::indexText(all, tenantId);
        if (i < 0) return err("tenant " + quote(tenantId) + " not found");
        auto& r = all[size_t(i)];
        // A missing or wrongly typed value is replaced by an empty array, as push_back throws on a
        // string, number or object of another shape.
        if (!r.contains("environments") || !r["environments"].is_array()) r["environments"] = json::array();
        r["environments"].push_back(dest);
        if (!r.contains("properties") || !r["properties"].is_array()) r["properties"] = json::array();
        bool named = false;
        for (const auto& p : r["properties"])
          if (p.is_object() && p.contains("environment") && jsonio::plainText(p["environment"]) == dest) named = true;
        // An entry already naming this environment is kept with its own settings; otherwise one is
        // added with a history of 2.
        if (!named) r["properties"].push_back(json{{"environment", dest}, {"history", 2}});
        return {};
      },
      topology::ConfigStore::Format::Retried);
  if (!saved) logger::error("add-environment: write config.json", {{"err", saved.message()}});

  deleteCopies(copies);
  // Access without a database skips the grant, and the environment is still created.
  if (Access.DB) grantCreator(*Access.DB, auth::CurrentUser(req), tenantId, dest);

  row.finish(true, "Ambiente criado com sucesso.");
  ordered_json out;
  out["message"] = "Environment successfully added";
  out["destination_env"] = dest;
  return jsonOK(out, 201);
}

}  // namespace bv::handlers
