#pragma once
// The three permission tables: rights of a group on a topology, on one of its
// services and on one of its environments. The group is matched without
// regard to letter case (UPPER on both sides) except where a function says
// otherwise; the environment too, the service exactly.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "db/database.hpp"

namespace bv::db {

enum class AccessTable { Topology, Service, Environment };

// One row; `item` is the service or environment (null for topology rows).
// Cells come back as SQLite holds them.
struct AccessRow {
  Value topologyId, groupId, item;
  std::array<Value, 5> allow;
};

// The key of a row as a write names it.
struct AccessKey {
  Value topologyId;
  std::string groupId;
  std::string item;  // service or environment; unused for topology rows
};

Result<std::vector<Value>> topologyIdsWithAccess(Database& db);  // distinct, ascending
Result<Value> maxTopologyId(Database& db);                       // of numeric ids; 0 when none

Result<std::vector<AccessRow>> topologyAccess(Database& db, const std::string& groupId);
Result<std::vector<AccessRow>> topologyAccess(Database& db, const std::string& topologyId, const std::string& groupId);
Result<std::vector<AccessRow>> serviceAccess(Database& db);
Result<std::vector<AccessRow>> environmentAccess(Database& db, const std::string& topologyId,
                                                 const std::string& groupId);
Result<std::vector<AccessRow>> environmentAccess(Database& db, const std::string& topologyId,
                                                 const std::string& groupId, const std::string& environment);

enum class Upserted { Added, Updated };
Result<Upserted> upsertAccess(Database& db, AccessTable t, const AccessKey& key, const std::array<Value, 5>& allow);

// The topology row and the group's environment rows of that topology.
Status deleteTopologyAccess(Database& db, const std::string& topologyId, const std::string& groupId);
// The group is matched exactly here.
Status deleteServiceAccess(Database& db, const std::string& topologyId, const std::string& groupId,
                           const std::string& service);
Status deleteEnvironmentAccess(Database& db, const std::string& topologyId, const std::string& groupId,
                               const std::string& environment);
// Every group's row of an environment that is removed from the topology.
Status deleteEnvironmentOfTopology(Database& db, const std::string& topologyId, const std::string& environment);
// Every row of the three tables for the topology, in one transaction.
Status deleteAllAccessOfTopology(Database& db, const std::string& topologyId);

// The five environment columns.
enum class EnvColumn { Allow01, Allow02, Allow03, Allow04, Allow05 };
const char* columnName(EnvColumn c);
// Whether the group's row for the topology and environment (matched exactly)
// has the column set to 1.
Result<bool> groupHasEnvironmentRight(Database& db, const std::string& groupId, EnvColumn c,
                                      const std::string& topologyId, const std::string& environment);
// Whether the group's row of the topology in topology_access (service null)
// or of the topology's service in service_access has `column` (one of
// allow01..allow05) set to 1. The group is matched exactly; topology_id has
// integer affinity, so a numeric id given as text compares as the number.
Result<bool> groupHasGrant(Database& db, const std::string& groupId, const std::string& column,
                           const std::string& topologyId, const std::string* service);
// Every right on the environment for the group; an existing row is kept.
Status grantWholeEnvironment(Database& db, const std::string& topologyId, const std::string& groupId,
                             const std::string& environment);

}  // namespace bv::db
