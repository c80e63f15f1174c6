#pragma once
#include <memory>

#include "handlers/app.hpp"

namespace bv::handlers {

// Connected real-time clients: GET /list-clients.
struct ClientsHandler {
  std::shared_ptr<realtime::Hub> Hub;
  void Routes(policy::RouteGroup& g);
};

}  // namespace bv::handlers
