#pragma once
// Socket.IO v5 on top of the Engine.IO server: the default namespace only,
// JSON events, sends to every connected socket (or to those whose user a
// filter admits), and the list of connected socket ids in connection order.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"
#include "db/database.hpp"
#include "http/router.hpp"
#include "realtime/engine.hpp"

namespace bv::realtime {

// The user behind a connection, known from its access token.
struct Viewer {
  std::string user;  // the token's user name
  std::string name;  // display name; the user name when the account has none
};

// Maps the CONNECT packet's payload ({"token": ...}) to its user; the error's
// text goes back to the client in CONNECT_ERROR.
using Authenticate = std::function<Result<Viewer>(const nlohmann::json& auth)>;

struct HubOptions {
  EngineOptions engine;
  // An Engine.IO session that joins no namespace in this time is closed.
  std::chrono::milliseconds connectTimeout{45000};
  // Client events waiting for the handler thread; more are dropped.
  std::size_t maxQueuedEvents = 10000;
  // Without it every connection is refused.
  Authenticate authenticate;
};

class Hub : public std::enable_shared_from_this<Hub> {
 public:
  struct Client {
    std::string id;  // Socket.IO socket id
    Viewer viewer;
  };
  // args holds the event's arguments (the array after the event name).
  using EventHandler = std::function<void(Hub& hub, const Client& from, const nlohmann::json& args)>;
  using BlocksPredicate = std::function<bool(const nlohmann::json& args)>;

  // A channel with the forum's "new_message" handler. Forum rows go to
  // mainDB; with a null handle they are only broadcast.
  static std::shared_ptr<Hub> create(db::DB mainDB, HubOptions opts = {});
  ~Hub();
  Hub(const Hub&) = delete;

  // Broadcasts on the message's `channel` (or "message") with the argument
  // {"data": message}; adds user_id "system" when the key is absent. The
  // message is encoded once and the same bytes are queued to every client.
  // Never waits for a client.
  void SendMessage(nlohmann::json message);
  // The same, only to connections whose user mayReceive admits. It is asked
  // once per user, not per connection.
  void SendMessageIf(nlohmann::json message, const std::function<bool(const Viewer&)>& mayReceive);
  // Each user's connections get messageFor(user) (nothing for nullopt); it is
  // called once per user and encoded once for all that user's connections.
  void SendMessageFor(const std::function<std::optional<nlohmann::json>(const Viewer&)>& messageFor);
  // Copy of the connected socket ids, in connection order.
  std::vector<std::string> ConnectedClients() const;
  // Handlers run on the hub's own thread, one event at a time in arrival
  // order. With `blocks` given, an event it calls non-blocking runs at once on
  // the receiving I/O thread when nothing is queued before it (so a socket's
  // events keep their order), saving a thread hop on the way to a broadcast.
  void on(const std::string& event, EventHandler handler, BlocksPredicate blocks = nullptr);

  // Handlers for Router::mountAsync.
  http::AsyncHandler httpHandler();
  http::WebSocketAcceptor webSocketAcceptor();

  // Closes every connection (WebSocket Close "going away"), then ends the
  // hub's threads. Idempotent; sends afterwards do nothing.
  void stop();

  std::size_t sessionCount() const { return engine_->sessionCount(); }
  // Bytes of encoded messages some client queue still holds.
  std::size_t heldBytes() const { return engine_->heldBytes(); }

 private:
  explicit Hub(HubOptions opts);
  void start();
  void onOpen(const SessionPtr& s);
  void onMessage(const SessionPtr& s, std::string_view text);
  void onConnect(const SessionPtr& s, const std::optional<nlohmann::json>& auth);
  void onClose(const SessionPtr& s, std::string_view reason);
  void onTick(Clock::time_point now);
  void dispatch(const Client& from, const nlohmann::json& data);
  Frame encode(nlohmann::json message) const;
  void workerLoop();

  HubOptions opts_;
  std::shared_ptr<Engine> engine_;

  struct Socket {
    std::string id;
    SessionPtr session;
    std::shared_ptr<const Viewer> viewer;
  };
  mutable std::mutex mu_;
  bool stopped_ = false;
  std::vector<Socket> sockets_;  // connection order
  // Rebuilt on every join and leave, so a send copies one pointer, not the list.
  std::shared_ptr<const std::vector<SessionPtr>> members_ = std::make_shared<std::vector<SessionPtr>>();
  std::unordered_map<const Session*, Client> clientOf_;
  std::unordered_map<const Session*, std::pair<SessionPtr, Clock::time_point>> waiting_;  // not yet connected
  void rebuildMembersLocked();
  // Connections grouped by user (a user's first connection sets the order).
  std::vector<std::pair<std::shared_ptr<const Viewer>, std::vector<SessionPtr>>> byUser() const;

  struct Registration {
    EventHandler handler;
    BlocksPredicate blocks;
  };
  std::mutex handlersMu_;
  std::map<std::string, Registration, std::less<>> handlers_;

  std::mutex workMu_;
  std::condition_variable workCv_;
  std::deque<std::function<void()>> work_;
  std::size_t busy_ = 0;  // queued or running on the worker
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace bv::realtime
