#pragma once
// The forum: browser chat messages relayed to everyone and kept in the main
// database's `forum` table.
#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "db/database.hpp"
#include "realtime/hub.hpp"

namespace bv::realtime {

// One row from a message object; keys missing or not text are stored empty.
Status storeForumMessage(db::Database& db, const nlohmann::json& message);
// The last `limit` rows, oldest first, each as {"data": row}.
Result<nlohmann::json> lastForumRows(db::Database& db, int limit = 50);
// The "new_message" handler: a "forum" message, its sender taken from the
// connection, is stored, then broadcast; anything else is ignored.
void registerForum(Hub& hub, db::DB mainDB);

}  // namespace bv::realtime
