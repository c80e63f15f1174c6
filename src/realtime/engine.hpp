#pragma once
// Engine.IO v4 server: HTTP long-polling and WebSocket transports, the
// upgrade from one to the other, and the server-driven heartbeat. It knows
// nothing of Socket.IO; its user gets whole text messages through callbacks.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "http/http.hpp"

namespace bv::realtime {

using Clock = std::chrono::steady_clock;

struct EngineOptions {
  std::chrono::milliseconds pingInterval{25000};
  std::chrono::milliseconds pingTimeout{20000};
  std::chrono::milliseconds upgradeTimeout{10000};
  std::size_t maxPayload = 1000000;  // bytes of one POST body or WebSocket frame
  // Packets waiting for the next poll, and their bytes; a client beyond
  // either is dropped (one packet alone always fits).
  std::size_t maxBuffered = 1024;
  std::size_t maxBufferedBytes = 1u << 20;
  // Bytes of all frames made by frame() that some queue still holds. Beyond
  // it a client that is behind (anything still queued) is dropped instead of
  // getting one more.
  std::size_t maxTotalBytes = 64u << 20;
};

// An encoded Engine.IO packet that many sessions may hold at once.
using Frame = http::SharedText;

class Session;
using SessionPtr = std::shared_ptr<Session>;

// Called on I/O threads and the heartbeat thread, never with an engine lock held.
struct EngineCallbacks {
  std::function<void(const SessionPtr&)> onOpen;
  std::function<void(const SessionPtr&, std::string_view text)> onMessage;
  std::function<void(const SessionPtr&, std::string_view reason)> onClose;
  std::function<void(Clock::time_point now)> onTick;  // once per heartbeat round
};

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  static std::shared_ptr<Engine> create(EngineOptions opts, EngineCallbacks cb);
  ~Engine();
  Engine(const Engine&) = delete;

  // The mount's handlers. Both hold the engine weakly.
  void handleHttp(http::Request& req, http::Respond respond);
  // A bad EIO, transport or sid is refused with the 400 polling gives.
  std::variant<http::WebSocketCallbacks, http::Response> acceptWebSocket(const http::Request& req,
                                                                          std::shared_ptr<http::WebSocketConn> conn);

  // A frame whose bytes count against maxTotalBytes while it is held.
  Frame frame(std::string packet) const;
  // Queues an encoded Engine.IO packet ("4..." for a message). Never blocks
  // on the client: a session over its bound is closed and false returned.
  bool send(const SessionPtr& s, Frame packet);
  bool send(const SessionPtr& s, std::string packet) { return send(s, frame(std::move(packet))); }
  // Queues `first` and makes the session a member: from then on broadcasts
  // reach it, always after `first`.
  bool join(const SessionPtr& s, Frame first);
  // The frame to every member among `targets`; one shared copy for all.
  void broadcast(const std::vector<SessionPtr>& targets, const Frame& packet);
  void close(const SessionPtr& s, std::string_view reason);
  // Closes every session (WebSocket Close "going away") and ends the
  // heartbeat thread; for shutdown. Idempotent.
  void stop();
  std::size_t heldBytes() const { return held_->load(); }

  std::size_t sessionCount() const;
  const EngineOptions& options() const { return opts_; }

 private:
  Engine(EngineOptions opts, EngineCallbacks cb);
  struct Pending;
  void startTimer();
  void tick(Clock::time_point now);
  SessionPtr find(const std::string& sid) const;
  SessionPtr open(std::shared_ptr<http::WebSocketConn> ws);
  std::string openPacket(const Session& s) const;
  void onPoll(const SessionPtr& s, http::Respond respond);
  void onData(const SessionPtr& s, http::Request& req, http::Respond respond);
  void onWsText(const SessionPtr& s, const std::shared_ptr<http::WebSocketConn>& conn, std::string_view text);
  void onWsClose(const SessionPtr& s, const std::shared_ptr<http::WebSocketConn>& conn);
  void handlePacket(const SessionPtr& s, int type, std::string_view data, bool binary);
  void closeSession(const SessionPtr& s, std::string_view reason, bool byClient);
  bool queueLocked(Session& s, Frame packet, Pending& out);
  void finish(const SessionPtr& s, Pending& p);

  EngineOptions opts_;
  std::shared_ptr<std::atomic<std::size_t>> held_ = std::make_shared<std::atomic<std::size_t>>(0);
  EngineCallbacks cb_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, SessionPtr> sessions_;

  struct TimerCtl;
  std::shared_ptr<TimerCtl> timerCtl_;
  // Ends the heartbeat thread; both the stop and the destructor need it.
  void stopTimer();
  std::thread timer_;
};

class Session {
 public:
  const std::string& id() const { return sid_; }

 private:
  friend class Engine;
  std::string sid_;
  std::mutex mu_;
  bool open_ = true;
  bool member_ = false;     // broadcasts reach it
  bool websocket_ = false;  // the current transport
  // polling
  std::vector<Frame> buffer_;
  std::size_t bufferBytes_ = 0;
  http::Respond poll_;
  bool releasePoll_ = false;  // answer the next poll at once (an upgrade is under way)
  // websocket
  std::shared_ptr<http::WebSocketConn> ws_;
  std::shared_ptr<http::WebSocketConn> probe_;
  Clock::time_point probeSince_;
  // heartbeat
  Clock::time_point nextPing_;
  Clock::time_point pongDeadline_;
  bool awaitingPong_ = false;
};

// 20 URL-safe characters from 15 random bytes.
std::string newId();

}  // namespace bv::realtime
