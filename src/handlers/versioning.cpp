#include "handlers/ini_route_util.hpp"
#include "handlers/release_routes.hpp"
#include "release/versioning.hpp"

namespace bv::handlers {

void VersioningHandler::Routes(policy::RouteGroup& g) {
  g.post("/check-env-versioning", [this](Request& req) -> Response {
    auto body = decodeBody(req);
    std::string tenant;
    if (!body || !iniroute::textField(*body, "tenant_id", tenant) || tenant.empty())
      return jsonError("campo 'tenant_id' obrigatório", 400);
    auto out = release::CheckEnvVersioning(ConfigPath, tenant);
    if (!out.ok()) return jsonError(out.error, out.status);
    return jsonOK(out.body);
  }, policy::signedIn);
  g.post("/versionate-environments", [this](Request& req) -> Response {
    auto body = decodeBody(req);
    std::string tenant;
    std::vector<std::string> envs;
    if (!body || !iniroute::textField(*body, "tenant_id", tenant) ||
        !iniroute::textListField(*body, "environments", envs) || tenant.empty())
      return jsonError("campos 'tenant_id' e 'environments' obrigatórios", 400);
    if (envs.empty()) return jsonError("nenhum environment selecionado", 400);
    release::JobContext c;
    c.configPath = ConfigPath;
    c.write = {WriteAttempts, WriteDelay};
    auto out = release::VersionateEnvironments(c, tenant, envs);
    if (!out.ok()) return jsonError(out.error, out.status);
    return jsonOK(out.body);
  }, policy::signedIn);
}

}  // namespace bv::handlers
