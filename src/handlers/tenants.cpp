#include "handlers/response.hpp"
#include "handlers/version.hpp"
#include "topology/config_file.hpp"

namespace bv::handlers {

void TenantsHandler::Routes(policy::RouteGroup& g) {
  g.get("/tenants/{id}", [this](Request& req) -> Response {
    auto list = topology::loadConfigs(ConfigPath);
    if (!list) return jsonError("Error reading config file: " + list.message(), 500);
    int i = topology::findByText(*list, req.param("id"));
    if (i < 0) return jsonError("Tenant not found", 404);
    const auto& rec = (*list)[size_t(i)];
    ordered_json o;
    o["topology_id"] = rec["id"];
    o["name"] = rec.contains("name") ? ordered_json(rec["name"]) : ordered_json(nullptr);
    return jsonOK(o);
  }, policy::topology(policy::TopologyRight::View, policy::path("id")));
}

}  // namespace bv::handlers
