/*
 * Registers two signed-in POST routes for a tenant's environments, one to check their versioning
 * and one to convert them. Both refuse incomplete input with 400 before the release code runs,
 * then pass its outcome on: its own error and status, or its body.
 */
#include "handlers/versioning.hpp"

#include "handlers/ini_route_util.hpp"
#include "release/versioning.hpp"

namespace bv::handlers {

void VersioningHandler::Routes(policy::RouteGroup& g) {
  // The lambdas capture this, so the handler must outlive the routes.
  g.post("/check-env-versioning", [this](Request& r) { return CheckEnvVersioning(r); }, policy::signedIn);
  g.post("/versionate-environments", [this](Request& r) { return VersionateEnvironments(r); }, policy::signedIn);
}

Response VersioningHandler::CheckEnvVersioning(Request& req) {
  auto body = decodeBody(req);
  std::string tenant;
  // The body test comes first because *body is read right after it.
  if (!body || !iniroute::textField(*body, "tenant_id", tenant) || tenant.empty())
    return jsonError("campo 'tenant_id' obrigatório", 400);
  auto out = release::CheckEnvVersioning(*Topologies, tenant);
  if (!out.ok()) return jsonError(out.error, out.status);
  return jsonOK(out.body);
}

Response VersioningHandler::VersionateEnvironments(Request& req) {
  auto body = decodeBody(req);
  std::string tenant;
  std::vector<std::string> envs;
  if (!body || !iniroute::textField(*body, "tenant_id", tenant) ||
      !iniroute::textListField(*body, "environments", envs) || tenant.empty())
    return jsonError("campos 'tenant_id' e 'environments' obrigatórios", 400);
  if (envs.empty()) return jsonError("nenhum environment selecionado", 400);
  release::JobContext c;
  c.topologies = Topologies;
  // Locks exclude only writers that share them, so pass the handler's own object.
  c.iniLocks = IniLocks;
  c.write = {WriteAttempts, WriteDelay};
  auto out = release::VersionateEnvironments(c, tenant, envs);
  if (!out.ok()) return jsonError(out.error, out.status);
  return jsonOK(out.body);
}

}  // namespace bv::handlers
