#include "handlers/clients.hpp"

#include "handlers/response.hpp"
#include "realtime/hub.hpp"

namespace bv::handlers {

void ClientsHandler::Routes(policy::RouteGroup& g) {
  g.get("/list-clients", [this](Request&) -> Response {
    json ids = json::array();
    if (Hub)
      for (auto& id : Hub->ConnectedClients()) ids.push_back(id);
    return jsonOK(ids);
  }, policy::signedIn);
}

}  // namespace bv::handlers
