// Permission tables.
#include <cmath>

#include "auth/permissions.hpp"
#include "core/strings.hpp"
#include "db/access_tables.hpp"
#include "db/actionlog.hpp"
#include "handlers/helpers.hpp"
#include "handlers/identity.hpp"

namespace bv::handlers {

namespace {

// Used both as JSON member names and by position: entry i belongs to allow[i] of an AccessRow and
// to allows[i] in upsert, so the order must stay in step with those arrays.
const char* kAllowCols[] = {"allow01", "allow02", "allow03", "allow04", "allow05"};

// A JSON number loses its fraction and text holding a decimal integer is that
// number; other text is kept as written (topologies with UUID or named ids),
// anything else is 0.
db::Value topologyIdOf(const json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) return std::int64_t(v.get<std::uint64_t>());
  if (v.is_number_float()) {
    // Truncation goes toward zero, so 7.9 becomes 7 and -7.9 becomes -7. The bounds lie just
    // inside the 64-bit range, since converting a double beyond it is undefined; such values,
    // infinities and NaN become 0.
    double d = std::trunc(v.get<double>());
    if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return std::int64_t(0);
    return std::int64_t(d);
  }
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    // "42" turns into the integer 42, so it names the same topology as the JSON number 42, while
    // "web-1" doesn't parse and stays text.
    if (auto n = parseInt(s)) return std::int64_t(*n);
    return s;
  }
  return std::int64_t(0);
}

// A missing or non-string member reads as empty text, so callers can't tell it from one sent as
// "".
std::string textOf(const json& body, const char* k) {
  auto it = body.find(k);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Ties a table to the word that opens its success messages, so that upsert can serve all three
// tables.
struct TableSpec {
  db::AccessTable table;
  const char* label;  // "Topology", "Service", "Environment"
};

// Names the JSON member that holds the third part of the key. The topology table has none, and the
// null result tells accessJSON and upsert to leave that part out.
const char* itemKey(db::AccessTable t) {
  return t == db::AccessTable::Service ? "service" : t == db::AccessTable::Environment ? "environment" : nullptr;
}

ordered_json accessJSON(db::AccessTable t, const db::AccessRow& r) {
  ordered_json o = ordered_json::object();
  o["topology_id"] = sqlToJSON(r.topologyId);
  o["group_id"] = sqlToJSON(r.groupId);
  if (const char* k = itemKey(t)) o[k] = sqlToJSON(r.item);
  for (size_t i = 0; i < 5; ++i) o[kAllowCols[i]] = sqlToJSON(r.allow[i]);
  return o;
}

// The common ending of the list routes: a failed query gives 500, and a query without rows gives
// an empty array, not null or a 404.
Response accessList(db::AccessTable t, const Result<std::vector<db::AccessRow>>& rows) {
  if (!rows) return jsonError(rows.message(), 500);
  ordered_json a = ordered_json::array();
  for (const auto& r : *rows) a.push_back(accessJSON(t, r));
  return jsonOK(a);
}

// Builds the key and the five allow values from the body, then lets the database layer update or
// insert. A body with topology_id "7", group_id "ops" and service "web" gives the key 7, "ops",
// "web" in the service table. Conversion and database failures both answer 409.
Response upsert(db::Database& db, const json& body, const TableSpec& t) {
  db::AccessKey key{topologyIdOf(body.value("topology_id", json())), textOf(body, "group_id"), ""};
  if (const char* k = itemKey(t.table)) key.item = textOf(body, k);
  std::array<db::Value, 5> allows;
  for (size_t i = 0; i < 5; ++i) {
    auto it = body.find(kAllowCols[i]);
    // An absent allow member is converted as JSON null, so an update doesn't treat it differently
    // from one sent as null.
    auto v = actionlog::sqlValue(it == body.end() ? json() : *it);
    if (!v) return jsonError(std::string(kAllowCols[i]) + ": " + v.message(), 409);
    allows[i] = std::move(*v);
  }
  auto done = db::upsertAccess(db, t.table, key, allows);
  if (!done) return jsonError(done.message(), 409);
  // The two outcomes differ only in this wording; both answer with the same status.
  const char* what = *done == db::Upserted::Updated ? " access updated successfully" : " access added successfully";
  return jsonOK(ordered_json{{"message", std::string(t.label) + what}});
}

// Looks only at whether the statement failed. No count of removed rows is consulted, so the
// message makes no statement about how many there were.
Response deleted(const Status& s, const char* message) {
  if (!s) return jsonError(s.message(), 500);
  return jsonOK(ordered_json{{"message", message}});
}

}  // namespace

void PoliciesHandler::Routes(policy::RouteGroup& g) {
  // In remote-database mode the main instance answers (and checks) these.
  auto fwd = g.with(remoteForward(Remote));
  // Registers through fwd, not g. A new route has to be added with this helper too, or it would
  // miss the remote forwarding. Capturing by reference is fine because the helper is used only
  // while Routes runs; the handlers themselves capture `this`.
  auto route = [&](const char* method, const char* pattern, http::Handler h, const policy::Policy& p) {
    fwd.handle(method, pattern, std::move(h), p);
  };

  // --- topology_access ---------------------------------------------------
  route("GET", "/topology_access/ids", [this](Request&) -> Response {
    auto ids = db::topologyIdsWithAccess(*DB);
    if (!ids) return jsonError(ids.message(), 500);
    ordered_json a = ordered_json::array();
    for (auto& id : *ids) a.push_back(sqlToJSON(id));
    return jsonOK(a);
  }, policy::signedIn);

  // Gives the value that db::maxTopologyId reports as it stands; nothing is reserved, so two
  // callers can get the same one.
  route("GET", "/topology_access/max_id", [this](Request&) -> Response {
    auto max = db::maxTopologyId(*DB);
    if (!max) return jsonError(max.message(), 500);
    return jsonOK(ordered_json{{"max_id", sqlToJSON(*max)}});
  }, policy::signedIn);

  route("GET", "/topology_access/{topology_id}/{group_id}", [this](Request& req) -> Response {
    return accessList(db::AccessTable::Topology,
                      db::topologyAccess(*DB, req.param("topology_id"), req.param("group_id")));
  }, policy::signedIn);

  route("GET", "/topology_access/{group_id}", [this](Request& req) -> Response {
    return accessList(db::AccessTable::Topology, db::topologyAccess(*DB, req.param("group_id")));
  }, policy::signedIn);

  // Adds or changes a row, depending on whether the key is already there. Reading these tables
  // needs only a signed-in user, while changing them needs an admin.
  route("POST", "/topology_access", [this](Request& req) -> Response {
    auto body = decodeObject(req);
    if (!body) return jsonError("Invalid JSON", 400);
    return upsert(*DB, *body, {db::AccessTable::Topology, "Topology"});
  }, policy::admin);

  route("DELETE", "/topology_access/{topology_id}/{group_id}", [this](Request& req) -> Response {
    return deleted(db::deleteTopologyAccess(*DB, req.param("topology_id"), req.param("group_id")),
                   "Topology access deleted successfully");
  }, policy::admin);

  // Despite its path, this handler removes the topology's access records; the topology list itself
  // is edited by the /configs routes.
  route("DELETE", "/delete-topology/{topology_id}", [this](Request& req) -> Response {
    return deleted(db::deleteAllAccessOfTopology(*DB, req.param("topology_id")),
                   "All access records for topology deleted successfully");
  }, policy::admin);

  // --- service_access ----------------------------------------------------
  route("GET", "/service_access",
        [this](Request&) -> Response { return accessList(db::AccessTable::Service, db::serviceAccess(*DB)); },
        policy::signedIn);

  route("POST", "/service_access", [this](Request& req) -> Response {
    auto body = decodeObject(req);
    if (!body) return jsonError("Invalid JSON", 400);
    return upsert(*DB, *body, {db::AccessTable::Service, "Service"});
  }, policy::admin);

  route("DELETE", "/service_access/{topology_id}/{group_id}/{service}", [this](Request& req) -> Response {
    return deleted(db::deleteServiceAccess(*DB, req.param("topology_id"), req.param("group_id"), req.param("service")),
                   "Service access deleted successfully");
  }, policy::admin);

  // --- environment_access ------------------------------------------------
  route("GET", "/environment_access/{topology_id}/{group_id}", [this](Request& req) -> Response {
    return accessList(db::AccessTable::Environment,
                      db::environmentAccess(*DB, req.param("topology_id"), req.param("group_id")));
  }, policy::signedIn);

  route("GET", "/environment_access/{topology_id}/{group_id}/{environment}", [this](Request& req) -> Response {
    return accessList(db::AccessTable::Environment,
                      db::environmentAccess(*DB, req.param("topology_id"), req.param("group_id"),
                                            req.param("environment")));
  }, policy::signedIn);

  route("POST", "/environment_access", [this](Request& req) -> Response {
    auto body = decodeObject(req);
    if (!body) return jsonError("Invalid JSON", 400);
    // Stricter than the other two POST routes, which let absent members fall back to defaults.
    // Only presence is checked, so a member sent as null passes, and the first missing name in
    // this order is the one reported.
    for (const char* k :
         {"topology_id", "group_id", "environment", "allow01", "allow02", "allow03", "allow04", "allow05"}) {
      if (!body->contains(k)) return jsonError(std::string("Missing required field: ") + k, 400);
    }
    return upsert(*DB, *body, {db::AccessTable::Environment, "Environment"});
  }, policy::admin);

  route("DELETE", "/environment_access/{topology_id}/{group_id}/{environment}",
        [this](Request& req) -> Response {
          return deleted(db::deleteEnvironmentAccess(*DB, req.param("topology_id"), req.param("group_id"),
                                                     req.param("environment")),
                         "Environment access deleted successfully");
        }, policy::admin);
}

}  // namespace bv::handlers
