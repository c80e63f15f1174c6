#pragma once
// Socket.IO v5 on top of the Engine.IO server: the default namespace only,
// JSON events, broadcast to every connected socket, and the list of
// connected socket ids in connection order.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "db/database.hpp"
#include "http/router.hpp"
#include "realtime/engine.hpp"

namespace bv::realtime {

struct HubOptions {
  EngineOptions engine;
  // An Engine.IO session that joins no namespace in this time is closed.
  std::chrono::milliseconds connectTimeout{45000};
  // Client events waiting for the handler thread; more are dropped.
  std::size_t maxQueuedEvents = 10000;
};

class Hub : public std::enable_shared_from_this<Hub> {
 public:
  // args holds the event's arguments (the array after the event name).
  using EventHandler = std::function<void(Hub& hub, const std::string& socketId, const nlohmann::json& args)>;
  using BlocksPredicate = std::function<bool(const nlohmann::json& args)>;

  // A channel with the forum's "new_message" handler. Forum rows go to
  // mainDB; with a null handle they are only broadcast.
  static std::shared_ptr<Hub> create(db::DB mainDB, HubOptions opts = {});
  ~Hub();
  Hub(const Hub&) = delete;

  // Broadcasts on the message's `channel` (or "message") with the argument
  // {"data": message}; adds user_id "system" when the key is absent.
  // Never waits for a client.
  void SendMessage(nlohmann::json message);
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

  std::size_t sessionCount() const { return engine_->sessionCount(); }

 private:
  explicit Hub(HubOptions opts);
  void start();
  void onOpen(const SessionPtr& s);
  void onMessage(const SessionPtr& s, std::string_view text);
  void onClose(const SessionPtr& s, std::string_view reason);
  void onTick(Clock::time_point now);
  void dispatch(const std::string& socketId, const nlohmann::json& data);
  void broadcast(const std::string& packet);
  void workerLoop();

  HubOptions opts_;
  std::shared_ptr<Engine> engine_;

  struct Socket {
    std::string id;
    SessionPtr session;
  };
  mutable std::mutex mu_;
  std::vector<Socket> sockets_;  // connection order
  std::unordered_map<const Session*, std::string> socketOf_;
  std::unordered_map<const Session*, std::pair<SessionPtr, Clock::time_point>> waiting_;  // not yet connected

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

// The process-wide channel. Init creates it (once, at start-up) and keeps it;
// the free functions are for code that has no Hub at hand and do nothing
// before Init.
std::shared_ptr<Hub> Init(db::DB mainDB);
std::shared_ptr<Hub> current();
void SendMessage(nlohmann::json message);
std::vector<std::string> ConnectedClients();

}  // namespace bv::realtime
