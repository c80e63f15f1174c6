#include "realtime/hub.hpp"

#include <algorithm>

#include "core/json.hpp"
#include "core/logger.hpp"
#include "realtime/forum.hpp"
#include "realtime/packets.hpp"

namespace bv::realtime {

namespace {
std::mutex gMu;
std::shared_ptr<Hub> gHub;

std::string message(const SioPacket& p) { return encodeEioPacket(EioType::Message, encodeSioPacket(p)); }
}  // namespace

std::shared_ptr<Hub> Hub::create(db::DB mainDB, HubOptions opts) {
  std::shared_ptr<Hub> h(new Hub(std::move(opts)));
  h->start();
  registerForum(*h, std::move(mainDB));
  return h;
}

Hub::Hub(HubOptions opts) : opts_(std::move(opts)) {}

void Hub::start() {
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

Hub::~Hub() {
  {
    std::lock_guard lk(workMu_);
    stopping_ = true;
  }
  workCv_.notify_all();
  if (worker_.joinable()) worker_.join();
}

http::AsyncHandler Hub::httpHandler() {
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
  handlers_[event] = {std::move(handler), std::move(blocks)};
}

void Hub::onOpen(const SessionPtr& s) {
  std::lock_guard lk(mu_);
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
    case SioType::Connect: {
      if (p->nsp != "/") {
        SioPacket e;
        e.type = SioType::ConnectError;
        e.nsp = p->nsp;
        e.data = nlohmann::json{{"message", "Invalid namespace"}};
        engine_->send(s, message(e));
        return;
      }
      SioPacket ok;
      ok.type = SioType::Connect;
      {
        std::lock_guard lk(mu_);
        if (auto it = socketOf_.find(s.get()); it != socketOf_.end()) {
          ok.data = nlohmann::json{{"sid", it->second}};
        } else if (!waiting_.count(s.get())) {
          return;  // already closed
        }
      }
      if (ok.data) {
        engine_->send(s, message(ok));
        return;
      }
      std::string id = newId();
      ok.data = nlohmann::json{{"sid", id}};
      // Answer first, so no broadcast reaches the socket before it.
      engine_->send(s, message(ok));
      std::lock_guard lk(mu_);
      if (!waiting_.erase(s.get())) return;  // closed meanwhile
      sockets_.push_back({id, s});
      socketOf_.emplace(s.get(), id);
      logger::debug("[WS] connected", {{"id", id}});
      return;
    }
    case SioType::Disconnect:
      // The only namespace is left, so the connection has no further use.
      if (p->nsp == "/") engine_->close(s, "client namespace disconnect");
      return;
    case SioType::Event: {
      if (p->nsp != "/" || !p->data) return;
      std::string id;
      {
        std::lock_guard lk(mu_);
        auto it = socketOf_.find(s.get());
        if (it == socketOf_.end()) return;
        id = it->second;
      }
      dispatch(id, *p->data);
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

void Hub::onClose(const SessionPtr& s, std::string_view reason) {
  std::lock_guard lk(mu_);
  waiting_.erase(s.get());
  auto it = socketOf_.find(s.get());
  if (it == socketOf_.end()) return;
  std::string id = std::move(it->second);
  socketOf_.erase(it);
  auto pos = std::find_if(sockets_.begin(), sockets_.end(), [&](const Socket& k) { return k.id == id; });
  if (pos != sockets_.end()) sockets_.erase(pos);
  logger::debug("[WS] disconnected", {{"id", id}, {"reason", reason}});
}

void Hub::onTick(Clock::time_point now) {
  std::vector<SessionPtr> late;
  {
    std::lock_guard lk(mu_);
    for (auto& [k, v] : waiting_)
      if (now - v.second >= opts_.connectTimeout) late.push_back(v.first);
  }
  for (auto& s : late) engine_->close(s, "connect timeout");
}

void Hub::dispatch(const std::string& socketId, const nlohmann::json& data) {
  std::string event = data[0].is_string() ? data[0].get<std::string>() : bv::jsonio::plainText(data[0]);
  Registration reg;
  {
    std::lock_guard lk(handlersMu_);
    auto it = handlers_.find(event);
    if (it == handlers_.end()) return;
    reg = it->second;
  }
  nlohmann::json args = nlohmann::json::array();
  for (std::size_t i = 1; i < data.size(); ++i) args.push_back(data[i]);
  bool mayRunHere = reg.blocks && !reg.blocks(args);
  {
    std::lock_guard lk(workMu_);
    if (!mayRunHere || busy_ > 0) {
      if (work_.size() >= opts_.maxQueuedEvents) {
        logger::warn("[WS] event queue full; event dropped", {{"event", event}, {"id", socketId}});
        return;
      }
      ++busy_;
      work_.push_back([this, h = std::move(reg.handler), socketId, args = std::move(args)] { h(*this, socketId, args); });
      workCv_.notify_one();
      return;
    }
  }
  try {
    reg.handler(*this, socketId, args);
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
    --busy_;
  }
}

void Hub::SendMessage(nlohmann::json message) {
  std::string event = "message";
  if (message.is_object()) {
    auto ch = message.find("channel");
    if (ch != message.end() && ch->is_string() && !ch->get_ref<const std::string&>().empty())
      event = ch->get<std::string>();
    if (!message.contains("user_id")) message["user_id"] = "system";
  }
  nlohmann::json envelope = nlohmann::json::object();
  envelope["data"] = std::move(message);
  broadcast(encodeEioPacket(EioType::Message, encodeSioEvent(event, envelope)));
}

void Hub::broadcast(const std::string& packet) {
  std::vector<SessionPtr> targets;
  {
    std::lock_guard lk(mu_);
    targets.reserve(sockets_.size());
    for (auto& k : sockets_) targets.push_back(k.session);
  }
  for (auto& s : targets) engine_->send(s, packet);
}

std::vector<std::string> Hub::ConnectedClients() const {
  std::lock_guard lk(mu_);
  std::vector<std::string> ids;
  ids.reserve(sockets_.size());
  for (auto& k : sockets_) ids.push_back(k.id);
  return ids;
}

std::shared_ptr<Hub> Init(db::DB mainDB) {
  auto h = Hub::create(std::move(mainDB));
  std::lock_guard lk(gMu);
  gHub = h;
  return h;
}

std::shared_ptr<Hub> current() {
  std::lock_guard lk(gMu);
  return gHub;
}

void SendMessage(nlohmann::json message) {
  if (auto h = current()) h->SendMessage(std::move(message));
}

std::vector<std::string> ConnectedClients() {
  auto h = current();
  return h ? h->ConnectedClients() : std::vector<std::string>{};
}

}  // namespace bv::realtime
