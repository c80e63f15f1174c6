#pragma once
// The topology and service rights applied to config.json's records: what a
// non-administrator may see of the topologies and which services a route may
// touch at all.
#include <optional>
#include <string>
#include <vector>

#include "auth/policy.hpp"
#include "auth/tokens.hpp"
#include "handlers/response.hpp"
#include "topology/record.hpp"

namespace bv::handlers {

// Ids (as routes spell them) of the topologies whose services list names the service.
std::vector<std::string> topologiesListing(const topology::Records& list, const std::string& service);

// A service route's target. Anyone: 404 when no topology lists the service.
// Non-administrators: 403 (logged) unless one of those topologies grants the
// right (the service's own flag or the topology's fallback).
std::optional<Response> checkListedService(const policy::Rights& rights, Request& req,
                                           const topology::Records& list, const std::string& service,
                                           policy::ServiceRight right);

// The records the caller may see: all for administrators, else those whose
// "Ver a topologia" the caller's group holds. The pointers are into list.
std::vector<const topology::Record*> visibleRecords(const policy::Rights& rights, Request& req,
                                                    const topology::Records& list);

// For the real-time channel: whether a user's connections get a message. The
// monitor's per-topology message reaches only those who may see the topology;
// other messages reach everyone. In remote-database mode the question carries
// a token of the user, which the main instance accepts (shared access key).
// keys sign the question to the main instance in remote-database mode.
bool viewerMayReceive(const policy::Rights& rights, const auth::Keys& keys, const std::string& user,
                      const json& message);

std::string serviceNotListed(const std::string& service);

}  // namespace bv::handlers
