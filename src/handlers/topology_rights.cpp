#include "handlers/topology_rights.hpp"

#include "auth/tokens.hpp"
#include "topology/config_file.hpp"

namespace bv::handlers {

std::vector<std::string> topologiesListing(const json& list, const std::string& service) {
  std::vector<std::string> out;
  if (!list.is_array() || service.empty()) return out;
  for (const auto& rec : list) {
    if (!rec.is_object()) continue;
    auto it = rec.find("services");
    if (it == rec.end() || !it->is_array()) continue;
    for (const auto& s : *it) {
      if (s.is_string() && s.get_ref<const std::string&>() == service) {
        out.push_back(topology::idText(rec.value("id", json())));
        break;
      }
    }
  }
  return out;
}

std::string serviceNotListed(const std::string& service) {
  return "Service '" + service + "' is not listed in any topology";
}

std::optional<Response> checkListedService(const policy::Rights& rights, Request& req, const json& list,
                                           const std::string& service, policy::ServiceRight right) {
  policy::Rights::markChecked(req);
  auto owners = topologiesListing(list, service);
  if (owners.empty()) return jsonError(serviceNotListed(service), 404);
  if (rights.isAdmin(req)) return std::nullopt;
  for (const auto& id : owners)
    if (rights.has(req, right, id, service)) return std::nullopt;
  return rights.require(req, right, owners.front(), service);
}

json visibleRecords(const policy::Rights& rights, Request& req, const json& list) {
  policy::Rights::markChecked(req);
  if (!list.is_array() || rights.isAdmin(req)) return list;
  json out = json::array();
  for (const auto& rec : list) {
    if (!rec.is_object()) continue;
    if (rights.has(req, policy::TopologyRight::View, topology::idText(rec.value("id", json())))) out.push_back(rec);
  }
  return out;
}

bool viewerMayReceive(const policy::Rights& rights, const auth::Keys& keys, const std::string& user,
                      const json& message) {
  if (!message.is_object() || message.value("channel", json()) != "monitor") return true;
  if (user.empty()) return false;
  std::string authorization;
  if (rights.access().Remote) {
    auto t = auth::GenerateTokens(keys, user);
    if (!t) return false;
    authorization = "Bearer " + t->access;
  }
  auto req = policy::Rights::requestFor(user, authorization);
  return rights.has(req, policy::TopologyRight::View, topology::idText(message.value("id", json())));
}

}  // namespace bv::handlers
