/*
 * Takes an environment out of a tenant: its section in each INI file that parses, its folder on
 * disk, its entry in the tenant's stored record and its permission rows. All refusals come first,
 * before anything is changed or a log row is started. The INI files are then rewritten under a
 * lock, and only after that do the folder, the store and the database follow. A failed INI write
 * ends the request with 500, while a failure in the store or the database is logged and the answer
 * stays 200.
 */
#include "core/json.hpp"
#include "core/logger.hpp"
#include "core/strings.hpp"
#include "db/access_tables.hpp"
#include "handlers/environments.hpp"
#include "handlers/helpers.hpp"
#include "handlers/panic_guard.hpp"
#include "ini/unicase.hpp"
#include "topology/config_store.hpp"
#include "topology/environments.hpp"

namespace bv::handlers {

void EnvironmentRemoveHandler::Routes(policy::RouteGroup& g) {
  g.post("/remove-environment", [this](Request& req) {
    // Shared by reference between the guard and remove(), so an id stored once the log row starts
    // is visible to the guard when a fault unwinds.
    std::int64_t logId = 0;
    return panicGuard("[remove-environment]", Log, logId, [&] { return remove(req, logId); });
  }, policy::env(policy::Right::RemoveEnvironment, policy::inHandler));
}

Response EnvironmentRemoveHandler::remove(Request& req, std::int64_t& logId) const {
  auto body = decodeTextFields(req, {"tenantId", "environment"});
  if (!body) return jsonError("Invalid JSON", 400);
  const std::string tenantId = (*body)["tenantId"];
  const std::string env = (*body)["environment"];
  if (tenantId.empty() || env.empty()) return jsonError("Missing required fields: tenantId or environment", 400);

  if (auto refused = Rights.require(req, policy::Right::RemoveEnvironment, tenantId, env)) return *refused;

  TenantInis tenant;
  if (auto missing = loadTenantInis(*Topologies, tenantId, tenant)) return std::move(*missing);
  const auto& iniFiles = tenant.iniFiles;
  // Held until the function returns, so the principal check and the rewrites see one state of the
  // files among writers that take the same lock.
  auto held = IniLocks->lock(iniFiles);

  if (!topology::principalINIs(iniFiles, env).empty())
    return jsonError("O ambiente '" + env + "' está definido como ambiente principal (app_environment). " +
                         "Remova essa configuração antes de apagar o ambiente.",
                     409);

  EnvironmentLog row{Log, logId};
  row.start(req, "remove-environment", tenant.name, "Remove Environment", "Removal", env, env, "Removendo Ambiente...");

  // sourcePaths collects the folders of the environment being removed, inUse those of the other
  // sections. With [P12] at /a/p12 and [TST] at /a/tst, removing "p12" gives {/a/p12} and
  // {/a/tst}, as section names are compared without case.
  std::vector<std::string> sourcePaths, inUse;
  for (const auto& path : iniFiles) {
    auto f = ini::Parse(path);
    if (!f) {
      logger::warn("remove-environment: parse ini", {{"path", path}, {"err", f.message()}});
      continue;
    }
    for (const auto& sec : f->Sections()) {
      auto sp = f->Get(sec, "sourcepath");
      if (!sp) continue;
      std::string t(ini::TrimSpace(*sp));
      if (t.empty()) continue;
      if (ini::EqualFold(sec, env))
        sourcePaths.push_back(t);
      else
        inUse.push_back(t);
    }
    // Comes after the section loop, which still needs the sourcepath of this section.
    f->RemoveSection(env);
    if (auto extra = f->Get("general", "app_environment_extra"))
      topology::setExtra(*f, topology::removeFold(topology::splitCSV(*extra), env));
    // Stops at the first failed write, so the folder, the store and the permission rows are left
    // alone while a file may still name the environment.
    if (auto s = f->WriteFile(path, Write.Retries, Write.Delay); !s) {
      logger::error("remove-environment: write ini", {{"path", path}, {"err", s.message()}});
      row.finish(false, "Erro: " + s.message());
      return jsonError("Failed to write INI file: " + s.message(), 500);
    }
  }

  if (!sourcePaths.empty()) topology::removeEnvDirectory(sourcePaths.front(), inUse);

  auto saved = Topologies->update(
      [&](json& all) -> Status {
        int i = topology::ConfigStore::indexText(all, tenantId);
        // An unknown tenant is only warned about: the empty Status counts as success, so the
        // request goes on.
        if (i < 0) {
          logger::warn("remove-environment: update config.json", {{"err", "tenant " + quote(tenantId) + " not found"}});
          return {};
        }
        auto& r = all[size_t(i)];
        if (r.contains("environments") && r["environments"].is_array()) {
          // Rebuilt by exact text, keeping the order of the rest: ["P12","TST"] without "P12"
          // becomes ["TST"].
          json kept = json::array();
          for (const auto& e : r["environments"])
            if (jsonio::plainText(e) != env) kept.push_back(e);
          r["environments"] = kept;
        }
        return {};
      },
      topology::ConfigStore::Format::Retried);
  if (!saved) logger::error("remove-environment: write config.json", {{"err", saved.message()}});

  if (Access.DB) {
    if (auto s = db::deleteEnvironmentOfTopology(*Access.DB, tenantId, env); !s)
      logger::error("remove-environment: permission rows", {{"err", s.message()}});
  }

  row.finish(true, "Environment '" + env + "' successfully removed from tenant '" + tenantId + "'");
  return jsonOK(json{{"message", "Environment '" + env + "' successfully removed"}});
}

}  // namespace bv::handlers
