/*
 * Turns yes-or-no answers from the rights object into decisions about topologies, services and
 * messages. Service checks first collect the topologies that list the service and then ask about
 * each; record filtering asks about one record at a time. Message delivery has no HTTP request at
 * hand, so it builds one for the user and asks the same View question.
 */
#include "handlers/topology_rights.hpp"

#include <algorithm>

#include "auth/tokens.hpp"
#include "topology/config_file.hpp"

namespace bv::handlers {

std::vector<std::string> topologiesListing(const topology::Records& list, const std::string& service) {
  std::vector<std::string> out;
  if (service.empty()) return out;
  for (const auto& rec : list)
    if (std::find(rec.services.begin(), rec.services.end(), service) != rec.services.end())
      out.push_back(rec.idText);
  return out;
}

std::string serviceNotListed(const std::string& service) {
  return "Service '" + service + "' is not listed in any topology";
}

std::optional<Response> checkListedService(const policy::Rights& rights, Request& req,
                                           const topology::Records& list, const std::string& service,
                                           policy::ServiceRight right) {
  // Set before the first return, so the 404 and the administrator's path carry the mark too.
  policy::Rights::markChecked(req);
  auto owners = topologiesListing(list, service);
  if (owners.empty()) return jsonError(serviceNotListed(service), 404);
  if (rights.isAdmin(req)) return std::nullopt;
  for (const auto& id : owners)
    if (rights.has(req, right, id, service)) return std::nullopt;
  // No owner granted the right, so require words the refusal for the first one; owners cannot be
  // empty here because of the 404 above.
  return rights.require(req, right, owners.front(), service);
}

std::vector<const topology::Record*> visibleRecords(const policy::Rights& rights, Request& req,
                                                    const topology::Records& list) {
  policy::Rights::markChecked(req);
  const bool admin = rights.isAdmin(req);
  std::vector<const topology::Record*> out;
  for (const auto& rec : list)
    if (admin || rights.has(req, policy::TopologyRight::View, rec.idText)) out.push_back(&rec);
  return out;
}

bool viewerMayReceive(const policy::Rights& rights, const auth::Keys& keys, const std::string& user,
                      const json& message) {
  if (!message.is_object() || message.value("channel", json()) != "monitor") return true;
  if (user.empty()) return false;
  std::string authorization;
  // A token that cannot be made withholds the message.
  if (rights.access().Remote) {
    auto t = auth::GenerateTokens(keys, user);
    if (!t) return false;
    authorization = "Bearer " + t->access;
  }
  auto req = policy::Rights::requestFor(user, authorization);
  return rights.has(req, policy::TopologyRight::View, topology::idText(message.value("id", json())));
}

}  // namespace bv::handlers
