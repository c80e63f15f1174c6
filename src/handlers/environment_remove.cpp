#include "core/json.hpp"
#include "core/logger.hpp"
#include "core/strings.hpp"
#include "handlers/environments.hpp"
#include "handlers/helpers.hpp"
#include "handlers/panic_guard.hpp"
#include "ini/unicase.hpp"
#include "topology/config_file.hpp"
#include "topology/environments.hpp"

namespace bv::handlers {

void EnvironmentRemoveHandler::Routes(http::Router::Group& g) {
  g.post("/remove-environment", [this](Request& req) {
    std::int64_t logId = 0;
    return panicGuard("[remove-environment]", Log, logId, [&] { return remove(req, logId); });
  });
}

Response EnvironmentRemoveHandler::remove(Request& req, std::int64_t& logId) const {
  auto body = decodeTextFields(req, {"tenantId", "environment"});
  if (!body) return jsonError("Invalid JSON", 400);
  const std::string tenantId = (*body)["tenantId"];
  const std::string env = (*body)["environment"];
  if (tenantId.empty() || env.empty()) return jsonError("Missing required fields: tenantId or environment", 400);

  if (auto refused = auth::requireEnvironmentPermission(Access, req, auth::EnvPermission::Allow03, tenantId, env))
    return *refused;

  auto list = topology::loadConfigs(ConfigPath);
  if (!list) return jsonError("Failed to load configuration", 500);
  int ti = topology::findByText(*list, tenantId);
  if (ti < 0) return jsonError("Tenant not found", 404);
  const auto& rec = (*list)[size_t(ti)];
  auto iniFiles = topology::stringList(rec, "path_to_ini");
  if (iniFiles.empty()) return jsonError("No INI files found for tenant", 404);
  std::string name = rec.contains("name") && !rec["name"].is_null() ? jsonio::plainText(rec["name"]) : "";

  if (!topology::principalINIs(iniFiles, env).empty())
    return jsonError("O ambiente '" + env + "' está definido como ambiente principal (app_environment). " +
                         "Remova essa configuração antes de apagar o ambiente.",
                     409);

  auto start = actionlog::now();
  auto id = actionlog::SaveLogStart(Log, &req,
                                    {{"date", start.date},
                                     {"time", start.time},
                                     {"tenant", name},
                                     {"service", "Remove Environment"},
                                     {"action", "Removal"},
                                     {"origin", env},
                                     {"destination", env},
                                     {"origin_tenant", name},
                                     {"destination_tenant", name},
                                     {"log_result", "Removendo Ambiente..."}});
  if (id)
    logId = *id;
  else
    logger::error("remove-environment: start log row", {{"err", id.message()}});
  auto finish = [&](bool ok, const std::string& text) {
    if (logId <= 0) return;
    auto now = actionlog::now();
    (void)actionlog::SaveLogFinish(Log, logId,
                                   {{"finish_date", now.date}, {"finish_time", now.time}, {"log_result", text}}, ok);
  };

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
    f->RemoveSection(env);
    if (auto extra = f->Get("general", "app_environment_extra"))
      topology::setExtra(*f, topology::removeFold(topology::splitCSV(*extra), env));
    if (auto s = f->WriteFile(path, Write.Retries, Write.Delay); !s) {
      logger::error("remove-environment: write ini", {{"path", path}, {"err", s.message()}});
      finish(false, "Erro: " + s.message());
      return jsonError("Failed to write INI file: " + s.message(), 500);
    }
  }

  if (!sourcePaths.empty()) topology::removeEnvDirectory(sourcePaths.front(), inUse);

  auto saved = topology::updateConfigs(
      ConfigPath,
      [&](json& all) -> Status {
        int i = topology::findByText(all, tenantId);
        if (i < 0) {
          logger::warn("remove-environment: update config.json", {{"err", "tenant " + quote(tenantId) + " not found"}});
          return {};
        }
        auto& r = all[size_t(i)];
        if (r.contains("environments") && r["environments"].is_array()) {
          json kept = json::array();
          for (const auto& e : r["environments"])
            if (jsonio::plainText(e) != env) kept.push_back(e);
          r["environments"] = kept;
        }
        return {};
      },
      topology::Writer::Write);
  if (!saved) logger::error("remove-environment: write config.json", {{"err", saved.message()}});

  if (Access.DB)
    (void)Access.DB->run("DELETE FROM environment_access WHERE topology_id = ? AND UPPER(environment) = UPPER(?)",
                         {tenantId, env});

  finish(true, "Environment '" + env + "' successfully removed from tenant '" + tenantId + "'");
  return jsonOK(json{{"message", "Environment '" + env + "' successfully removed"}});
}

}  // namespace bv::handlers
