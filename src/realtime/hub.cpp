/*
 * Connects Engine.IO sessions to Socket.IO clients, event handlers and broadcasts. A session waits
 * in waiting_ until its CONNECT is authenticated, then moves to sockets_ and clientOf_, from which
 * members_ is rebuilt. Client events go through dispatch, either to the worker thread or straight
 * to the handler, and sends take a snapshot of the sessions and pass encoded frames to the engine.
 * mu_ guards the connection state, handlersMu_ the handlers and workMu_ the queue; handlers run
 * with none of them held. The object must be owned by a shared_ptr before start is called.
 */
#include "realtime/hub.hpp"

#include <algorithm>

#include "core/json.hpp"
#include "core/logger.hpp"
#include "realtime/forum.hpp"
#include "realtime/packets.hpp"

namespace bv::realtime {

namespace {
// Puts a Socket.IO packet inside an Engine.IO message. A refusal on the default namespace becomes
// 44{"message":"Token is missing!"}: the first 4 is the Engine.IO message type, the second
// Socket.IO's ConnectError.
std::string message(const SioPacket& p) { return encodeEioPacket(EioType::Message, encodeSioPacket(p)); }

SioPacket connectError(const std::string& nsp, const std::string& text) {
  SioPacket e;
  e.type = SioType::ConnectError;
  e.nsp = nsp;
  e.data = nlohmann::json{{"message", text}};
  return e;
}
}  // namespace

// start is kept out of the constructor because weak_from_this yields an empty pointer until a
// shared_ptr owns the object.
std::shared_ptr<Hub> Hub::create(db::DB mainDB, HubOptions opts) {
  std::shared_ptr<Hub> h(new Hub(std::move(opts)));
  h->start();
  registerForum(*h, std::move(mainDB));
  return h;
}

Hub::Hub(HubOptions opts) : opts_(std::move(opts)) {}

void Hub::start() {
  // The hub owns the engine, so callbacks holding a shared_ptr back to it would form a cycle and
  // neither would be freed. Each callback locks the weak pointer, which also keeps the hub alive
  // for the length of the call.
  std::weak_ptr<Hub> weak = weak_from_this();
  EngineCallbacks cb;
  cb.onOpen = [weak](const SessionPtr& s) {
    if (auto h = weak.lock()) h->onOpen(s);
  };
  cb.onMessage = [weak](const SessionPtr& s, std::string_view text) {
    if (auto h = weak.lock()) h->onMessage(s, text);
  };
  cb.onClose = [weak](const SessionPtr& s, std::string_view reason) {
    if (auto h = weak.lock()) h->onClose(s, reason);
  };
  cb.onTick = [weak](Clock::time_point now) {
    if (auto h = weak.lock()) h->onTick(now);
  };
  engine_ = Engine::create(opts_.engine, std::move(cb));
  worker_ = std::thread([this] { workerLoop(); });
}

Hub::~Hub() { stop(); }

void Hub::stop() {
  {
    std::lock_guard lk(mu_);
    if (stopped_) return;
    // Set before the engine stops, so onOpen and onConnect admit nobody during the shutdown, and a
    // second call returns early. mu_ is released before engine_->stop(), since onClose needs it.
    stopped_ = true;
  }
  engine_->stop();
  {
    std::lock_guard lk(workMu_);
    // Changed under workMu_ so the worker cannot miss the wake-up between testing its condition
    // and going to sleep.
    stopping_ = true;
  }
  workCv_.notify_all();
  if (worker_.joinable()) {
    // A handler that drops the last reference runs this on the worker itself.
    if (worker_.get_id() == std::this_thread::get_id())
      worker_.detach();
    else
      worker_.join();
  }
}

http::AsyncHandler Hub::httpHandler() {
  // The returned handler shares the engine, not the hub, so it stays callable after the hub is
  // gone.
  std::shared_ptr<Engine> e = engine_;
  return [e](http::Request& req, http::Respond respond) { e->handleHttp(req, std::move(respond)); };
}

http::WebSocketAcceptor Hub::webSocketAcceptor() {
  std::shared_ptr<Engine> e = engine_;
  return [e](const http::Request& req, std::shared_ptr<http::WebSocketConn> conn) {
    return e->acceptWebSocket(req, std::move(conn));
  };
}

void Hub::on(const std::string& event, EventHandler handler, BlocksPredicate blocks) {
  std::lock_guard lk(handlersMu_);
  // Registering the same event again replaces the earlier handler.
  handlers_[event] = {std::move(handler), std::move(blocks)};
}

void Hub::onOpen(const SessionPtr& s) {
  std::lock_guard lk(mu_);
  if (stopped_) return;
  // The map is keyed by raw pointer; the SessionPtr stored beside it keeps that address from being
  // reused while the entry exists. The time starts the connect time-out that onTick checks.
  waiting_[s.get()] = {s, Clock::now()};
}

void Hub::onMessage(const SessionPtr& s, std::string_view text) {
  auto p = decodeSioPacket(text);
  if (!p) {
    // Only this client goes; everyone else carries on.
    logger::debug("[WS] malformed packet", {{"sid", s->id()}, {"err", p.message()}});
    engine_->close(s, "parse error");
    return;
  }
  switch (p->type) {
    case SioType::Connect:
      if (p->nsp != "/") {
        // The error names the namespace asked for, and the session stays open, so the client can
        // still connect to "/".
        engine_->send(s, message(connectError(p->nsp, "Invalid namespace")));
        return;
      }
      onConnect(s, p->data);
      return;
    case SioType::Disconnect:
      // The only namespace is left, so the connection has no further use.
      if (p->nsp == "/") engine_->close(s, "client namespace disconnect");
      return;
    case SioType::Event: {
      if (p->nsp != "/" || !p->data) return;
      Client from;
      {
        // The client is copied so that dispatch runs without mu_. A handler run on this thread may
        // call SendMessage, which locks mu_ and would deadlock otherwise. Events from a session
        // that has not connected are dropped.
        std::lock_guard lk(mu_);
        auto it = clientOf_.find(s.get());
        if (it == clientOf_.end()) return;
        from = it->second;
      }
      dispatch(from, *p->data);
      return;
    }
    case SioType::BinaryEvent:
    case SioType::BinaryAck:
      logger::debug("[WS] binary attachments are not supported; packet dropped", {{"sid", s->id()}});
      return;
    case SioType::Ack:
    case SioType::ConnectError: return;
  }
}

void Hub::onConnect(const SessionPtr& s, const std::optional<nlohmann::json>& auth) {
  SioPacket ok;
  ok.type = SioType::Connect;
  {
    std::lock_guard lk(mu_);
    if (auto it = clientOf_.find(s.get()); it != clientOf_.end()) {
      // A repeated CONNECT gets the same id again, without a second authentication or a second
      // entry.
      ok.data = nlohmann::json{{"sid", it->second.id}};
    } else if (!waiting_.count(s.get())) {
      return;  // already closed
    }
  }
  if (ok.data) {
    engine_->send(s, message(ok));
    return;
  }
  // Runs without mu_, so a slow token check does not hold up sends or other connections. The state
  // can change meanwhile and is tested again below.
  Result<Viewer> viewer = opts_.authenticate ? opts_.authenticate(auth.value_or(nullptr))
                                             : Result<Viewer>(err("Token is missing!"));
  if (!viewer) {
    // The session stays, as a client may try again with a fresh token; the
    // connect time-out still applies to it.
    logger::debug("[WS] connection refused", {{"sid", s->id()}, {"err", viewer.message()}});
    engine_->send(s, message(connectError("/", viewer.message())));
    return;
  }
  Client client{newId(), *viewer};
  ok.data = nlohmann::json{{"sid", client.id}};
  {
    std::lock_guard lk(mu_);
    // Erasing from waiting_ is the claim: erase returns 0 when onClose or another CONNECT for this
    // session got there first, so a session enters sockets_ at most once.
    if (stopped_ || !waiting_.erase(s.get())) return;  // closed meanwhile
    sockets_.push_back({client.id, s, std::make_shared<const Viewer>(client.viewer)});
    clientOf_.emplace(s.get(), client);
    rebuildMembersLocked();
  }
  // Known before it is answered, so the client's first event finds it; its
  // first frame is the answer, and every broadcast from then on follows it.
  engine_->join(s, engine_->frame(message(ok)));
  logger::debug("[WS] connected", {{"id", client.id}, {"user", client.viewer.user}});
}

// The caller holds mu_. A new vector replaces the old one instead of changing it, because a
// SendMessage in progress may still be reading the old list.
void Hub::rebuildMembersLocked() {
  auto m = std::make_shared<std::vector<SessionPtr>>();
  m->reserve(sockets_.size());
  for (auto& k : sockets_) m->push_back(k.session);
  members_ = std::move(m);
}

void Hub::onClose(const SessionPtr& s, std::string_view reason) {
  std::lock_guard lk(mu_);
  waiting_.erase(s.get());
  auto it = clientOf_.find(s.get());
  if (it == clientOf_.end()) return;
  // Moved out before the entry is erased, as the id is still needed to find the socket and for the
  // log.
  std::string id = std::move(it->second.id);
  clientOf_.erase(it);
  auto pos = std::find_if(sockets_.begin(), sockets_.end(), [&](const Socket& k) { return k.id == id; });
  if (pos != sockets_.end()) sockets_.erase(pos);
  rebuildMembersLocked();
  logger::debug("[WS] disconnected", {{"id", id}, {"reason", reason}});
}

void Hub::onTick(Clock::time_point now) {
  // Late sessions are gathered under the lock and closed after it is released, because onClose
  // takes mu_ too.
  std::vector<SessionPtr> late;
  {
    std::lock_guard lk(mu_);
    for (auto& [k, v] : waiting_)
      if (now - v.second >= opts_.connectTimeout) late.push_back(v.first);
  }
  for (auto& s : late) engine_->close(s, "connect timeout");
}

void Hub::dispatch(const Client& from, const nlohmann::json& data) {
  // data is a non-empty array here, as decodeSioPacket refuses other event payloads. The name may
  // be a number, which is turned into text for the lookup.
  std::string event = data[0].is_string() ? data[0].get<std::string>() : bv::jsonio::plainText(data[0]);
  Registration reg;
  {
    std::lock_guard lk(handlersMu_);
    auto it = handlers_.find(event);
    if (it == handlers_.end()) return;
    // Copied so the handler runs without handlersMu_ and may itself call on().
    reg = it->second;
  }
  nlohmann::json args = nlohmann::json::array();
  for (std::size_t i = 1; i < data.size(); ++i) args.push_back(data[i]);
  // Without a predicate this is false, so the event goes to the worker.
  bool mayRunHere = reg.blocks && !reg.blocks(args);
  {
    std::lock_guard lk(workMu_);
    if (stopping_) return;
    // busy_ also counts the task now running, which has already left work_. Testing work_.empty()
    // instead would let an event overtake one still being handled.
    if (!mayRunHere || busy_ > 0) {
      if (work_.size() >= opts_.maxQueuedEvents) {
        logger::warn("[WS] event queue full; event dropped", {{"event", event}, {"id", from.id}});
        return;
      }
      ++busy_;
      // The task owns copies of the client and the arguments, since the caller's packet is gone by
      // the time it runs.
      work_.push_back([this, h = std::move(reg.handler), from, args = std::move(args)] { h(*this, from, args); });
      workCv_.notify_one();
      return;
    }
  }
  try {
    reg.handler(*this, from, args);
  } catch (const std::exception& e) {
    logger::error("[WS] event handler failed", {{"err", e.what()}});
  }
}

void Hub::workerLoop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lk(workMu_);
      workCv_.wait(lk, [&] { return stopping_ || !work_.empty(); });
      // Tested before the queue is read, so events still queued at shutdown are discarded.
      if (stopping_) return;
      task = std::move(work_.front());
      work_.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      logger::error("[WS] event handler failed", {{"err", e.what()}});
    }
    std::lock_guard lk(workMu_);
    // Lowered only after the task has ended, even by an exception caught above; until then new
    // events queue behind it.
    --busy_;
  }
}

// The channel becomes the event name: {"channel":"forum"} is sent as event "forum" with the
// message under "data" and user_id "system" added. A channel that is missing, empty or not text
// falls back to "message".
Frame Hub::encode(nlohmann::json message) const {
  std::string event = "message";
  if (message.is_object()) {
    auto ch = message.find("channel");
    if (ch != message.end() && ch->is_string() && !ch->get_ref<const std::string&>().empty())
      event = ch->get<std::string>();
    if (!message.contains("user_id")) message["user_id"] = "system";
  }
  nlohmann::json envelope = nlohmann::json::object();
  envelope["data"] = std::move(message);
  return engine_->frame(encodeEioPacket(EioType::Message, encodeSioEvent(event, envelope)));
}

void Hub::SendMessage(nlohmann::json message) {
  std::shared_ptr<const std::vector<SessionPtr>> targets;
  {
    std::lock_guard lk(mu_);
    targets = members_;
  }
  // Returns before encoding, so a send with nobody connected costs no serialization.
  if (targets->empty()) return;
  engine_->broadcast(*targets, encode(std::move(message)));
}

void Hub::SendMessageIf(nlohmann::json message, const std::function<bool(const Viewer&)>& mayReceive) {
  std::vector<SessionPtr> targets;
  // byUser returns a copy, so the filter runs without mu_ and may call back into the hub.
  for (auto& [viewer, sessions] : byUser())
    if (mayReceive(*viewer)) targets.insert(targets.end(), sessions.begin(), sessions.end());
  if (!targets.empty()) engine_->broadcast(targets, encode(std::move(message)));
}

void Hub::SendMessageFor(const std::function<std::optional<nlohmann::json>(const Viewer&)>& messageFor) {
  for (auto& [viewer, sessions] : byUser())
    if (auto m = messageFor(*viewer)) engine_->broadcast(sessions, encode(std::move(*m)));
}

std::vector<std::pair<std::shared_ptr<const Viewer>, std::vector<SessionPtr>>> Hub::byUser() const {
  std::vector<std::pair<std::shared_ptr<const Viewer>, std::vector<SessionPtr>>> out;
  std::lock_guard lk(mu_);
  // Maps a user to its position in out. Sockets of users A, B, A give A with the first and third
  // sessions, then B with the second. The string_view keys point into Viewers that sockets_ keeps
  // alive while mu_ is held.
  std::unordered_map<std::string_view, std::size_t> index;
  for (auto& k : sockets_) {
    auto [it, fresh] = index.emplace(k.viewer->user, out.size());
    if (fresh) out.push_back({k.viewer, {}});
    out[it->second].second.push_back(k.session);
  }
  return out;
}

std::vector<std::string> Hub::ConnectedClients() const {
  std::lock_guard lk(mu_);
  std::vector<std::string> ids;
  ids.reserve(sockets_.size());
  for (auto& k : sockets_) ids.push_back(k.id);
  return ids;
}

}  // namespace bv::realtime
