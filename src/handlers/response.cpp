/*
 * Turns handler results into JSON replies and request bodies into JSON values; errors take the
 * same path as other answers, as an object with an "error" key.
 */
#include "handlers/response.hpp"

#include "core/json.hpp"

namespace bv::handlers {

http::Response jsonOK(const json& v, int status) {
  return http::Response(status, bv::jsonio::marshal(v) + "\n", "application/json");
}
http::Response jsonOK(const ordered_json& v, int status) {
  return http::Response(status, bv::jsonio::marshal(v) + "\n", "application/json");
}
http::Response jsonError(const std::string& message, int status) {
  ordered_json o;
  o["error"] = message;
  return jsonOK(o, status);
}

std::optional<json> decodeBody(const Request& req) {
  auto text = req.bodyText();
  if (!text) return std::nullopt;
  auto j = bv::jsonio::parse(*text);
  // A body of null is valid JSON and comes back as a null value, not as nullopt.
  if (j.is_discarded()) return std::nullopt;
  return j;
}

}  // namespace bv::handlers
