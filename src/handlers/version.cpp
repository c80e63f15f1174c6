/*
 * Answers GET /version with the program's version and build date, for requests that pass the
 * signed-in policy.
 */
#include "handlers/version.hpp"

#include "bv_version.hpp"
#include "handlers/response.hpp"

namespace bv::handlers {

void VersionHandler::Routes(policy::RouteGroup& g) {
  g.get("/version", [](Request&) -> Response {
    ordered_json o;
    o["version"] = bv::Version;
    o["build"] = bv::BuildDate;
    return jsonOK(o);
  }, policy::signedIn);
}

}  // namespace bv::handlers
