/*
 * Reads and changes the access rows of groups for topologies, services and environments, kept in
 * three tables with the same five allow columns. Reads of whole rows go through select, which maps
 * columns by position, and upsertAccess builds its statements from the same table names. Values
 * are bound as parameters, while table and column names are put into the SQL text from fixed
 * lists. How a group or item is compared differs between functions: some ignore letter case
 * through UPPER, others compare exactly.
 */
#include "db/access_tables.hpp"

namespace bv::db {

namespace {

// Names can't be bound as SQL parameters, so they come from this fixed list. The last return
// covers a value outside the enum.
const char* tableOf(AccessTable t) {
  switch (t) {
    case AccessTable::Topology: return "topology_access";
    case AccessTable::Service: return "service_access";
    case AccessTable::Environment: return "environment_access";
  }
  return "topology_access";
}

// Columns in table order: topology_id, group_id, [item], allow01..allow05.
Result<std::vector<AccessRow>> select(Database& db, AccessTable t, const std::string& where,
                                      const std::vector<Value>& params) {
  std::string cols = "topology_id, group_id, ";
  if (t == AccessTable::Service) cols += "service, ";
  if (t == AccessTable::Environment) cols += "environment, ";
  cols += "allow01, allow02, allow03, allow04, allow05";
  auto r = db.query("SELECT " + cols + " FROM " + tableOf(t) + where, params);
  if (!r) return r.error();
  // Position of allow01 in the row: 2 for topologies, 3 where an item column precedes it. For a
  // service, allow01 to allow05 are columns 3 to 7. The column list above and this offset must
  // change together.
  const size_t base = t == AccessTable::Topology ? 2 : 3;
  std::vector<AccessRow> out;
  out.reserve(r->rows.size());
  for (auto& row : r->rows) {
    AccessRow a;
    a.topologyId = row.cols[0];
    a.groupId = row.cols[1];
    // Topology rows have no item column, so the field is set to null.
    a.item = base == 3 ? row.cols[2] : Value(nullptr);
    for (size_t i = 0; i < 5; ++i) a.allow[i] = row.cols[base + i];
    out.push_back(std::move(a));
  }
  return out;
}

// Drops the count carried by the result and keeps just success or failure, so a delete that
// matches no row still succeeds.
Status done(const Result<std::int64_t>& r) {
  if (!r) return r.error();
  return {};
}

}  // namespace

Result<std::vector<Value>> topologyIdsWithAccess(Database& db) {
  auto r = db.query("SELECT DISTINCT topology_id FROM topology_access ORDER BY topology_id ASC");
  if (!r) return r.error();
  std::vector<Value> out;
  for (auto& row : r->rows) out.push_back(row.cols[0]);
  return out;
}

// An empty table gives 0. SQLite orders text above numbers, so without the typeof filter one text
// id would become the maximum. The aggregate returns one row even without matches, which is why
// at(0) is enough.
Result<Value> maxTopologyId(Database& db) {
  // Text ids are no candidates for the next number.
  auto r = db.query(
      "SELECT COALESCE(MAX(topology_id), 0) FROM topology_access WHERE typeof(topology_id) IN ('integer', 'real')");
  if (!r) return r.error();
  return r->rows.at(0).cols[0];
}

// Finds the group's rows across topologies, ignoring letter case; SQLite's built-in UPPER folds
// ASCII letters only.
Result<std::vector<AccessRow>> topologyAccess(Database& db, const std::string& groupId) {
  return select(db, AccessTable::Topology, " WHERE UPPER(group_id) = UPPER(?)", {groupId});
}

Result<std::vector<AccessRow>> topologyAccess(Database& db, const std::string& topologyId,
                                              const std::string& groupId) {
  return select(db, AccessTable::Topology, " WHERE topology_id = ? AND UPPER(group_id) = UPPER(?)",
                {topologyId, groupId});
}

Result<std::vector<AccessRow>> serviceAccess(Database& db) { return select(db, AccessTable::Service, "", {}); }

Result<std::vector<AccessRow>> environmentAccess(Database& db, const std::string& topologyId,
                                                 const std::string& groupId) {
  return select(db, AccessTable::Environment, " WHERE topology_id = ? AND UPPER(group_id) = UPPER(?)",
                {topologyId, groupId});
}

Result<std::vector<AccessRow>> environmentAccess(Database& db, const std::string& topologyId,
                                                 const std::string& groupId, const std::string& environment) {
  return select(db, AccessTable::Environment,
                " WHERE topology_id = ? AND UPPER(group_id) = UPPER(?) AND UPPER(environment) = UPPER(?)",
                {topologyId, groupId, environment});
}

// Counts the rows matching the key, then updates them or inserts a new one, and tells the caller
// which happened. An update sets just the allow columns, so the stored spelling of group and
// environment stays as it was.
Result<Upserted> upsertAccess(Database& db, AccessTable t, const AccessKey& key, const std::array<Value, 5>& allow) {
  const char* table = tableOf(t);
  const char* item = t == AccessTable::Service ? "service" : t == AccessTable::Environment ? "environment" : nullptr;
  // Holds the key values in the order of the placeholders in where; a part added to one must be
  // added to the other.
  std::vector<Value> k{key.topologyId, key.groupId};
  std::string where = "topology_id = ? AND UPPER(group_id) = UPPER(?)";
  if (item) {
    k.emplace_back(key.item);
    where += t == AccessTable::Environment ? " AND UPPER(environment) = UPPER(?)" : " AND service = ?";
  }
  auto c = db.acquire();
  auto found = c.query(std::string("SELECT COUNT(*) FROM ") + table + " WHERE " + where, k);
  if (!found) return found.error();
  if (found->rows.at(0).integer(0) > 0) {
    std::vector<Value> params(allow.begin(), allow.end());
    // Values bind by position: the SET placeholders come before those of WHERE, so the flags go
    // first. The insert below uses the opposite order, as its column list starts with the key.
    params.insert(params.end(), k.begin(), k.end());
    auto r = c.run(std::string("UPDATE ") + table +
                       " SET allow01 = ?, allow02 = ?, allow03 = ?, allow04 = ?, allow05 = ? WHERE " + where,
                   params);
    if (!r) return r.error();
    return Upserted::Updated;
  }
  std::vector<Value> params = k;
  params.insert(params.end(), allow.begin(), allow.end());
  std::string cols = std::string("topology_id, group_id, ") + (item ? std::string(item) + ", " : "") +
                     "allow01, allow02, allow03, allow04, allow05";
  // Eight marks are three key parts plus five flags; a topology has two key parts and needs seven.
  std::string marks = item ? "?,?,?,?,?,?,?,?" : "?,?,?,?,?,?,?";
  auto r = c.run(std::string("INSERT INTO ") + table + " (" + cols + ") VALUES (" + marks + ")", params);
  if (!r) return r.error();
  return Upserted::Added;
}

Status deleteTopologyAccess(Database& db, const std::string& topologyId, const std::string& groupId) {
  std::vector<Value> key{topologyId, groupId};
  // The environment rows go second, and a failure here returns before they are touched.
  if (auto s = done(db.run("DELETE FROM topology_access WHERE topology_id = ? AND UPPER(group_id) = UPPER(?)", key));
      !s)
    return s;
  return done(db.run("DELETE FROM environment_access WHERE topology_id = ? AND UPPER(group_id) = UPPER(?)", key));
}

Status deleteServiceAccess(Database& db, const std::string& topologyId, const std::string& groupId,
                           const std::string& service) {
  // The group is compared exactly here, unlike in the deletes for topologies and environments, so
  // the caller must pass the stored spelling.
  return done(db.run("DELETE FROM service_access WHERE topology_id = ? AND group_id = ? AND service = ?",
                     {topologyId, groupId, service}));
}

Status deleteEnvironmentAccess(Database& db, const std::string& topologyId, const std::string& groupId,
                               const std::string& environment) {
  return done(db.run(
      "DELETE FROM environment_access WHERE topology_id = ? AND UPPER(group_id) = UPPER(?) AND UPPER(environment) = "
      "UPPER(?)",
      {topologyId, groupId, environment}));
}

// Removes the environment's rows for every group of the topology.
Status deleteEnvironmentOfTopology(Database& db, const std::string& topologyId, const std::string& environment) {
  return done(db.run("DELETE FROM environment_access WHERE topology_id = ? AND UPPER(environment) = UPPER(?)",
                     {topologyId, environment}));
}

// Clears three tables in one transaction, so a failed delete leaves none of them changed. BEGIN,
// the deletes and COMMIT must use the same connection c, because a transaction belongs to its
// connection.
Status deleteAllAccessOfTopology(Database& db, const std::string& topologyId) {
  auto c = db.acquire();
  if (auto s = c.exec("BEGIN"); !s) return s;
  for (const char* t : {"topology_access", "environment_access", "service_access"}) {
    if (auto r = c.run(std::string("DELETE FROM ") + t + " WHERE topology_id = ?", {topologyId}); !r) {
      (void)c.exec("ROLLBACK");
      return r.error();
    }
  }
  // A failed COMMIT can leave the transaction open in SQLite, so it is rolled back before the
  // connection is given up.
  if (auto s = c.exec("COMMIT"); !s) {
    (void)c.exec("ROLLBACK");
    return s;
  }
  return {};
}

const char* columnName(EnvColumn c) {
  switch (c) {
    case EnvColumn::Allow01: return "allow01";
    case EnvColumn::Allow02: return "allow02";
    case EnvColumn::Allow03: return "allow03";
    case EnvColumn::Allow04: return "allow04";
    case EnvColumn::Allow05: return "allow05";
  }
  return "allow05";
}

// True if a row matches group, topology and environment exactly and the chosen flag equals 1; 0,
// null or no row at all gives false. A query failure comes back as an error, not as a refusal.
Result<bool> groupHasEnvironmentRight(Database& db, const std::string& groupId, EnvColumn c,
                                      const std::string& topologyId, const std::string& environment) {
  // The column name comes from the enum, never from input.
  auto r = db.query(std::string("SELECT 1 FROM environment_access WHERE group_id = ? AND topology_id = ? AND "
                                "environment = ? AND ") +
                        columnName(c) + " = 1 LIMIT 1",
                    {groupId, topologyId, environment});
  if (!r) return r.error();
  return !r->rows.empty();
}

// Checks a named flag in service_access when service is given and in topology_access when it is
// null.
Result<bool> groupHasGrant(Database& db, const std::string& groupId, const std::string& column,
                           const std::string& topologyId, const std::string* service) {
  bool known = false;
  // The column arrives as text and becomes part of the SQL, so it must equal one of the five names
  // before the statement is built. The comparison is exact: "Allow01" is refused with an error.
  for (auto c : {EnvColumn::Allow01, EnvColumn::Allow02, EnvColumn::Allow03, EnvColumn::Allow04, EnvColumn::Allow05})
    known |= column == columnName(c);
  if (!known) return err("no permission column " + column);
  std::string sql = std::string("SELECT 1 FROM ") + (service ? "service_access" : "topology_access") +
                    " WHERE group_id = ? AND topology_id = ? AND " + column + " = 1" +
                    (service ? " AND service = ?" : "") + " LIMIT 1";
  std::vector<Value> params{groupId, topologyId};
  // Added last to match its placeholder, which ends the WHERE clause.
  if (service) params.emplace_back(*service);
  auto r = db.query(sql, params);
  if (!r) return r.error();
  return !r->rows.empty();
}

// Inserts a row with the five flags set. OR IGNORE skips a row that would break a uniqueness
// constraint and still reports success, so in that case the flags already stored are not raised.
Status grantWholeEnvironment(Database& db, const std::string& topologyId, const std::string& groupId,
                             const std::string& environment) {
  return done(db.run(
      "INSERT OR IGNORE INTO environment_access (topology_id, group_id, environment, allow01, allow02, allow03, "
      "allow04, allow05) VALUES (?, ?, ?, 1, 1, 1, 1, 1)",
      {topologyId, groupId, environment}));
}

}  // namespace bv::db
