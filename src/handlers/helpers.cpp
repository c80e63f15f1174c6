/*
 * Converts between database values, JSON and request bodies for the route handlers, and supplies
 * two pieces of request plumbing. Rows become JSON through rowsArray, rowObject and sqlToJSON,
 * each built on the next; the decoders return nullopt for a body of the wrong shape and leave the
 * answer to the caller. remoteForward can answer a request before later handlers see it, and
 * App::rights builds the rights checker whose refusals go to the action log.
 */
#include "handlers/helpers.hpp"

#include "auth/tokens.hpp"
#include "core/logger.hpp"
#include "db/actionlog.hpp"
#include "handlers/app.hpp"
#include "handlers/remote.hpp"

namespace bv::handlers {

ordered_json sqlToJSON(const db::Value& v) {
  if (auto n = std::get_if<std::int64_t>(&v)) return *n;
  if (auto d = std::get_if<double>(&v)) return *d;
  if (auto s = std::get_if<std::string>(&v)) return *s;
  return nullptr;
}

ordered_json rowObject(const db::Rows& rows, const db::Row& row) {
  ordered_json o = ordered_json::object();
  // Needs at least as many cells in the row as there are columns. Two columns of the same name
  // share one key, which ends up with the later value.
  for (size_t i = 0; i < rows.columns.size(); ++i) o[rows.columns[i]] = sqlToJSON(row.cols[i]);
  return o;
}

ordered_json rowsArray(const db::Rows& rows) {
  ordered_json a = ordered_json::array();
  for (const auto& r : rows.rows) a.push_back(rowObject(rows, r));
  return a;
}

std::optional<json> decodeObject(const Request& req) {
  auto j = decodeBody(req);
  if (!j || !j->is_object()) return std::nullopt;
  return j;
}

std::optional<std::map<std::string, std::string>> decodeTextFields(const Request& req,
                                                                   std::initializer_list<const char*> keys) {
  auto j = decodeBody(req);
  if (!j || !(j->is_object() || j->is_null())) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const char* k : keys) {
    // Set before the checks so that every listed key is in the result: keys a and b with body
    // {"a": "x"} give a = "x" and b = "".
    out[k] = "";
    if (!j->is_object()) continue;
    auto it = j->find(k);
    if (it == j->end() || it->is_null()) continue;
    if (!it->is_string()) return std::nullopt;
    out[k] = it->get<std::string>();
  }
  return out;
}

Response dbError(const std::string& message, int otherwise) {
  // The status depends on the upper-case word UNIQUE in the message, so callers must pass the
  // database's text on unchanged.
  return jsonError(message, message.find("UNIQUE") != std::string::npos ? 409 : otherwise);
}

http::Middleware remoteForward(std::shared_ptr<const db::Remote> remote) {
  return [remote](Request& req, const http::Handler& next) {
    // Forwarding needs the body: on the headers alone, admission goes on.
    if (!remote || req.headersOnly) return next(req);
    // Returning without calling next ends the chain here, so the local policy and handler do not
    // run.
    return proxyToRemote(*remote, req);
  };
}

policy::Rights App::rights() const {
  return policy::Rights(access(), [store = actionLog()](http::Request& req, const std::string& what) {
    // One reading serves as both start and finish, so a refusal is logged with no duration.
    auto at = actionlog::now();
    actionlog::Fields f = {{"date", at.date},
                           {"time", at.time},
                           {"finish_date", at.date},
                           {"finish_time", at.time},
                           {"tenant", ""},
                           {"service", "Access Control"},
                           {"action", "Access denied"},
                           {"origin", req.method + " " + req.path},
                           {"destination", ""},
                           {"result", "Failed"},
                           {"log_result", what}};
    if (auto id = actionlog::SaveLog(store, auth::CurrentUser(req), f); !id)
      logger::warn("[policy] refusal not logged", {{"err", id.message()}});
  });
}

}  // namespace bv::handlers
