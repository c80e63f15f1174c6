#pragma once
// Small pieces the identity and action-log routes share.
#include <initializer_list>
#include <map>
#include <optional>
#include <string>

#include "db/database.hpp"
#include "db/remote.hpp"
#include "handlers/response.hpp"

namespace bv::handlers {

// One object per row, one key per selected column in column order, NULL as null.
ordered_json rowObject(const db::Rows& rows, const db::Row& row);
ordered_json rowsArray(const db::Rows& rows);
ordered_json sqlToJSON(const db::Value& v);

// A body decoded like a struct of text fields: nullopt when it is not an
// object (null counts as empty) or a listed key holds neither text nor null.
std::optional<std::map<std::string, std::string>> decodeTextFields(const Request& req,
                                                                   std::initializer_list<const char*> keys);
// The body as a JSON object, or nullopt.
std::optional<json> decodeObject(const Request& req);

// An answer from a database error: 409 for a taken key, else the given status.
Response dbError(const std::string& message, int otherwise = 500);

// In remote-database mode the route is forwarded to the main instance first
// thing (before its policy: the main instance checks); else passes through.
http::Middleware remoteForward(std::shared_ptr<const db::Remote> remote);

}  // namespace bv::handlers
