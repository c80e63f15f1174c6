/*
 * Serves the sourcepath history of an environment and the rollback to an earlier entry. The
 * handlers check and normalize the input, then leave the work to the release functions and pass on
 * their status and body. For a rollback, the locks, log, user and write retry settings travel
 * together in a JobContext.
 */
#include "handlers/rollback.hpp"

#include "auth/tokens.hpp"
#include "core/strings.hpp"
#include "release/rollback.hpp"

namespace bv::handlers {

void RollbackHandler::Routes(policy::RouteGroup& g) {
  g.get("/history-sourcepath/{tenant_id}/{environment}", [this](Request& r) { return HistorySourcepath(r); },
        policy::signedIn);
  // Pointing an environment at another repository folder is a promotion in effect: same right.
  g.post("/rollback-sourcepath/{tenant_id}/{environment}", [this](Request& r) { return RollbackSourcepath(r); },
         policy::env(policy::Right::Promote, policy::path("tenant_id", "environment")));
}

Response RollbackHandler::HistorySourcepath(Request& req) {
  auto out = release::HistorySourcepath(*Topologies, req.param("tenant_id"), req.param("environment"));
  if (!out.ok()) return jsonError(out.error, out.status);
  return jsonOK(out.body);
}

Response RollbackHandler::RollbackSourcepath(Request& req) {
  auto body = decodeBody(req);
  // A null body counts as an object without fields, so it fails later with the clearer message
  // about selected_timestamp.
  if (!body || !(body->is_object() || body->is_null())) return jsonError("invalid request body", 400);
  release::RollbackRequest r;
  r.tenantId = req.param("tenant_id");
  r.environment = req.param("environment");
  if (body->is_object()) {
    if (auto it = body->find("selected_timestamp"); it != body->end() && !it->is_null()) {
      if (!it->is_number()) return jsonError("invalid request body", 400);
      // A fraction is cut off: 1700000000.9 becomes 1700000000, and 0.5 becomes 0, which the check
      // below refuses as missing.
      r.selectedTimestamp = it->is_number_integer() ? it->get<std::int64_t>() : std::int64_t(it->get<double>());
    }
    if (auto it = body->find("rollback_type"); it != body->end() && !it->is_null()) {
      if (!it->is_string()) return jsonError("invalid request body", 400);
      r.rollbackType = toLowerAscii(trim(it->get<std::string>()));
    }
  }
  if (r.selectedTimestamp == 0) return jsonError("selected_timestamp is required", 400);
  // Reached when the field is absent, null or only blanks, since it was trimmed above; "
  // SourcePath " has become "sourcepath" by now.
  if (r.rollbackType.empty()) r.rollbackType = "both";
  if (r.rollbackType != "sourcepath" && r.rollbackType != "rpocustom" && r.rollbackType != "both")
    return jsonError("rollback_type must be \"sourcepath\", \"rpocustom\", or \"both\"", 400);
  release::JobContext c;
  c.topologies = Topologies;
  c.iniLocks = IniLocks;
  c.log = Log;
  c.user = auth::CurrentUser(req);
  c.write = {WriteAttempts, WriteDelay};
  auto out = release::RollbackSourcepath(c, r);
  if (!out.ok()) return jsonError(out.error, out.status);
  return jsonOK(out.body);
}

}  // namespace bv::handlers
