/*
 * Runs Engine.IO sessions over HTTP polling and WebSocket, from handshake through upgrade and
 * heartbeat to close. Outgoing packets pass through queueLocked, which either sends them on the
 * socket or buffers them for the next poll, and incoming ones end up in handlePacket. The engine
 * lock guards the session table and each session has its own lock; no method here takes one while
 * holding the other. Work that answers a poll or closes a session because of queueing is collected
 * in a Pending under the session lock and carried out by finish after its release. closeSession is
 * the common way out and reports each closed session once.
 */
#include "realtime/engine.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/logger.hpp"
#include "realtime/packets.hpp"

namespace bv::realtime {

namespace {

http::Response errorResponse(int code, const char* message) {
  nlohmann::ordered_json j;
  j["code"] = code;
  j["message"] = message;
  return http::Response(400, bv::jsonio::marshal(j), "application/json");
}

http::Response payloadResponse(const std::vector<Frame>& packets) {
  std::size_t n = 0;
  // Counts one separator per packet although the last has none, so the reservation is one byte too
  // large at most and the appends below need no reallocation.
  for (auto& p : packets) n += p->size() + 1;
  std::string body;
  body.reserve(n);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    if (i) body += kRecordSeparator;
    body += *packets[i];
  }
  return http::Response(200, std::move(body), "text/plain; charset=UTF-8");
}

// These frames are not made by frame(), so they do not count against maxTotalBytes. One string
// serves all sessions.
Frame constant(char type) { return std::make_shared<const std::string>(1, type); }
const Frame kNoop = constant(char(EioType::Noop));
const Frame kClose = constant(char(EioType::Close));
const Frame kPing = constant(char(EioType::Ping));

// Matches the literal reason texts passed to closeSession, so a reworded reason must be changed
// here too. Others, such as "ping timeout" and "transport close", give Normal.
http::CloseCode closeCodeFor(std::string_view reason) {
  if (reason == "parse error") return http::CloseCode::ProtocolError;
  if (reason == "transport error") return http::CloseCode::PolicyViolation;
  if (reason == "server shutting down") return http::CloseCode::GoingAway;
  return http::CloseCode::Normal;
}

}  // namespace

std::string newId() {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  unsigned char b[15];
  if (RAND_bytes(b, sizeof b) != 1) {
    std::random_device rd;
    for (auto& x : b) x = static_cast<unsigned char>(rd());
  }
  std::string out;
  out.reserve(20);
  // Three bytes make 24 bits, which split into four 6-bit indexes with nothing left over, so 15
  // bytes give 20 characters without padding. Bytes 0, 0, 1 give v = 1 and the text AAAB.
  for (size_t i = 0; i < sizeof b; i += 3) {
    std::uint32_t v = (std::uint32_t(b[i]) << 16) | (std::uint32_t(b[i + 1]) << 8) | b[i + 2];
    for (int k = 18; k >= 0; k -= 6) out += a[(v >> k) & 63];
  }
  return out;
}

// What to do once the session lock is released.
struct Engine::Pending {
  http::Respond respond;  // a poll to answer with `packets`
  std::vector<Frame> packets;
  bool close = false;
  // Set only from string literals, so the pointer stays valid after the lock is released.
  const char* reason = "";
};

// Shared by the engine and the heartbeat thread, so a detached thread can still lock the mutex and
// read the flag after the engine is gone.
struct Engine::TimerCtl {
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
};

std::shared_ptr<Engine> Engine::create(EngineOptions opts, EngineCallbacks cb) {
  std::shared_ptr<Engine> e(new Engine(std::move(opts), std::move(cb)));
  // The timer needs weak_from_this, which yields nothing until a shared_ptr owns the engine, so it
  // cannot be started in the constructor.
  e->startTimer();
  return e;
}

Engine::Engine(EngineOptions opts, EngineCallbacks cb)
    : opts_(std::move(opts)), cb_(std::move(cb)), timerCtl_(std::make_shared<TimerCtl>()) {}

void Engine::stopTimer() {
  {
    std::lock_guard lk(timerCtl_->mu);
    timerCtl_->stop = true;
  }
  timerCtl_->cv.notify_all();
  // A second call finds the thread no longer joinable and does nothing, which lets the destructor
  // run this again after stop.
  if (timer_.joinable()) {
    // The heartbeat thread may hold the last reference for a moment.
    if (timer_.get_id() == std::this_thread::get_id())
      timer_.detach();
    else
      timer_.join();
  }
}

// Sessions still open here are released without an onClose callback. Their polls are answered so
// that no request is left hanging.
Engine::~Engine() {
  stopTimer();
  std::unordered_map<std::string, SessionPtr> left;
  {
    std::lock_guard lk(mu_);
    left.swap(sessions_);
  }
  for (auto& [id, s] : left) {
    http::Respond poll;
    std::shared_ptr<http::WebSocketConn> ws, probe;
    {
      std::lock_guard lk(s->mu_);
      s->open_ = false;
      poll = std::exchange(s->poll_, nullptr);
      ws = std::move(s->ws_);
      probe = std::move(s->probe_);
    }
    if (poll) poll(payloadResponse({kClose}));
    if (ws) ws->close(http::CloseCode::GoingAway);
    if (probe) probe->close(http::CloseCode::GoingAway);
  }
}

void Engine::stop() {
  std::vector<SessionPtr> all;
  {
    std::lock_guard lk(mu_);
    // A copy is needed because closeSession takes mu_ itself and erases from the map being walked.
    for (auto& [id, s] : sessions_) all.push_back(s);
  }
  for (auto& s : all) closeSession(s, "server shutting down", false);
  stopTimer();
}

Frame Engine::frame(std::string packet) const {
  auto n = packet.size();
  // Bytes are counted once per frame, however many queues share it: a 1000-byte frame broadcast to
  // 50 clients adds 1000. The deleter subtracts them when the last holder lets go, and its own
  // reference to the counter lets a frame outlive the engine.
  held_->fetch_add(n);
  return Frame(new std::string(std::move(packet)), [held = held_, n](const std::string* p) {
    held->fetch_sub(n);
    delete p;
  });
}

void Engine::startTimer() {
  auto shortest = std::min({opts_.pingInterval, opts_.pingTimeout, opts_.upgradeTimeout});
  // A quarter of the shortest timeout, kept between 5 and 250 ms. The defaults give 10000 / 4 =
  // 2500, cut to 250; a 100 ms upgrade timeout would give 25. Deadlines are noticed only on a
  // tick, so they may run over by about one period.
  auto period = std::clamp<std::chrono::milliseconds>(shortest / 4, std::chrono::milliseconds(5),
                                                      std::chrono::milliseconds(250));
  std::weak_ptr<Engine> weak = weak_from_this();
  auto ctl = timerCtl_;
  timer_ = std::thread([weak, ctl, period] {
    for (;;) {
      {
        std::unique_lock lk(ctl->mu);
        // True means stop was requested; a plain timeout gives false and goes on to the tick.
        if (ctl->cv.wait_for(lk, period, [&] { return ctl->stop; })) return;
      }
      // The thread owns the engine only for the length of one tick, so the timer does not keep an
      // abandoned engine alive.
      auto self = weak.lock();
      if (!self) return;
      self->tick(Clock::now());
      self.reset();  // may run ~Engine here, which then detaches this thread
      std::lock_guard lk(ctl->mu);
      if (ctl->stop) return;
    }
  });
}

void Engine::tick(Clock::time_point now) {
  std::vector<SessionPtr> all;
  {
    std::lock_guard lk(mu_);
    all.reserve(sessions_.size());
    for (auto& [id, s] : sessions_) all.push_back(s);
  }
  // Works on a snapshot, so a session may have closed since it was taken; the open_ test skips it.
  for (auto& s : all) {
    Pending p;
    std::shared_ptr<http::WebSocketConn> staleProbe;
    {
      std::lock_guard lk(s->mu_);
      if (!s->open_) continue;
      // With the defaults a ping goes out 25 seconds after the handshake or the last pong, and a
      // client that stays silent is closed 20 seconds later. While a pong is awaited no second
      // ping is sent.
      if (s->awaitingPong_ && now >= s->pongDeadline_) {
        p.close = true;
        p.reason = "ping timeout";
      } else if (!s->awaitingPong_ && now >= s->nextPing_) {
        s->awaitingPong_ = true;
        s->pongDeadline_ = now + opts_.pingTimeout;
        queueLocked(*s, kPing, p);
      }
      // Only the unfinished upgrade is given up; the session carries on with polling. The socket
      // is closed after the lock is released because onWsClose takes the same lock.
      if (s->probe_ && now - s->probeSince_ >= opts_.upgradeTimeout) staleProbe = std::move(s->probe_);
    }
    if (staleProbe) staleProbe->close(http::CloseCode::Normal);
    finish(s, p);
  }
  if (cb_.onTick) cb_.onTick(now);
}

SessionPtr Engine::find(const std::string& sid) const {
  std::lock_guard lk(mu_);
  auto it = sessions_.find(sid);
  return it == sessions_.end() ? nullptr : it->second;
}

std::size_t Engine::sessionCount() const {
  std::lock_guard lk(mu_);
  return sessions_.size();
}

SessionPtr Engine::open(std::shared_ptr<http::WebSocketConn> ws) {
  auto s = std::make_shared<Session>();
  s->nextPing_ = Clock::now() + opts_.pingInterval;
  if (ws) {
    s->websocket_ = true;
    s->ws_ = std::move(ws);
  }
  std::lock_guard lk(mu_);
  // Uniqueness check and insertion happen under one hold of mu_, so two handshakes cannot settle
  // on the same id. The session is not visible to others before emplace, so its own lock is not
  // needed.
  do s->sid_ = newId();
  while (sessions_.count(s->sid_));
  sessions_.emplace(s->sid_, s);
  return s;
}

std::string Engine::openPacket(const Session& s) const {
  nlohmann::ordered_json j;
  j["sid"] = s.sid_;
  // A session that began on WebSocket has nothing to upgrade to and gets an empty list.
  j["upgrades"] = s.websocket_ ? nlohmann::ordered_json::array() : nlohmann::ordered_json::array({"websocket"});
  j["pingInterval"] = opts_.pingInterval.count();
  j["pingTimeout"] = opts_.pingTimeout.count();
  j["maxPayload"] = opts_.maxPayload;
  return encodeEioPacket(EioType::Open, bv::jsonio::marshal(j));
}

namespace {
// What the polling transport answers for the same request.
std::optional<http::Response> refusal(const http::Request& req) {
  std::string transport = req.query("transport");
  if (transport != "polling" && transport != "websocket") return errorResponse(0, "Transport unknown");
  // The version is checked only at the handshake; a request that carries a sid passes here with
  // whatever EIO it has.
  if (req.query("sid").empty() && req.query("EIO") != "4") return errorResponse(5, "Unsupported protocol version");
  return std::nullopt;
}
}  // namespace

void Engine::handleHttp(http::Request& req, http::Respond respond) {
  if (auto r = refusal(req)) return respond(std::move(*r));
  std::string transport = req.query("transport");
  std::string sid = req.query("sid");
  if (sid.empty()) {
    // A WebSocket handshake that reached plain HTTP lacks its upgrade headers.
    if (transport != "polling") return respond(errorResponse(3, "Bad request"));
    if (req.method != "GET") return respond(errorResponse(2, "Bad handshake method"));
    auto s = open(nullptr);
    logger::debug("[WS] session opened", {{"sid", s->sid_}, {"transport", "polling"}});
    // Packets queued by this callback go to the buffer and wait for the client's first poll, since
    // the response below carries only the open packet.
    if (cb_.onOpen) cb_.onOpen(s);
    return respond(payloadResponse({std::make_shared<const std::string>(openPacket(*s))}));
  }
  auto s = find(sid);
  if (!s) return respond(errorResponse(1, "Session ID unknown"));
  {
    std::lock_guard lk(s->mu_);
    if (!s->open_) return respond(errorResponse(1, "Session ID unknown"));
    if (transport != "polling" || s->websocket_) return respond(errorResponse(3, "Bad request"));
  }
  if (req.method == "GET") return onPoll(s, std::move(respond));
  if (req.method == "POST") return onData(s, req, std::move(respond));
  respond(errorResponse(3, "Bad request"));
}

// Answers at once if packets are buffered or an upgrade wants the poll released; otherwise keeps
// the responder in poll_ until queueLocked, an upgrade or a close answers it.
void Engine::onPoll(const SessionPtr& s, http::Respond respond) {
  Pending p;
  http::Respond overlap;
  {
    std::lock_guard lk(s->mu_);
    if (!s->open_) return respond(errorResponse(1, "Session ID unknown"));
    if (s->poll_) {
      overlap = std::move(respond);
    } else if (!s->buffer_.empty() || s->releasePoll_) {
      p.packets.swap(s->buffer_);
      s->bufferBytes_ = 0;
      // The noop comes after the real packets, so releasing the poll loses none of them.
      if (s->releasePoll_) p.packets.push_back(kNoop);
      s->releasePoll_ = false;
      p.respond = std::move(respond);
    } else {
      s->poll_ = std::move(respond);
    }
  }
  if (overlap) {
    // Two polls at once: the client is broken; end the session.
    overlap(errorResponse(3, "Bad request"));
    closeSession(s, "transport error", false);
    return;
  }
  finish(s, p);
}

void Engine::onData(const SessionPtr& s, http::Request& req, http::Respond respond) {
  if (req.bodySize > opts_.maxPayload) {
    respond(http::Response(413, "", "text/plain; charset=UTF-8"));
    closeSession(s, "transport error", false);
    return;
  }
  auto body = req.bodyText();
  if (!body) return respond(http::Response(500, "", "text/plain; charset=UTF-8"));
  auto packets = decodeEioPayload(*body);
  if (!packets) {
    logger::debug("[WS] malformed payload", {{"sid", s->sid_}, {"err", packets.message()}});
    respond(errorResponse(3, "Bad request"));
    closeSession(s, "parse error", false);
    return;
  }
  for (auto& p : *packets) {
    {
      std::lock_guard lk(s->mu_);
      // Rechecked before each packet, because an earlier one in the same payload may have closed
      // the session; the rest is then ignored and the POST still gets its ok.
      if (!s->open_) break;
    }
    handlePacket(s, int(p.type), p.data, p.binary);
  }
  respond(http::Response(200, "ok", "text/html; charset=UTF-8"));
}

std::variant<http::WebSocketCallbacks, http::Response> Engine::acceptWebSocket(
    const http::Request& req, std::shared_ptr<http::WebSocketConn> conn) {
  if (auto r = refusal(req)) return std::move(*r);
  if (req.query("transport") != "websocket") return errorResponse(3, "Bad request");
  std::string sid = req.query("sid");
  SessionPtr s;
  if (sid.empty()) {
    s = open(conn);
    // Sent before onOpen, so the open packet precedes whatever the callback queues.
    conn->sendText(openPacket(*s));
    logger::debug("[WS] session opened", {{"sid", s->sid_}, {"transport", "websocket"}});
    if (cb_.onOpen) cb_.onOpen(s);
  } else {
    s = find(sid);
    if (!s) return errorResponse(1, "Session ID unknown");
    std::lock_guard lk(s->mu_);
    if (!s->open_) return errorResponse(1, "Session ID unknown");
    // One upgrade attempt at a time, and none once the session is on WebSocket.
    if (s->websocket_ || s->probe_) return errorResponse(3, "Bad request");
    s->probe_ = conn;
    s->probeSince_ = Clock::now();
  }
  // Weak references keep the callbacks from prolonging the life of the engine or the connection.
  // The session is held strongly, so it is still valid when a late event arrives.
  std::weak_ptr<Engine> weak = weak_from_this();
  std::weak_ptr<http::WebSocketConn> wconn = conn;
  http::WebSocketCallbacks cb;
  cb.onText = [weak, s, wconn](std::string_view text) {
    auto e = weak.lock();
    auto c = wconn.lock();
    if (e && c) e->onWsText(s, c, text);
  };
  cb.onClose = [weak, s, wconn] {
    auto e = weak.lock();
    auto c = wconn.lock();
    if (e && c) e->onWsClose(s, c);
  };
  return cb;
}

// Serves both the session's active socket and a probing one. Bad input on the active socket ends
// the session; on a probe it costs only the probe, and polling continues.
void Engine::onWsText(const SessionPtr& s, const std::shared_ptr<http::WebSocketConn>& conn, std::string_view text) {
  bool active, probing;
  {
    std::lock_guard lk(s->mu_);
    active = s->ws_ == conn;
    probing = s->probe_ == conn;
  }
  // Neither role fits once the session has closed or the probe has timed out, so the leftover
  // socket is shut.
  if (!active && !probing) {
    conn->close(http::CloseCode::Normal);
    return;
  }
  auto dropProbe = [&] {
    {
      std::lock_guard lk(s->mu_);
      if (s->probe_ == conn) s->probe_.reset();
    }
    conn->close(http::CloseCode::ProtocolError);
  };
  Result<EioPacket> p = text.size() > opts_.maxPayload ? Result<EioPacket>(err("frame too large"))
                                                        : decodeEioPacket(text);
  if (!p) {
    logger::debug("[WS] malformed frame", {{"sid", s->sid_}, {"err", p.message()}});
    if (active)
      closeSession(s, "parse error", false);
    else
      dropProbe();
    return;
  }
  if (active) return handlePacket(s, int(p->type), p->data, p->binary);

  if (p->type == EioType::Ping && p->data == "probe" && !p->binary) {
    conn->sendText(encodeEioPacket(EioType::Pong, "probe"));
    // Release the pending poll so the client can pause the polling transport.
    Pending pd;
    {
      std::lock_guard lk(s->mu_);
      if (s->poll_) {
        pd.packets.swap(s->buffer_);
        s->bufferBytes_ = 0;
        pd.packets.push_back(kNoop);
        pd.respond = std::exchange(s->poll_, nullptr);
      } else {
        // No poll is waiting, so the next one to arrive is answered immediately by onPoll instead
        // of being held.
        s->releasePoll_ = true;
      }
    }
    finish(s, pd);
    return;
  }
  if (p->type == EioType::Upgrade) {
    Pending pd;
    {
      std::lock_guard lk(s->mu_);
      // The lock was released since the role was read, and in between the heartbeat may have
      // expired the probe or the session may have closed.
      if (!s->open_ || s->probe_ != conn) return;
      s->websocket_ = true;
      s->ws_ = std::move(s->probe_);
      s->releasePoll_ = false;
      if (s->poll_) {
        pd.packets.push_back(kNoop);
        pd.respond = std::exchange(s->poll_, nullptr);
      }
      // Buffered packets move to the socket while the lock is still held, so nothing queued by
      // another thread can overtake them. If a send fails, the remaining ones are discarded and
      // finish closes the session.
      auto waiting = std::move(s->buffer_);
      s->buffer_.clear();
      s->bufferBytes_ = 0;
      for (auto& pkt : waiting) {
        if (!s->ws_->send(std::move(pkt))) {
          pd.close = true;
          pd.reason = "transport error";
          break;
        }
      }
    }
    logger::debug("[WS] session upgraded", {{"sid", s->sid_}});
    finish(s, pd);
    return;
  }
  dropProbe();
}

void Engine::onWsClose(const SessionPtr& s, const std::shared_ptr<http::WebSocketConn>& conn) {
  bool active;
  {
    std::lock_guard lk(s->mu_);
    // Losing a probe is no loss of the session, which still has its polling transport.
    if (s->probe_ == conn) {
      s->probe_.reset();
      return;
    }
    active = s->ws_ == conn;
  }
  if (active) closeSession(s, "transport close", false);
}

void Engine::handlePacket(const SessionPtr& s, int type, std::string_view data, bool binary) {
  switch (EioType(type)) {
    case EioType::Pong: {
      std::lock_guard lk(s->mu_);
      // An unrequested pong is ignored, so a client cannot postpone its next ping by sending extra
      // ones. The interval runs from the pong, not from the ping.
      if (s->awaitingPong_) {
        s->awaitingPong_ = false;
        s->nextPing_ = Clock::now() + opts_.pingInterval;
      }
      return;
    }
    case EioType::Message:
      if (binary) {
        logger::debug("[WS] binary message ignored", {{"sid", s->sid_}});
        return;
      }
      if (cb_.onMessage) cb_.onMessage(s, data);
      return;
    case EioType::Close: closeSession(s, "transport close", true); return;
    case EioType::Noop:
    case EioType::Upgrade: return;
    case EioType::Ping:  // heartbeats run from server to client only
    case EioType::Open: closeSession(s, "parse error", false); return;
  }
}

// The caller must hold the session lock and pass `out` to finish after releasing it. False means
// the packet was not taken: either the session was already closed, which leaves `out` unchanged,
// or it must be dropped, which is recorded there.
bool Engine::queueLocked(Session& s, Frame packet, Pending& out) {
  if (!s.open_) return false;
  auto drop = [&] {
    out.close = true;
    out.reason = "transport error";
    return false;
  };
  // Over the total limit only clients with something still queued are dropped; one that has kept
  // up still gets the packet.
  if (held_->load() > opts_.maxTotalBytes && (s.websocket_ ? s.ws_->backlog() > 0 : !s.buffer_.empty())) return drop();
  if (s.websocket_) return s.ws_->send(std::move(packet)) || drop();
  // One packet alone always fits, so a large message can still go out.
  if (s.buffer_.size() >= opts_.maxBuffered ||
      (!s.buffer_.empty() && s.bufferBytes_ + packet->size() > opts_.maxBufferedBytes))
    return drop();
  s.bufferBytes_ += packet->size();
  s.buffer_.push_back(std::move(packet));
  // A waiting poll takes the whole buffer, so packets do not stay buffered while a poll is open.
  if (s.poll_) {
    out.packets.swap(s.buffer_);
    s.bufferBytes_ = 0;
    out.respond = std::exchange(s.poll_, nullptr);
  }
  return true;
}

// Must run without the session lock, which closeSession takes. The poll is answered first because
// it has already left poll_, where closeSession would not find it.
void Engine::finish(const SessionPtr& s, Pending& p) {
  if (p.respond) p.respond(payloadResponse(p.packets));
  if (p.close) closeSession(s, p.reason, false);
}

bool Engine::send(const SessionPtr& s, Frame packet) {
  Pending p;
  bool ok;
  {
    std::lock_guard lk(s->mu_);
    ok = queueLocked(*s, std::move(packet), p);
  }
  // If the packet put the client over a bound, the session is closed here, so onClose may run
  // before send returns.
  finish(s, p);
  return ok;
}

bool Engine::join(const SessionPtr& s, Frame first) {
  Pending p;
  bool ok;
  {
    std::lock_guard lk(s->mu_);
    ok = queueLocked(*s, std::move(first), p);
    // Set under the same lock hold that queued `first`, so a broadcast cannot slip in ahead of it.
    if (ok) s->member_ = true;
  }
  finish(s, p);
  return ok;
}

void Engine::broadcast(const std::vector<SessionPtr>& targets, const Frame& packet) {
  // Polls are answered and dropped clients closed after the whole round, so
  // the round itself only takes session locks.
  std::vector<std::pair<SessionPtr, Pending>> after;
  for (auto& s : targets) {
    Pending p;
    {
      std::lock_guard lk(s->mu_);
      if (!s->member_) continue;  // joined after this broadcast began
      // The result can be ignored: a drop is recorded in `p`, and an already closed session needs
      // nothing more. Copying the frame copies only the shared pointer.
      queueLocked(*s, packet, p);
    }
    if (p.respond || p.close) after.emplace_back(s, std::move(p));
  }
  for (auto& [s, p] : after) finish(s, p);
}

void Engine::close(const SessionPtr& s, std::string_view reason) { closeSession(s, reason, false); }

void Engine::closeSession(const SessionPtr& s, std::string_view reason, bool byClient) {
  http::Respond poll;
  std::shared_ptr<http::WebSocketConn> ws, probe;
  {
    std::lock_guard lk(s->mu_);
    // Whoever clears open_ first does the closing; later callers return here, so onClose runs at
    // most once per session.
    if (!s->open_) return;
    s->open_ = false;
    poll = std::exchange(s->poll_, nullptr);
    // With the sockets moved out, late events from them match neither role and cannot act on the
    // closed session.
    ws = std::move(s->ws_);
    probe = std::move(s->probe_);
    // Letting go of the frames gives their bytes back to the total once no other session holds
    // them.
    s->buffer_.clear();
    s->bufferBytes_ = 0;
  }
  {
    std::lock_guard lk(mu_);
    sessions_.erase(s->sid_);
  }
  // A closing client only needs its poll released; otherwise tell it why.
  if (poll) poll(payloadResponse({byClient ? kNoop : kClose}));
  if (ws) ws->close(closeCodeFor(reason));
  if (probe) probe->close(closeCodeFor(reason));
  logger::debug("[WS] session closed", {{"sid", s->sid_}, {"reason", reason}});
  // Called last, with no lock held and the session already out of the table, so the callback may
  // call back into the engine.
  if (cb_.onClose) cb_.onClose(s, reason);
}

}  // namespace bv::realtime
