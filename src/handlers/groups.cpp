#include "auth/permissions.hpp"
#include "db/actionlog.hpp"
#include "handlers/helpers.hpp"
#include "handlers/identity.hpp"

namespace bv::handlers {

void GroupsHandler::Routes(policy::RouteGroup& g) {
  // In remote-database mode the main instance answers (and checks) these.
  auto fwd = g.with(remoteForward(Remote));
  auto route = [&](const char* method, const char* pattern, http::Handler h, const policy::Policy& p) {
    fwd.handle(method, pattern, std::move(h), p);
  };

  route("GET", "/groups", [this](Request&) -> Response {
    auto r = DB->query("SELECT group_id, name, active FROM groups");
    if (!r) return jsonError(r.message(), 500);
    return jsonOK(rowsArray(*r));
  }, policy::signedIn);

  route("GET", "/groups/{group_id}", [this](Request& req) -> Response {
    auto r = DB->query("SELECT group_id, name, active FROM groups WHERE group_id = ?", {req.param("group_id")});
    if (!r) return jsonError(r.message(), 500);
    if (r->rows.empty()) return jsonError("group not found", 404);
    return jsonOK(rowObject(*r, r->rows[0]));
  }, policy::signedIn);

  route("POST", "/groups", [this](Request& req) -> Response {
    auto body = decodeBody(req);
    if (!body || !(body->is_object() || body->is_null())) return jsonError("Invalid JSON", 400);
    std::string id, name;
    json active;
    if (body->is_object()) {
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
    auto r = DB->run("INSERT INTO groups (group_id, name, active) VALUES (?,?,?)", {id, name, *a});
    if (!r) return dbError(r.message());
    return jsonOK(ordered_json{{"message", "Group '" + id + "' created successfully."}}, 201);
  }, policy::admin);

  route("PUT", "/groups/{group_id}", [this](Request& req) -> Response {
    std::string id = req.param("group_id");
    auto body = decodeObject(req);
    if (!body) return jsonError("Invalid JSON", 400);
    std::string sql;
    std::vector<db::Value> params;
    for (const char* k : {"name", "active"}) {
      auto it = body->find(k);
      if (it == body->end()) continue;
      auto v = actionlog::sqlValue(*it);
      if (!v) return jsonError(std::string(k) + ": " + v.message(), 500);
      sql += (sql.empty() ? "" : ", ") + std::string(k) + " = ?";
      params.push_back(std::move(*v));
    }
    if (params.empty()) return jsonError("No fields to update", 400);
    auto found = DB->query("SELECT 1 FROM groups WHERE group_id = ?", {id});
    if (!found) return jsonError(found.message(), 500);
    if (found->rows.empty()) return jsonError("Group not found", 404);
    params.emplace_back(id);
    if (auto r = DB->run("UPDATE groups SET " + sql + " WHERE group_id = ?", params); !r)
      return jsonError(r.message(), 500);
    return jsonOK(ordered_json{{"message", "group '" + id + "' updated successfully."}});
  }, policy::admin);

  route("DELETE", "/groups/{group_id}", [this](Request& req) -> Response {
    std::string id = req.param("group_id");
    auto found = DB->query("SELECT 1 FROM groups WHERE group_id = ?", {id});
    if (!found) return jsonError(found.message(), 500);
    if (found->rows.empty()) return jsonError("Group not found", 404);
    if (auto r = DB->run("DELETE FROM groups WHERE group_id = ?", {id}); !r) return jsonError(r.message(), 500);
    return jsonOK(ordered_json{{"message", "Group '" + id + "' deleted successfully."}});
  }, policy::admin);
}

}  // namespace bv::handlers
