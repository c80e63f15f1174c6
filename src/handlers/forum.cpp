/*
 * Answers signed-in users with the last 50 forum rows as JSON, or with 500 when there is no
 * database or the query fails.
 */
#include "handlers/forum.hpp"

#include "handlers/response.hpp"
#include "realtime/forum.hpp"

namespace bv::handlers {

void ForumHandler::Routes(policy::RouteGroup& g) {
  g.get("/get-forum", [this](Request&) -> Response {
    if (!DB) return jsonError("database not available", 500);
    auto rows = realtime::lastForumRows(*DB, 50);
    if (!rows) return jsonError(rows.message(), 500);
    return jsonOK(*rows);
  }, policy::signedIn);
}

}  // namespace bv::handlers
