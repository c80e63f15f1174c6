// Permission tables. The group of a row is matched without regard to case
// (UPPER on both sides) unless a route says otherwise.
#include <cmath>

#include "auth/permissions.hpp"
#include "core/strings.hpp"
#include "db/actionlog.hpp"
#include "handlers/helpers.hpp"
#include "handlers/identity.hpp"

namespace bv::handlers {

namespace {

const char* kAllowCols[] = {"allow01", "allow02", "allow03", "allow04", "allow05"};

// A JSON number loses its fraction and text holding a decimal integer is that
// number; other text is kept as written (topologies with UUID or named ids),
// anything else is 0.
db::Value topologyIdOf(const json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) return std::int64_t(v.get<std::uint64_t>());
  if (v.is_number_float()) {
    double d = std::trunc(v.get<double>());
    if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return std::int64_t(0);
    return std::int64_t(d);
  }
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (auto n = parseInt(s)) return std::int64_t(*n);
    return s;
  }
  return std::int64_t(0);
}

std::string textOf(const json& body, const char* k) {
  auto it = body.find(k);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

struct TableSpec {
  const char* table;
  const char* extra;   // third key column, or nullptr
  bool extraCaseless;  // environment: yes; service: exact
  const char* label;   // "Topology", "Service", "Environment"
};

Response upsert(db::Database& db, const json& body, const TableSpec& t) {
  std::vector<db::Value> key{topologyIdOf(body.value("topology_id", json())), textOf(body, "group_id")};
  std::string where = "topology_id = ? AND UPPER(group_id) = UPPER(?)";
  if (t.extra) {
    key.emplace_back(textOf(body, t.extra));
    where += t.extraCaseless ? std::string(" AND UPPER(") + t.extra + ") = UPPER(?)"
                             : std::string(" AND ") + t.extra + " = ?";
  }
  std::vector<db::Value> allows;
  for (const char* c : kAllowCols) {
    auto it = body.find(c);
    auto v = actionlog::sqlValue(it == body.end() ? json() : *it);
    if (!v) return jsonError(std::string(c) + ": " + v.message(), 409);
    allows.push_back(std::move(*v));
  }

  auto found = db.query(std::string("SELECT COUNT(*) FROM ") + t.table + " WHERE " + where, key);
  if (!found) return jsonError(found.message(), 409);
  if (found->rows.at(0).integer(0) > 0) {
    std::vector<db::Value> params = allows;
    params.insert(params.end(), key.begin(), key.end());
    auto r = db.run(std::string("UPDATE ") + t.table +
                        " SET allow01 = ?, allow02 = ?, allow03 = ?, allow04 = ?, allow05 = ? WHERE " + where,
                    params);
    if (!r) return jsonError(r.message(), 409);
    return jsonOK(ordered_json{{"message", std::string(t.label) + " access updated successfully"}});
  }
  std::vector<db::Value> params = key;
  params.insert(params.end(), allows.begin(), allows.end());
  std::string cols = std::string("topology_id, group_id, ") + (t.extra ? std::string(t.extra) + ", " : "") +
                     "allow01, allow02, allow03, allow04, allow05";
  std::string marks = t.extra ? "?,?,?,?,?,?,?,?" : "?,?,?,?,?,?,?";
  auto r = db.run(std::string("INSERT INTO ") + t.table + " (" + cols + ") VALUES (" + marks + ")", params);
  if (!r) return jsonError(r.message(), 409);
  return jsonOK(ordered_json{{"message", std::string(t.label) + " access added successfully"}});
}

Response listRows(db::Database& db, const std::string& sql, const std::vector<db::Value>& params) {
  auto r = db.query(sql, params);
  if (!r) return jsonError(r.message(), 500);
  return jsonOK(rowsArray(*r));
}

Response runDelete(db::Database& db, const std::string& sql, const std::vector<db::Value>& params,
                   const char* message) {
  if (auto r = db.run(sql, params); !r) return jsonError(r.message(), 500);
  return jsonOK(ordered_json{{"message", message}});
}

}  // namespace

void PoliciesHandler::Routes(policy::RouteGroup& g) {
  // In remote-database mode the main instance answers (and checks) these.
  auto fwd = g.with(remoteForward(Remote));
  auto route = [&](const char* method, const char* pattern, http::Handler h, const policy::Policy& p) {
    fwd.handle(method, pattern, std::move(h), p);
  };

  // --- topology_access ---------------------------------------------------
  route("GET", "/topology_access/ids", [this](Request&) -> Response {
    auto r = DB->query("SELECT DISTINCT topology_id FROM topology_access ORDER BY topology_id ASC");
    if (!r) return jsonError(r.message(), 500);
    ordered_json a = ordered_json::array();
    for (auto& row : r->rows) a.push_back(sqlToJSON(row.cols[0]));
    return jsonOK(a);
  }, policy::signedIn);

  route("GET", "/topology_access/max_id", [this](Request&) -> Response {
    // Text ids are no candidates for the next number.
    auto r = DB->query(
        "SELECT COALESCE(MAX(topology_id), 0) FROM topology_access WHERE typeof(topology_id) IN ('integer', 'real')");
    if (!r) return jsonError(r.message(), 500);
    return jsonOK(ordered_json{{"max_id", sqlToJSON(r->rows.at(0).cols[0])}});
  }, policy::signedIn);

  route("GET", "/topology_access/{topology_id}/{group_id}", [this](Request& req) -> Response {
    return listRows(*DB, "SELECT * FROM topology_access WHERE topology_id = ? AND UPPER(group_id) = UPPER(?)",
                    {req.param("topology_id"), req.param("group_id")});
  }, policy::signedIn);

  route("GET", "/topology_access/{group_id}", [this](Request& req) -> Response {
    return listRows(*DB, "SELECT * FROM topology_access WHERE UPPER(group_id) = UPPER(?)", {req.param("group_id")});
  }, policy::signedIn);

  route("POST", "/topology_access", [this](Request& req) -> Response {
    auto body = decodeObject(req);
    if (!body) return jsonError("Invalid JSON", 400);
    return upsert(*DB, *body, {"topology_access", nullptr, false, "Topology"});
  }, policy::admin);

  route("DELETE", "/topology_access/{topology_id}/{group_id}", [this](Request& req) -> Response {
    std::vector<db::Value> key{req.param("topology_id"), req.param("group_id")};
    if (auto r = DB->run("DELETE FROM topology_access WHERE topology_id = ? AND UPPER(group_id) = UPPER(?)", key); !r)
      return jsonError(r.message(), 500);
    return runDelete(*DB, "DELETE FROM environment_access WHERE topology_id = ? AND UPPER(group_id) = UPPER(?)", key,
                     "Topology access deleted successfully");
  }, policy::admin);

  route("DELETE", "/delete-topology/{topology_id}", [this](Request& req) -> Response {
    std::string id = req.param("topology_id");
    auto c = DB->acquire();
    if (auto s = c.exec("BEGIN"); !s) return jsonError(s.message(), 500);
    for (const char* t : {"topology_access", "environment_access", "service_access"}) {
      if (auto r = c.run(std::string("DELETE FROM ") + t + " WHERE topology_id = ?", {id}); !r) {
        (void)c.exec("ROLLBACK");
        return jsonError(r.message(), 500);
      }
    }
    if (auto s = c.exec("COMMIT"); !s) {
      (void)c.exec("ROLLBACK");
      return jsonError(s.message(), 500);
    }
    return jsonOK(ordered_json{{"message", "All access records for topology deleted successfully"}});
  }, policy::admin);

  // --- service_access ----------------------------------------------------
  route("GET", "/service_access",
        [this](Request&) -> Response { return listRows(*DB, "SELECT * FROM service_access", {}); },
        policy::signedIn);

  route("POST", "/service_access", [this](Request& req) -> Response {
    auto body = decodeObject(req);
    if (!body) return jsonError("Invalid JSON", 400);
    return upsert(*DB, *body, {"service_access", "service", false, "Service"});
  }, policy::admin);

  route("DELETE", "/service_access/{topology_id}/{group_id}/{service}", [this](Request& req) -> Response {
    // The group is matched exactly here.
    return runDelete(*DB, "DELETE FROM service_access WHERE topology_id = ? AND group_id = ? AND service = ?",
                     {req.param("topology_id"), req.param("group_id"), req.param("service")},
                     "Service access deleted successfully");
  }, policy::admin);

  // --- environment_access ------------------------------------------------
  route("GET", "/environment_access/{topology_id}/{group_id}", [this](Request& req) -> Response {
    return listRows(*DB, "SELECT * FROM environment_access WHERE topology_id = ? AND UPPER(group_id) = UPPER(?)",
                    {req.param("topology_id"), req.param("group_id")});
  }, policy::signedIn);

  route("GET", "/environment_access/{topology_id}/{group_id}/{environment}", [this](Request& req) -> Response {
    return listRows(*DB,
                    "SELECT * FROM environment_access WHERE topology_id = ? AND UPPER(group_id) = UPPER(?) AND "
                    "UPPER(environment) = UPPER(?)",
                    {req.param("topology_id"), req.param("group_id"), req.param("environment")});
  }, policy::signedIn);

  route("POST", "/environment_access", [this](Request& req) -> Response {
    auto body = decodeObject(req);
    if (!body) return jsonError("Invalid JSON", 400);
    for (const char* k :
         {"topology_id", "group_id", "environment", "allow01", "allow02", "allow03", "allow04", "allow05"}) {
      if (!body->contains(k)) return jsonError(std::string("Missing required field: ") + k, 400);
    }
    return upsert(*DB, *body, {"environment_access", "environment", true, "Environment"});
  }, policy::admin);

  route("DELETE", "/environment_access/{topology_id}/{group_id}/{environment}",
        [this](Request& req) -> Response {
          return runDelete(*DB,
                           "DELETE FROM environment_access WHERE topology_id = ? AND UPPER(group_id) = UPPER(?) AND "
                           "UPPER(environment) = UPPER(?)",
                           {req.param("topology_id"), req.param("group_id"), req.param("environment")},
                           "Environment access deleted successfully");
        }, policy::admin);
}

}  // namespace bv::handlers
