#pragma once
// Response helpers every route family uses.
#include "core/json.hpp"
#include "http/http.hpp"

namespace bv::handlers {

using http::Request;
using http::Response;
using nlohmann::json;
using nlohmann::ordered_json;

// Body: one JSON value and a newline.
http::Response jsonOK(const json& v, int status = 200);
http::Response jsonOK(const ordered_json& v, int status = 200);
inline http::Response jsonResponse(const json& v, int status = 200) { return jsonOK(v, status); }
inline http::Response jsonResponse(const ordered_json& v, int status = 200) { return jsonOK(v, status); }
http::Response jsonError(const std::string& message, int status);

// Decodes a JSON request body; nullopt when it is not valid JSON.
std::optional<json> decodeBody(const Request& req);

}  // namespace bv::handlers
