/*
 * Serves the two compiler routes by filling a JobContext and handing it to the release function of
 * the same name, whose outcome becomes the JSON answer. The rights check for generating is passed
 * down as a callback, so it runs when the release code asks about an environment.
 */
#include "handlers/compiler.hpp"

#include "auth/tokens.hpp"
#include "handlers/helpers.hpp"
#include "release/compiler.hpp"
#include "service/locate.hpp"

namespace bv::handlers {

void GenerateCompilerHandler::Routes(policy::RouteGroup& g) {
  g.post(
      "/generate-compiler", [this](Request& r) { return GenerateCompiler(r); },
      policy::env(policy::Right::Compile, policy::inHandler));
  g.post(
      "/check-compiler", [this](Request& r) { return CheckCompiler(r); }, policy::signedIn);
}

Response GenerateCompilerHandler::GenerateCompiler(Request& req) {
  auto body = decodeTextFields(req, {"topology", "service", "environment", "port"});
  if (!body) return jsonError("invalid request body", 400);
  auto& f = *body;
  auto cfg = Settings ? Settings->get() : std::make_shared<const config::AppConfig>();

  release::JobContext c;
  c.topologies = Topologies;
  // A null pointer is not copied, so the context keeps whatever locks it starts with.
  if (IniLocks) c.iniLocks = IniLocks;
  c.log = Log;
  c.user = auth::CurrentUser(req);
  c.runner = Runner;
  // Up to 1000 attempts; at the default delay of 1000 ms a blocked write can hold the request for
  // about 17 minutes.
  c.write = {1000, WriteDelay};
  release::GenerateSettings s;
  s.windows = cfg->IsWindows;
  s.serviceDir = ServiceDir;
  // The fallback captures c by reference, which holds because c and s both end with this function.
  if (!s.serviceDir)
    s.serviceDir = [&c, windows = cfg->IsWindows](const std::string& service) -> std::string {
      auto where = service::getExecutablePath(c.run(), service, windows);
      // The copy is made on this host: a service elsewhere has no folder here.
      return where.host.empty() ? where.dir : "";
    };
  // Carries the refusal out of the callback, which can only return a bool. It is tested before
  // out, so the caller gets the answer of the rights check and not the generic error of a stopped
  // job.
  std::optional<Response> denied;
  s.allowed = [&](const std::string& environment) {
    denied = Rights.require(req, policy::Right::Compile, f["topology"], environment);
    return !denied;
  };
  auto out = release::GenerateCompiler(c, s, {f["topology"], f["service"], f["environment"], f["port"]});
  if (denied) return *denied;
  if (!out.ok()) return jsonError(out.error, out.status);
  return jsonOK(out.body);
}

Response GenerateCompilerHandler::CheckCompiler(Request& req) {
  auto body = decodeTextFields(req, {"topology"});
  if (!body || (*body)["topology"].empty()) return jsonError("topology required", 400);
  auto cfg = Settings ? Settings->get() : std::make_shared<const config::AppConfig>();
  release::JobContext c;
  c.topologies = Topologies;
  c.runner = Runner;
  auto out = release::CheckCompiler(c, cfg->IsWindows, (*body)["topology"]);
  if (!out.ok()) return jsonError(out.error, out.status);
  return jsonOK(out.body);
}

}  // namespace bv::handlers
