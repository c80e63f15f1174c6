/*
 * Serves the routes that list, read, create, change and delete groups; reading needs a signed-in
 * user, the other three an administrator. Every route is registered through one wrapper, so
 * requests are forwarded to the main instance when Remote is set and otherwise work on the local
 * database. A handler decodes the body, converts its values for the database, calls one db
 * function and turns the outcome into JSON. Update and delete look the group up first, so an
 * unknown id answers 404.
 */
#include "auth/permissions.hpp"
#include "db/actionlog.hpp"
#include "db/identity.hpp"
#include "handlers/helpers.hpp"
#include "handlers/identity.hpp"

namespace bv::handlers {

namespace {
ordered_json groupJSON(const db::Group& g) {
  ordered_json o = ordered_json::object();
  o["group_id"] = sqlToJSON(g.groupId);
  o["name"] = sqlToJSON(g.name);
  o["active"] = sqlToJSON(g.active);
  return o;
}

// nullopt when the group exists; else the 404 (or 500) to answer.
std::optional<Response> missingGroup(db::Database& db, const std::string& id) {
  // Two layers: a false result means the query itself failed, while the bool inside says whether
  // the group exists. The outer one must be tested before it is dereferenced.
  auto found = db::groupExists(db, id);
  if (!found) return jsonError(found.message(), 500);
  if (!*found) return jsonError("Group not found", 404);
  return std::nullopt;
}
}  // namespace

void GroupsHandler::Routes(policy::RouteGroup& g) {
  // In remote-database mode the main instance answers (and checks) these.
  auto fwd = g.with(remoteForward(Remote));
  // The handlers passed in capture this, so the GroupsHandler must stay alive and in place for as
  // long as the routes are served.
  auto route = [&](const char* method, const char* pattern, http::Handler h, const policy::Policy& p) {
    fwd.handle(method, pattern, std::move(h), p);
  };

  route("GET", "/groups", [this](Request&) -> Response {
    auto groups = db::listGroups(*DB);
    if (!groups) return jsonError(groups.message(), 500);
    ordered_json a = ordered_json::array();
    for (const auto& group : *groups) a.push_back(groupJSON(group));
    return jsonOK(a);
  }, policy::signedIn);

  route("GET", "/groups/{group_id}", [this](Request& req) -> Response {
    auto group = db::findGroup(*DB, req.param("group_id"));
    if (!group) return jsonError(group.message(), 500);
    if (!*group) return jsonError("group not found", 404);
    return jsonOK(groupJSON(**group));
  }, policy::signedIn);

  route("POST", "/groups", [this](Request& req) -> Response {
    auto body = decodeBody(req);
    // A JSON null body passes as an object without fields: id and name stay empty and active stays
    // null.
    if (!body || !(body->is_object() || body->is_null())) return jsonError("Invalid JSON", 400);
    std::string id, name;
    json active;
    if (body->is_object()) {
      // Returns false just for a value of the wrong type: {"group_id": 5} answers 400, while a
      // missing or null group_id leaves id empty.
      auto text = [&](const char* k, std::string& out) {
        auto it = body->find(k);
        if (it == body->end() || it->is_null()) return true;
        if (!it->is_string()) return false;
        out = it->get<std::string>();
        return true;
      };
      if (!text("group_id", id) || !text("name", name)) return jsonError("Invalid JSON", 400);
      if (auto it = body->find("active"); it != body->end()) active = *it;
    }
    auto a = actionlog::sqlValue(active);
    if (!a) return jsonError("active: " + a.message(), 500);
    if (auto s = db::createGroup(*DB, id, name, *a); !s) return dbError(s.message());
    return jsonOK(ordered_json{{"message", "Group '" + id + "' created successfully."}}, 201);
  }, policy::admin);

  route("PUT", "/groups/{group_id}", [this](Request& req) -> Response {
    std::string id = req.param("group_id");
    auto body = decodeObject(req);
    if (!body) return jsonError("Invalid JSON", 400);
    // An optional tells a field left out from one that was sent: {"active": 0} fills active and
    // leaves name as nullopt.
    std::optional<db::Value> name, active;
    for (auto [k, out] : {std::pair{"name", &name}, std::pair{"active", &active}}) {
      auto it = body->find(k);
      if (it == body->end()) continue;
      auto v = actionlog::sqlValue(*it);
      if (!v) return jsonError(std::string(k) + ": " + v.message(), 500);
      *out = std::move(*v);
    }
    // Tested before the look-up, so a body with neither field answers 400 even when the group is
    // unknown.
    if (!name && !active) return jsonError("No fields to update", 400);
    if (auto missing = missingGroup(*DB, id)) return *missing;
    if (auto s = db::updateGroup(*DB, id, name, active); !s) return jsonError(s.message(), 500);
    return jsonOK(ordered_json{{"message", "group '" + id + "' updated successfully."}});
  }, policy::admin);

  route("DELETE", "/groups/{group_id}", [this](Request& req) -> Response {
    std::string id = req.param("group_id");
    if (auto missing = missingGroup(*DB, id)) return *missing;
    if (auto s = db::deleteGroup(*DB, id); !s) return jsonError(s.message(), 500);
    return jsonOK(ordered_json{{"message", "Group '" + id + "' deleted successfully."}});
  }, policy::admin);
}

}  // namespace bv::handlers
