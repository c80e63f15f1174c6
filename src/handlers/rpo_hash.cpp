/*
 * Answers two questions about a topology's repositories: the hash of an environment's repository,
 * and how two environments or folders compare. Both handlers read text fields from the body, check
 * the caller's right to view the named topology, and only then call the inspect functions.
 */
#include "handlers/rpo_hash.hpp"

#include "handlers/helpers.hpp"
#include "inspect/rpo_compare.hpp"

namespace bv::handlers {

void RPOHashHandler::Routes(policy::RouteGroup& g) {
  // Both read a topology's repositories: only for callers who may see it.
  const auto visible = policy::topology(policy::TopologyRight::View, policy::inHandler);
  // The topology is named in the body, so the policy leaves the check to the handler. A route
  // added with this policy must call Rights.require itself.
  g.post(
      "/get-rpo-hash", [this](Request& r) { return GetRPOHash(r); }, visible);
  g.post(
      "/compare-it", [this](Request& r) { return CompareInspector(r); }, visible);
}

Response RPOHashHandler::GetRPOHash(Request& req) {
  auto body = decodeTextFields(req, {"tenantId", "environmentId"});
  if (!body) return jsonError("invalid request body", 400);
  auto& f = *body;
  if (f["tenantId"].empty() || f["environmentId"].empty())
    return jsonError("Missing required fields: tenantId, environmentId", 400);
  // A value in denied is the finished refusal and is returned as it stands. Keep this ahead of the
  // inspect call, which reads the repository.
  if (auto denied = Rights.require(req, policy::TopologyRight::View, f["tenantId"])) return *denied;
  auto out = inspect::GetRPOHash(*Topologies, f["tenantId"], f["environmentId"]);
  if (!out.ok()) return jsonError(out.error, out.status);
  return jsonOK(out.body);
}

Response RPOHashHandler::CompareInspector(Request& req) {
  auto body = decodeTextFields(req, {"tenantId", "environment1", "environment2", "folder1", "folder2"});
  if (!body) return jsonError("invalid request body", 400);
  auto& f = *body;
  // Only tenantId is demanded here; empty environments or folders are passed on for
  // CompareInspector to judge.
  if (f["tenantId"].empty()) return jsonError("Missing required field: tenantId", 400);
  if (auto denied = Rights.require(req, policy::TopologyRight::View, f["tenantId"])) return *denied;
  // Without Settings a default configuration is used, so cfg can be read below.
  auto cfg = Settings ? Settings->get() : std::make_shared<const config::AppConfig>();
  inspect::CompareSettings s;
  s.windows = cfg->IsWindows;
  s.lockDir = LockDir;
  s.lockTimeout = LockTimeout;
  s.runner = Runner;
  auto out = inspect::CompareInspector(
      *Topologies, s, {f["tenantId"], f["environment1"], f["environment2"], f["folder1"], f["folder2"]});
  if (!out.ok()) return jsonError(out.error, out.status);
  return jsonOK(out.body);
}

}  // namespace bv::handlers
