/*
 * Writes chat messages to the forum table and reads the latest ones back, each call being one
 * statement with bound values.
 */
#include "db/forum.hpp"

#include <chrono>
#include <cstdio>

namespace bv::db {

Status insertForumMessage(Database& db, const ForumMessage& m) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  char uid[32];
  // Nanoseconds since the epoch in hex: 64 bits give at most 16 digits, so uid has room for the
  // terminator.
  std::snprintf(uid, sizeof uid, "%llx", static_cast<unsigned long long>(ns));
  auto r = db.run(
      "INSERT INTO forum (uid, date, time, user_id, user_name, content, destination) VALUES (?, ?, ?, ?, ?, ?, ?)",
      {std::string(uid), m.date, m.time, m.userId, m.userName, m.content, std::string("forum")});
  if (!r) return r.error();
  return {};
}

Result<Rows> lastForumRows(Database& db, int limit) {
  return db.query("SELECT * FROM forum ORDER BY id DESC LIMIT ?", {std::int64_t(limit)});
}

}  // namespace bv::db
