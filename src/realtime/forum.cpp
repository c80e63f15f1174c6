/*
 * Turns browser chat events into stored rows and broadcasts, and reads rows back as JSON.
 * registerForum hangs one handler on the hub: it checks the channel, overwrites the sender with
 * the connection's user, inserts through storeForumMessage and hands the message to the hub's
 * broadcast. lastForumRows is the separate read path.
 */
#include "realtime/forum.hpp"

#include "core/logger.hpp"
#include "db/forum.hpp"

namespace bv::realtime {

namespace {
// The type is checked before get, which would throw on a mismatch: {"date": 5} gives an empty
// string.
std::string textField(const nlohmann::json& m, const char* key) {
  auto it = m.find(key);
  return it != m.end() && it->is_string() ? it->get<std::string>() : std::string();
}

nlohmann::json toJson(const db::Value& v) {
  if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  return nullptr;
}
}  // namespace

Status storeForumMessage(db::Database& db, const nlohmann::json& message) {
  return db::insertForumMessage(db, {textField(message, "date"), textField(message, "time"),
                                     textField(message, "user_id"), textField(message, "user_name"),
                                     textField(message, "content")});
}

Result<nlohmann::json> lastForumRows(db::Database& db, int limit) {
  auto rows = db::lastForumRows(db, limit);
  if (!rows) return rows.error();
  nlohmann::json out = nlohmann::json::array();
  // Walked backwards to reach oldest-first order: rows read as 9, 8, 7 go out as 7, 8, 9.
  for (auto it = rows->rows.rbegin(); it != rows->rows.rend(); ++it) {
    nlohmann::json row = nlohmann::json::object();
    for (std::size_t c = 0; c < rows->columns.size(); ++c) row[rows->columns[c]] = toJson(it->cols[c]);
    out.push_back(nlohmann::json{{"data", std::move(row)}});
  }
  return out;
}

namespace {
bool isForum(const nlohmann::json& msg) {
  auto ch = msg.find("channel");
  return ch != msg.end() && ch->is_string() && ch->get_ref<const std::string&>() == "forum";
}
}  // namespace

void registerForum(Hub& hub, db::DB mainDB) {
  auto handler = [mainDB](Hub& hub, const Hub::Client& from, const nlohmann::json& args) {
    if (args.empty() || !args[0].is_object() || !isForum(args[0])) return;
    // The sender is who the connection's token says, whatever the message claims.
    nlohmann::json msg = args[0];
    msg["user_id"] = from.viewer.user;
    msg["user_name"] = from.viewer.name;
    // A failed insert is only logged; the message is still broadcast.
    if (mainDB) {
      if (auto s = storeForumMessage(*mainDB, msg); !s) logger::error("[WS] forum insert failed", {{"err", s.message()}});
    }
    hub.SendMessage(std::move(msg));
  };
  // Only the database insert may wait; anything else is dropped at once.
  auto blocks = [mainDB](const nlohmann::json& args) {
    // Mirrors the handler's own guard, so change both together: answering false for a message that
    // gets stored would run the insert on the receiving I/O thread.
    return mainDB && !args.empty() && args[0].is_object() && isForum(args[0]);
  };
  hub.on("new_message", handler, blocks);
}

}  // namespace bv::realtime
