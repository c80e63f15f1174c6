#pragma once
#include <memory>
#include <functional>
#include <optional>

#include "handlers/app.hpp"
#include "http/http.hpp"
#include "nlohmann/json.hpp"
#include "topology/config_store.hpp"

namespace bv::handlers {

// Writes one action-log row from the given fields (for this request's user).
using LogWriter = std::function<void(http::Request&, const nlohmann::json& fields)>;

// Editor of config.json.
struct ManageConfigHandler {
  std::shared_ptr<topology::ConfigStore> Topologies;
  std::string DataDir;
  LogWriter SaveLog;
  void Routes(policy::RouteGroup& g);
};

// Go-style printed form of a value: map[k:v ...], [a b], <nil>.
std::string printedValue(const nlohmann::json& v);

}  // namespace bv::handlers
