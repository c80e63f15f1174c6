#pragma once
// The forum table of the main database: browser chat messages.
#include <string>

#include "core/result.hpp"
#include "db/database.hpp"

namespace bv::db {

struct ForumMessage {
  std::string date, time, userId, userName, content;
};

// Stored with a fresh uid and the "forum" destination.
Status insertForumMessage(Database& db, const ForumMessage& m);
// The last `limit` rows with every column, newest first.
Result<Rows> lastForumRows(Database& db, int limit);

}  // namespace bv::db
