/*
 * Answers one lookup, a topology's id and name, by searching the loaded list for the id's text;
 * the route's policy asks for the View right on that same path id.
 */
#include "handlers/response.hpp"
#include "handlers/version.hpp"

namespace bv::handlers {

void TenantsHandler::Routes(policy::RouteGroup& g) {
  g.get("/tenants/{id}", [this](Request& req) -> Response {
    auto list = Topologies->load();
    if (!list) return jsonError("Error reading config file: " + list.message(), 500);
    const topology::Record* rec = topology::findText(**list, req.param("id"));
    if (!rec) return jsonError("Tenant not found", 404);
    ordered_json o;
    o["topology_id"] = rec->id;
    // A record without a name yields null, not a missing key.
    o["name"] = rec->raw.contains("name") ? ordered_json(rec->raw["name"]) : ordered_json(nullptr);
    return jsonOK(o);
  }, policy::topology(policy::TopologyRight::View, policy::path("id")));
}

}  // namespace bv::handlers
