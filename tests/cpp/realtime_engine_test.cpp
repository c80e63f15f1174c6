// Session logic of the Engine.IO server and the Socket.IO hub, driven
// directly: HTTP requests as values, WebSocket connections as fakes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "auth/password.hpp"
#include "realtime/engine.hpp"
#include "realtime/forum.hpp"
#include "realtime/hub.hpp"
#include "test_support.hpp"

using namespace bv;
using namespace bv::realtime;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// The record separator byte that Engine.IO puts between packets when one polling body carries
// several.
const std::string RS(1, '\x1e');

// A WebSocket connection that records instead of transmitting. Timer and helper threads may call
// it while a test reads it, so the recorded state is guarded by mu, which is mutable because const
// readers lock it too.
struct FakeConn : http::WebSocketConn {
  mutable std::mutex mu;
  std::vector<std::string> sent;
  // Keeps the shared pointers themselves, so tests can compare addresses and decide when a frame's
  // last reference goes away.
  std::vector<http::SharedText> held;  // what was queued, as queued
  bool closed = false;
  std::optional<http::CloseCode> closeCode;
  std::size_t limit = SIZE_MAX;  // send fails past this many frames, as a full queue does
  std::size_t unread = 0;        // what backlog() reports
  std::function<void(const std::string&)> onSend;  // runs after the frame is recorded, unlocked

  // Refuses once closed. A full queue also closes the connection, so a client that fell behind
  // cannot continue with a gap in its frames. With a limit of 2 the third send fails.
  bool send(http::SharedText t) override {
    {
      std::lock_guard lk(mu);
      if (closed) return false;
      if (sent.size() >= limit) {
        closed = true;
        closeCode = http::CloseCode::PolicyViolation;
        return false;
      }
      sent.push_back(*t);
      held.push_back(t);
    }
    // Called after the lock is released, so the callback, or a thread it starts, can use this
    // connection again without a deadlock.
    if (onSend) onSend(*t);
    return true;
  }
  // A value set by the test, not derived from the recorded frames, so a client can be made to look
  // behind or up to date at will.
  std::size_t backlog() const override {
    std::lock_guard lk(mu);
    return unread;
  }
  // The first close code wins; a later close, such as one during teardown, does not overwrite the
  // reason a test wants to see.
  void close(http::CloseCode code) override {
    std::lock_guard lk(mu);
    if (!closed) closeCode = code;
    closed = true;
  }
  std::string remoteAddr() const override { return "fake"; }
  // Returns a copy, so callers can walk through it while other threads go on sending.
  std::vector<std::string> frames() const {
    std::lock_guard lk(mu);
    return sent;
  }
  bool isClosed() const {
    std::lock_guard lk(mu);
    return closed;
  }
};

// An answer that may come later, from another thread.
struct Answer {
  // Held by shared pointer because the engine may keep the respond callback after this object was
  // copied or destroyed. Copies of an Answer see the same result.
  std::shared_ptr<std::optional<http::Response>> r = std::make_shared<std::optional<http::Response>>();
  std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
  http::Respond respond() {
    // Copies the pointers into the callback instead of capturing this, which could dangle when a
    // poll is answered late.
    return [r = r, mu = mu](http::Response res) {
      std::lock_guard lk(*mu);
      *r = std::move(res);
    };
  }
  bool ready() const {
    std::lock_guard lk(*mu);
    return r->has_value();
  }
  // Needs an answer to be there already: the optional is dereferenced without a check. Call it
  // after ready() or where the engine answers at once.
  http::Response get() const {
    std::lock_guard lk(*mu);
    return **r;
  }
};

http::Request request(const std::string& method, const std::string& query, const std::string& body = "") {
  http::Request req;
  req.method = method;
  req.path = "/socket.io/";
  req.rawQuery = query;
  req.body = body;
  // Set by hand because no HTTP parser fills it in here; it has to agree with the body for the
  // size limits to apply.
  req.bodySize = body.size();
  return req;
}

// Polls every 2 ms until the condition holds or the limit passes. The final call after the
// deadline gives a condition met during the last sleep its chance, and means f runs at least once.
template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 5000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return f();
}

// Collects what the engine reports. The callbacks capture this, so a recorder must outlive the
// engine that uses them.
struct Recorder {
  std::mutex mu;
  std::vector<std::string> messages;
  std::vector<std::string> closes;
  std::vector<SessionPtr> opened;
  EngineCallbacks callbacks() {
    EngineCallbacks cb;
    cb.onOpen = [this](const SessionPtr& s) {
      std::lock_guard lk(mu);
      opened.push_back(s);
    };
    // The text arrives as a view, so it is copied into a string before the callback returns.
    cb.onMessage = [this](const SessionPtr&, std::string_view t) {
      std::lock_guard lk(mu);
      messages.emplace_back(t);
    };
    cb.onClose = [this](const SessionPtr&, std::string_view why) {
      std::lock_guard lk(mu);
      closes.emplace_back(why);
    };
    return cb;
  }
  std::vector<std::string> closeReasons() {
    std::lock_guard lk(mu);
    return closes;
  }
};

class EngineTest : public ::testing::Test {
 protected:
  // Declared before the engine so that it is destroyed after it, since the engine's callbacks
  // point here.
  Recorder rec;
  std::shared_ptr<Engine> engine;

  // Separate from the fixture's set-up so that each test can choose its limits and timers first.
  // The other helpers need it to have run.
  void make(EngineOptions o = {}) { engine = Engine::create(o, rec.callbacks()); }

  // The answer may still be empty on return: a poll with nothing to deliver stays open until the
  // engine calls the respond callback.
  Answer call(const std::string& method, const std::string& query, const std::string& body = "") {
    Answer a;
    auto req = request(method, query, body);
    engine->handleHttp(req, a.respond());
    return a;
  }
  // Opens a polling session. The open packet is the digit 0 followed by JSON, so the first
  // character is cut off before parsing.
  std::string handshake() {
    auto a = call("GET", "EIO=4&transport=polling");
    EXPECT_TRUE(a.ready());
    auto body = a.get().body;
    EXPECT_EQ(body[0], '0');
    return json::parse(body.substr(1))["sid"].get<std::string>();
  }
  Answer poll(const std::string& sid) { return call("GET", "EIO=4&transport=polling&sid=" + sid); }
  Answer post(const std::string& sid, const std::string& body) {
    return call("POST", "EIO=4&transport=polling&sid=" + sid, body);
  }
  // Without a sid this opens a new WebSocket session; with one it asks to upgrade that polling
  // session. A refusal gives empty callbacks, so tests check onText to see whether the connection
  // was taken.
  http::WebSocketCallbacks ws(std::shared_ptr<FakeConn> c, const std::string& sid = "") {
    auto req = request("GET", "EIO=4&transport=websocket" + (sid.empty() ? "" : "&sid=" + sid));
    auto r = engine->acceptWebSocket(req, c);
    auto* cb = std::get_if<http::WebSocketCallbacks>(&r);
    return cb ? *cb : http::WebSocketCallbacks{};
  }
};

}  // namespace

TEST_F(EngineTest, LongPollingLifeCycle) {
  make();
  auto sid = handshake();
  ASSERT_EQ(rec.opened.size(), 1u);
  // The session object from onOpen is what the server side sends through, while the client side
  // knows only the sid.
  auto s = rec.opened[0];

  // A poll with nothing to say waits; a send answers it.
  auto waiting = poll(sid);
  EXPECT_FALSE(waiting.ready());
  // send() takes a whole packet including its type digit; 4 marks a message.
  engine->send(s, "4one");
  ASSERT_TRUE(waiting.ready());
  EXPECT_EQ(waiting.get().body, "4one");
  EXPECT_EQ(waiting.get().get("Content-Type"), "text/plain; charset=UTF-8");

  // Packets queued between polls come out together, in order.
  engine->send(s, "4two");
  engine->send(s, "4three");
  // Both packets were buffered because no poll was open, and the next poll returns them at once.
  EXPECT_EQ(poll(sid).get().body, "4two" + RS + "4three");

  auto p = post(sid, "4hello" + RS + "4world");
  EXPECT_EQ(p.get().status, 200);
  EXPECT_EQ(p.get().body, "ok");
  // The type digit is removed before onMessage, and each packet of the body gives its own call.
  EXPECT_EQ(rec.messages, (std::vector<std::string>{"hello", "world"}));

  // The client's close packet releases the pending poll with a noop.
  auto pending = poll(sid);
  post(sid, "1");
  ASSERT_TRUE(pending.ready());
  EXPECT_EQ(pending.get().body, "6");
  EXPECT_EQ(rec.closeReasons(), std::vector<std::string>{"transport close"});
  // The session no longer exists, so its sid is refused like an unknown one.
  EXPECT_EQ(poll(sid).get().status, 400);
  EXPECT_EQ(engine->sessionCount(), 0u);
}

TEST_F(EngineTest, OverlappingPollsEndTheSession) {
  make();
  auto sid = handshake();
  auto first = poll(sid);
  // A session may have one open poll at a time. The second one is an error that also ends the
  // session, so both requests are answered here.
  auto second = poll(sid);
  EXPECT_EQ(second.get().status, 400);
  ASSERT_TRUE(first.ready());
  EXPECT_EQ(first.get().body, "1");  // told to go away
  EXPECT_EQ(poll(sid).get().status, 400);
}

TEST_F(EngineTest, MalformedPayloadClosesOnlyThatSession) {
  make();
  auto bad = handshake();
  auto good = handshake();
  // The first packet is valid and only the second is not. The whole body is decoded before
  // anything is delivered, so "ok" never reaches onMessage.
  EXPECT_EQ(post(bad, "4ok" + RS + "zzz").get().status, 400);
  EXPECT_TRUE(rec.messages.empty()) << "a bad payload is refused whole";
  EXPECT_EQ(poll(bad).get().status, 400);
  EXPECT_EQ(post(good, "4fine").get().status, 200);
  EXPECT_EQ(rec.messages, std::vector<std::string>{"fine"});
  // The single entry shows that the other session was not closed along with the bad one.
  EXPECT_EQ(rec.closeReasons(), std::vector<std::string>{"parse error"});
}

TEST_F(EngineTest, UpgradeFromPolling) {
  make();
  auto sid = handshake();
  auto s = rec.opened[0];
  auto pending = poll(sid);
  auto conn = std::make_shared<FakeConn>();
  auto cb = ws(conn, sid);
  ASSERT_TRUE(cb.onText);

  // The client tests the new connection with a ping carrying "probe" and expects a pong with the
  // same text.
  cb.onText("2probe");
  EXPECT_EQ(conn->frames(), std::vector<std::string>{"3probe"});
  ASSERT_TRUE(pending.ready()) << "the probe must release the pending poll";
  EXPECT_EQ(pending.get().body, "6");

  // Until the upgrade packet, traffic still goes over polling.
  engine->send(s, "4before");
  // The upgrade packet makes the WebSocket the session's transport. "4before" was waiting for a
  // poll and must be moved over first, or it would be lost or overtaken by later sends.
  cb.onText("5");
  EXPECT_EQ(conn->frames(), (std::vector<std::string>{"3probe", "4before"}));
  engine->send(s, "4after");
  EXPECT_EQ(conn->frames().back(), "4after");
  cb.onText("4from-ws");
  EXPECT_EQ(rec.messages, std::vector<std::string>{"from-ws"});

  // After the switch the sid is no longer accepted for polling, so a message cannot be split
  // between two transports.
  EXPECT_EQ(poll(sid).get().status, 400);
  EXPECT_FALSE(ws(std::make_shared<FakeConn>(), sid).onText) << "a second upgrade is refused";

  // The WebSocket now carries the session, so losing it ends the session. Before the upgrade it
  // would have cost only the probe.
  cb.onClose();
  EXPECT_EQ(rec.closeReasons(), std::vector<std::string>{"transport close"});
}

TEST_F(EngineTest, ProbeWithoutPendingPollAndFailedProbe) {
  make();
  auto sid = handshake();
  auto conn = std::make_shared<FakeConn>();
  auto cb = ws(conn, sid);
  cb.onText("2probe");
  // The next poll is answered at once so the client can pause polling.
  auto p = poll(sid);
  ASSERT_TRUE(p.ready());
  EXPECT_EQ(p.get().body, "6");

  // Anything but the upgrade packet drops the probe, not the session.
  cb.onText("4nope");
  EXPECT_TRUE(conn->isClosed());
  EXPECT_TRUE(rec.messages.empty());
  // The session itself goes on over polling as if the upgrade had not been tried.
  EXPECT_EQ(post(sid, "4still").get().status, 200);
  EXPECT_EQ(rec.messages, std::vector<std::string>{"still"});
  auto again = std::make_shared<FakeConn>();
  EXPECT_TRUE(ws(again, sid).onText) << "a new probe is allowed after a failed one";
}

TEST_F(EngineTest, WebSocketOnlySessions) {
  make();
  auto conn = std::make_shared<FakeConn>();
  // With no sid the socket carries the handshake itself, and the open packet is already the first
  // frame when this returns.
  auto cb = ws(conn);
  ASSERT_TRUE(cb.onText);
  auto open = conn->frames().at(0);
  ASSERT_EQ(open[0], '0');
  // The session is already on WebSocket, so no further transport is offered.
  EXPECT_EQ(json::parse(open.substr(1))["upgrades"], json::array());

  cb.onText("4hi");
  EXPECT_EQ(rec.messages, std::vector<std::string>{"hi"});
  // Not a packet type, so the session ends just as a malformed polling body would end it.
  cb.onText("x");
  EXPECT_TRUE(conn->isClosed());
  EXPECT_EQ(rec.closeReasons(), std::vector<std::string>{"parse error"});

  // Refused before the handshake with what polling answers, never 101.
  auto polling = handshake();
  struct Case {
    std::string query;
    int code;
  };
  // Rows with the wrong or no protocol version give 5, an unknown or absent transport 0, the
  // polling transport on a WebSocket request 3, and an unknown sid 1.
  for (auto& c : std::vector<Case>{{"EIO=3&transport=websocket", 5},
                                   {"transport=websocket", 5},
                                   {"EIO=4&transport=carrier-pigeon", 0},
                                   {"EIO=4", 0},
                                   {"EIO=4&transport=polling", 3},
                                   {"EIO=4&transport=websocket&sid=unknown", 1},
                                   {"EIO=4&transport=websocket&sid=" + polling + "x", 1}}) {
    auto req = request("GET", c.query);
    auto r = engine->acceptWebSocket(req, std::make_shared<FakeConn>());
    // The variant holds a response instead of callbacks when the connection is refused, so the
    // HTTP layer can answer normally.
    auto* res = std::get_if<http::Response>(&r);
    ASSERT_TRUE(res) << c.query;
    EXPECT_EQ(res->status, 400) << c.query;
    EXPECT_EQ(json::parse(res->body)["code"], c.code) << c.query;
  }
}

TEST_F(EngineTest, FramesOverMaxPayloadCloseTheSession) {
  EngineOptions o;
  o.maxPayload = 16;
  make(o);
  auto conn = std::make_shared<FakeConn>();
  auto cb = ws(conn);
  // One type digit and 16 characters make 17 bytes, one over the limit.
  cb.onText("4" + std::string(16, 'x'));
  EXPECT_TRUE(conn->isClosed());
  auto sid = handshake();
  // The same 17 bytes over polling get a proper status because there is still a request to answer.
  // The session is gone afterwards all the same.
  EXPECT_EQ(post(sid, "4" + std::string(16, 'x')).get().status, 413);
  EXPECT_EQ(poll(sid).get().status, 400);
}

TEST_F(EngineTest, SlowClientsAreDropped) {
  EngineOptions o;
  // Two independent limits: three packets or 100 bytes, whichever is passed first.
  o.maxBuffered = 3;
  o.maxBufferedBytes = 100;
  make(o);
  // Bytes count as well as packets; a poll empties the buffer.
  auto sid = handshake();
  auto big = rec.opened.at(0);
  // Each packet is 60 bytes. The first is fetched by the poll, the second fits alone, and the
  // third would make 120 bytes, over the limit of 100.
  EXPECT_TRUE(engine->send(big, "4" + std::string(59, 'x')));
  EXPECT_EQ(poll(sid).get().body.size(), 60u);
  EXPECT_TRUE(engine->send(big, "4" + std::string(59, 'x')));
  EXPECT_FALSE(engine->send(big, "4" + std::string(59, 'x')));
  // Forgets the dropped session so that the indexes below start again at 0.
  rec.opened.clear();

  handshake();
  auto polling = rec.opened.at(0);
  // Three packets of two bytes stay far below the byte limit, so only the packet count can refuse
  // the fourth.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(engine->send(polling, "4x"));
  EXPECT_FALSE(engine->send(polling, "4x"));

  auto conn = std::make_shared<FakeConn>();
  // The open packet and "4a" fill the fake queue. "4b" is refused by the connection and ends the
  // session, and "4c" fails because the session is already gone.
  conn->limit = 2;  // the open packet and one more
  ws(conn);
  auto socket = rec.opened.at(1);
  EXPECT_TRUE(engine->send(socket, "4a"));
  EXPECT_FALSE(engine->send(socket, "4b"));
  EXPECT_FALSE(engine->send(socket, "4c"));
  EXPECT_EQ(engine->sessionCount(), 0u);
  // One for each session dropped above: by bytes, by packet count and by a full socket queue.
  EXPECT_EQ(rec.closeReasons().size(), 3u);
}

TEST_F(EngineTest, HeartbeatKeepsAnsweringClientsAndDropsSilentOnes) {
  EngineOptions o;
  // A client that does not answer is dropped about 40 + 60 = 100 ms after it connects.
  o.pingInterval = 40ms;
  o.pingTimeout = 60ms;
  make(o);
  auto live = std::make_shared<FakeConn>();
  auto liveCb = ws(live);
  auto silent = std::make_shared<FakeConn>();
  ws(silent);

  // Answer every ping of `live` until `silent` has timed out.
  std::atomic<bool> stop{false};
  std::thread ponger([&] {
    // Index 0 is the open packet, so the search for pings starts behind it.
    std::size_t seen = 1;
    while (!stop) {
      auto f = live->frames();
      // The position carries over between rounds, so each ping is answered once.
      for (; seen < f.size(); ++seen)
        if (f[seen] == "2") liveCb.onText("3");
      std::this_thread::sleep_for(2ms);
    }
  });
  // The checks up to the join use EXPECT, not ASSERT: leaving the test with a running thread would
  // end the whole program.
  EXPECT_TRUE(eventually([&] { return silent->isClosed(); }));
  EXPECT_TRUE(eventually([&] {
    auto f = live->frames();
    // A third ping comes no earlier than about 120 ms, by when a client whose pongs were ignored
    // would have been dropped.
    return std::count(f.begin(), f.end(), "2") >= 3;
  }));
  // The thread uses live and its callbacks, so it has to end before they go out of scope.
  stop = true;
  ponger.join();
  EXPECT_FALSE(live->isClosed());
  EXPECT_EQ(rec.closeReasons().at(0), "ping timeout");
}

TEST_F(EngineTest, PollingSessionsGetPingsThroughThePendingPoll) {
  EngineOptions o;
  o.pingInterval = 20ms;
  // Long compared with the interval, so a slow test machine still gets its pong in before the
  // session times out.
  o.pingTimeout = 1000ms;
  make(o);
  auto sid = handshake();
  auto p = poll(sid);
  ASSERT_TRUE(eventually([&] { return p.ready(); }));
  // The ping uses the same path as any other packet: it answers the poll that is waiting.
  EXPECT_EQ(p.get().body, "2");
  EXPECT_EQ(post(sid, "3").get().status, 200);
}

TEST_F(EngineTest, ProbeThatNeverUpgradesIsClosed) {
  EngineOptions o;
  // Limits how long a connection may stay between probe and upgrade; without a limit, abandoned
  // probes would stay open.
  o.upgradeTimeout = 30ms;
  make(o);
  auto sid = handshake();
  auto conn = std::make_shared<FakeConn>();
  auto cb = ws(conn, sid);
  cb.onText("2probe");
  EXPECT_TRUE(eventually([&] { return conn->isClosed(); }));
  // Only the probing connection is closed. The session is still there, on polling.
  EXPECT_EQ(engine->sessionCount(), 1u);
}

// ---- Socket.IO hub --------------------------------------------------------

namespace {

// Tokens are user names here; "expired" and anything unknown are refused.
HubOptions withTokens(HubOptions o = {}) {
  // The error text is what a refused client receives in its CONNECT error, so the tests below
  // compare these strings literally.
  o.authenticate = [](const json& auth) -> Result<Viewer> {
    if (!auth.is_object() || !auth.contains("token")) return err("Token is missing!");
    auto t = auth["token"];
    if (t == "expired") return err("Token has expired!");
    // Ana's display name differs from the user name and Bia's does not, so a test can tell which
    // of the two was used.
    if (t == "ana") return Viewer{"ana", "Ana Souza"};
    if (t == "bia") return Viewer{"bia", "bia"};
    return err("Invalid token!");
  };
  return o;
}

// Replaces any authenticate function in the options with the token check above. A null database
// means messages are relayed without being stored.
std::shared_ptr<Hub> testHub(db::DB db = nullptr, HubOptions o = {}) { return Hub::create(db, withTokens(o)); }

// A client that is connected by WebSocket from the start. The hub is reached only through its
// acceptor and the callbacks it returns, as the real server would do it.
struct HubClient {
  std::shared_ptr<FakeConn> conn = std::make_shared<FakeConn>();
  http::WebSocketCallbacks cb;
  std::string sid;  // Socket.IO socket id

  explicit HubClient(Hub& hub, bool join = true, const std::string& token = "ana") {
    http::Request req = request("GET", "EIO=4&transport=websocket");
    // std::get throws if the hub refused the connection, so a test cannot carry on with empty
    // callbacks.
    cb = std::get<http::WebSocketCallbacks>(hub.webSocketAcceptor()(req, conn));
    if (join) {
      // For ana the frame is 40{"token":"ana"}: 4 is the Engine.IO message type and 0 the
      // Socket.IO CONNECT.
      cb.onText(R"(40{"token":")" + token + R"("})");
      auto f = conn->frames();
      // The open packet and the CONNECT answer. Both must be there when onText returns, because
      // the sid is read from the second one straight away.
      EXPECT_EQ(f.size(), 2u);
      EXPECT_EQ(f.back().substr(0, 2), "40");
      sid = json::parse(f.back().substr(2))["sid"].get<std::string>();
    }
  }
  // Event frames start with 42, a message holding an EVENT. Cutting that off leaves the JSON array
  // and hides open, ping and CONNECT frames.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (auto& f : conn->frames())
      if (f.rfind("42", 0) == 0) out.push_back(f.substr(2));
    return out;
  }
};

}  // namespace

TEST(RealtimeHub, ConnectedClientsFollowConnectionsInOrder) {
  auto hub = testHub();
  HubClient a(*hub), b(*hub), c(*hub);
  // Has an Engine.IO session but sent no CONNECT, so it must not appear in the list.
  HubClient idle(*hub, false);
  EXPECT_EQ(hub->ConnectedClients(), (std::vector<std::string>{a.sid, b.sid, c.sid}));
  EXPECT_NE(a.sid, b.sid);

  b.cb.onClose();
  EXPECT_EQ(hub->ConnectedClients(), (std::vector<std::string>{a.sid, c.sid}));
  c.cb.onText("41");  // leaving the namespace ends the connection
  EXPECT_TRUE(c.conn->isClosed());
  EXPECT_EQ(c.conn->closeCode, http::CloseCode::Normal);
  EXPECT_EQ(hub->ConnectedClients(), std::vector<std::string>{a.sid});

  // A repeated CONNECT keeps the same socket.
  a.cb.onText("40");
  // The very same sid comes back although this packet has no token, so the repeat is answered
  // without another login.
  EXPECT_EQ(a.conn->frames().back(), R"(40{"sid":")" + a.sid + R"("})");
  EXPECT_EQ(hub->ConnectedClients(), std::vector<std::string>{a.sid});
}

TEST(RealtimeHub, OtherNamespacesAndBadPackets) {
  auto hub = testHub();
  HubClient a(*hub, false);
  a.cb.onText("40/admin,");
  // Only the default namespace is served. The refusal is an answer on the open connection, which
  // may still join properly.
  EXPECT_EQ(a.conn->frames().back(), R"(44/admin,{"message":"Invalid namespace"})");
  EXPECT_TRUE(hub->ConnectedClients().empty());
  EXPECT_FALSE(a.conn->isClosed());

  HubClient b(*hub);
  // A message whose content is no Socket.IO packet breaks the protocol, and the connection is
  // closed without affecting others.
  a.cb.onText("4garbage");
  EXPECT_TRUE(a.conn->isClosed());
  EXPECT_EQ(a.conn->closeCode, http::CloseCode::ProtocolError);
  EXPECT_FALSE(b.conn->isClosed());
  // Binary attachments are dropped; the socket stays.
  b.cb.onText(R"(451-["new_message",{"_placeholder":true,"num":0}])");
  EXPECT_FALSE(b.conn->isClosed());
  EXPECT_EQ(hub->ConnectedClients(), std::vector<std::string>{b.sid});
}

TEST(RealtimeHub, SendMessageEnvelope) {
  auto hub = testHub();
  HubClient a(*hub), b(*hub);
  HubClient notJoined(*hub, false);
  struct Case {
    json msg;
    std::string want;
  };
  // The channel becomes the event name only if it is a non-empty string; otherwise the name is
  // "message". user_id is set to "system" only when the key is absent, so an explicit null stays
  // null. Keys are in alphabetical order because the JSON library sorts them.
  std::vector<Case> cases = {
      {{{"channel", "alert"}, {"content", "ok"}}, R"(["alert",{"data":{"channel":"alert","content":"ok","user_id":"system"}}])"},
      {{{"content", "x"}, {"user_id", 7}}, R"(["message",{"data":{"content":"x","user_id":7}}])"},
      {{{"channel", 5}}, R"(["message",{"data":{"channel":5,"user_id":"system"}}])"},
      {{{"channel", ""}}, R"(["message",{"data":{"channel":"","user_id":"system"}}])"},
      {{{"channel", "monitor"}, {"user_id", nullptr}}, R"(["monitor",{"data":{"channel":"monitor","user_id":null}}])"},
  };
  // All messages are sent before anything is compared, so the order of delivery is checked along
  // with the content.
  for (auto& c : cases) hub->SendMessage(c.msg);
  std::vector<std::string> want;
  for (auto& c : cases) want.push_back(c.want);
  EXPECT_EQ(a.events(), want);
  EXPECT_EQ(b.events(), want);
  EXPECT_TRUE(notJoined.events().empty());
}

TEST(RealtimeHub, OnlyForumMessagesAreRelayedUnderTheSendersOwnName) {
  auto hub = testHub();
  HubClient a(*hub), b(*hub, true, "bia");
  // What the client claims about the sender is replaced by its token's user.
  a.cb.onText(R"(42["new_message",{"channel":"forum","content":"hi","user_id":"bia","user_name":"Bia"}])");
  a.cb.onText(R"(42["new_message","not an object"])");
  a.cb.onText(R"(42["new_message"])");
  a.cb.onText(R"(42["something_else",{"channel":"forum"}])");
  a.cb.onText(R"(42["new_message",{"channel":"monitor","content":"forged"}])");
  a.cb.onText(R"(42["new_message",{"channel":"alert","content":"forged"}])");
  a.cb.onText(R"(42["new_message",{"content":"no channel"}])");
  // Sent last as an end mark. A refused packet that was relayed after all would stand between "hi"
  // and "last" and break the comparison.
  b.cb.onText(R"(42["new_message",{"channel":"forum","content":"last"}])");
  std::vector<std::string> want = {
      R"(["forum",{"data":{"channel":"forum","content":"hi","user_id":"ana","user_name":"Ana Souza"}}])",
      R"(["forum",{"data":{"channel":"forum","content":"last","user_id":"bia","user_name":"bia"}}])"};
  // Relaying may finish after onText has returned, so the test waits for the second event.
  ASSERT_TRUE(eventually([&] { return b.events().size() >= 2; }));
  EXPECT_EQ(a.events(), want);
  EXPECT_EQ(b.events(), want);
}

TEST(RealtimeHub, ConnectingNeedsAValidToken) {
  auto hub = testHub();
  struct Case {
    std::string packet, error;
  };
  std::vector<Case> cases = {
      {"40", "Token is missing!"},
      {R"(40{})", "Token is missing!"},
      {R"(40{"token":"expired"})", "Token has expired!"},
      {R"(40{"token":"forged"})", "Invalid token!"},
  };
  // One connection is used for all refusals, which also shows that a failed attempt leaves the
  // session usable.
  HubClient c(*hub, false);
  for (auto& k : cases) {
    c.cb.onText(k.packet);
    EXPECT_EQ(c.conn->frames().back(), R"(44{"message":")" + k.error + R"("})") << k.packet;
    EXPECT_TRUE(hub->ConnectedClients().empty()) << k.packet;
    // Nothing reaches a refused connection, nor is anything it sends relayed.
    hub->SendMessage({{"channel", "alert"}});
    // The hub must check for a completed join, not just an open connection, before it relays.
    c.cb.onText(R"(42["new_message",{"channel":"forum"}])");
    EXPECT_TRUE(c.events().empty()) << k.packet;
  }
  // The same session may try again with a fresh token.
  c.cb.onText(R"(40{"token":"ana"})");
  EXPECT_EQ(c.conn->frames().back().substr(0, 9), R"(40{"sid":)");
  EXPECT_EQ(hub->ConnectedClients().size(), 1u);
  EXPECT_FALSE(c.conn->isClosed());

  // A hub without a way to check tokens lets nobody in.
  auto closed = Hub::create(nullptr);
  HubClient d(*closed, false);
  d.cb.onText(R"(40{"token":"ana"})");
  // A token was sent, yet the answer is the one for a missing token, as there is nothing to check
  // it with.
  EXPECT_EQ(d.conn->frames().back(), R"(44{"message":"Token is missing!"})");
  EXPECT_TRUE(closed->ConnectedClients().empty());
}

TEST(RealtimeHub, AnEventSentRightAfterTheConnectAnswerIsNotLost) {
  // The client answers the moment it reads the CONNECT answer, from another
  // thread (as a second HTTP connection of a polling client does), while the
  // answering thread is still inside the send.
  auto hub = testHub();
  // Joined beforehand, so it sees the relayed message whatever happens to the connecting client.
  HubClient watcher(*hub);
  HubClient c(*hub, false);
  std::thread eager;
  // Runs inside the hub's own send. It reacts only to the CONNECT answer: a later frame would
  // otherwise assign to a thread object that is still joinable, which terminates the program.
  c.conn->onSend = [&](const std::string& frame) {
    if (frame.rfind("40{", 0) != 0) return;
    eager = std::thread([&] { c.cb.onText(R"(42["new_message",{"channel":"forum","content":"first"}])"); });
    // Give it every chance to run before the connect finishes.
    std::this_thread::sleep_for(50ms);
  };
  c.cb.onText(R"(40{"token":"bia"})");
  // The thread uses c by reference, so it must be finished before the checks and before c is
  // destroyed.
  eager.join();
  ASSERT_TRUE(eventually([&] { return watcher.events().size() == 1; }));
  EXPECT_EQ(c.events(), watcher.events()) << "the sender gets its own message after its CONNECT answer";
}

TEST(RealtimeHub, ForumMessagesAreStoredAndAFailedInsertStillBroadcasts) {
  bvtest::TempDir dir;
  // A real database in a temporary folder, so storing and reading back go through actual SQL.
  auto db = db::Open(dir.file("main.db"), [] { return auth::HashPassword("pw"); });
  ASSERT_TRUE(db.ok());
  auto hub = testHub(*db);
  HubClient a(*hub);
  a.cb.onText(R"(42["new_message",{"channel":"forum","content":"kept","user_id":"mallory","user_name":"M"}])");
  ASSERT_TRUE(eventually([&] { return a.events().size() == 1; }));
  // Read as soon as the broadcast is seen, so this relies on the insert being done before the
  // message goes out.
  auto rows = lastForumRows(**db);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0]["data"]["content"], "kept");
  // The stored row carries the token's user as well, not the "mallory" the client claimed.
  EXPECT_EQ((*rows)[0]["data"]["user_id"], "ana");
  EXPECT_EQ((*rows)[0]["data"]["user_name"], "Ana Souza");

  // Makes the next insert fail while the database stays open. Live delivery must not depend on
  // storage.
  ASSERT_TRUE((*db)->exec("DROP TABLE forum").ok());
  a.cb.onText(R"(42["new_message",{"channel":"forum","content":"lost"}])");
  ASSERT_TRUE(eventually([&] { return a.events().size() == 2; }));
  EXPECT_EQ(a.events()[1], R"(["forum",{"data":{"channel":"forum","content":"lost","user_id":"ana","user_name":"Ana Souza"}}])");
}

TEST(RealtimeHub, ABroadcastIsEncodedOnceAndShared) {
  auto hub = testHub();
  HubClient a(*hub), b(*hub, true, "bia"), c(*hub);
  hub->SendMessage({{"channel", "alert"}, {"content", std::string(64 * 1024, 'x')}});
  // Returns the shared text itself, so the checks below compare addresses and not just equal
  // content.
  auto last = [](HubClient& k) { return k.conn->held.back(); };
  EXPECT_EQ(last(a).get(), last(b).get());
  EXPECT_EQ(last(a).get(), last(c).get());
  // The content is 65536 bytes and the envelope adds a little. Three separate copies would be over
  // 196608, well past the upper bound of 131072.
  EXPECT_GT(hub->heldBytes(), 64u * 1024);
  EXPECT_LT(hub->heldBytes(), 2u * 64 * 1024) << "held once, not once per client";
  // Releases the last references. The count then drops, so it follows the lifetime of the texts
  // and not the number of sends.
  for (auto* k : {&a, &b, &c}) k->conn->held.clear();
  EXPECT_LT(hub->heldBytes(), 1024u);
}

TEST(RealtimeHub, FilteredSendsAskOncePerUser) {
  auto hub = testHub();
  HubClient ana1(*hub), bia(*hub, true, "bia"), ana2(*hub);
  std::vector<std::string> asked;
  hub->SendMessageIf({{"channel", "monitor"}, {"id", "t1"}}, [&](const Viewer& v) {
    asked.push_back(v.user);
    return v.user == "ana";
  });
  // Ana has two connections but is asked about once, and the users come in the order they
  // connected.
  EXPECT_EQ(asked, (std::vector<std::string>{"ana", "bia"}));
  const std::string t1 = R"(["monitor",{"data":{"channel":"monitor","id":"t1","user_id":"system"}}])";
  EXPECT_EQ(ana1.events(), std::vector<std::string>{t1});
  EXPECT_EQ(ana2.events(), std::vector<std::string>{t1});
  EXPECT_TRUE(bia.events().empty());

  asked.clear();
  // Here the callback builds the message itself, so each user can get different content while the
  // work is still done once per user.
  hub->SendMessageFor([&](const Viewer& v) -> std::optional<json> {
    asked.push_back(v.user);
    return json{{"channel", "monitor"}, {"for", v.name}};
  });
  EXPECT_EQ(asked, (std::vector<std::string>{"ana", "bia"}));
  EXPECT_EQ(ana1.events().back(), R"(["monitor",{"data":{"channel":"monitor","for":"Ana Souza","user_id":"system"}}])");
  // Both of Ana's connections hold the same text object, so it was also encoded only once for her.
  EXPECT_EQ(ana1.conn->held.back().get(), ana2.conn->held.back().get());
  EXPECT_EQ(bia.events().back(), R"(["monitor",{"data":{"channel":"monitor","for":"bia","user_id":"system"}}])");
}

TEST(RealtimeHub, OverTheTotalCapClientsThatAreBehindAreDropped) {
  HubOptions o;
  // Each message below is a little over 40 KiB: two make about 80 KiB and fit, the third brings
  // the total to about 120 KiB.
  o.engine.maxTotalBytes = 100 * 1024;
  auto hub = testHub(nullptr, o);
  HubClient reading(*hub), stalled(*hub), late(*hub);
  stalled.conn->unread = 3;  // has frames it has not taken yet
  late.conn->unread = 1;
  // The same string is used four times, but i differs, so each message is encoded and counted on
  // its own.
  std::string big(40 * 1024, 'x');
  for (int i = 0; i < 4; ++i) hub->SendMessage({{"channel", "flood"}, {"i", i}, {"content", big}});
  // The fake conns keep every frame, so the total passes the cap at the third.
  EXPECT_TRUE(stalled.conn->isClosed());
  // A backlog of a single frame is enough to be dropped; the size of the backlog does not decide
  // it.
  EXPECT_TRUE(late.conn->isClosed());
  EXPECT_EQ(stalled.conn->closeCode, http::CloseCode::PolicyViolation);
  // The two messages from before the cap was passed.
  EXPECT_EQ(stalled.events().size(), 2u);
  // A client with no backlog is kept and served even though the total is still over the cap, since
  // dropping it would punish a client that keeps up.
  EXPECT_EQ(reading.events().size(), 4u);
  EXPECT_EQ(hub->ConnectedClients(), std::vector<std::string>{reading.sid});
}

TEST(RealtimeHub, StopClosesEveryConnectionAsGoingAway) {
  auto hub = testHub();
  // The second client never joined a namespace; stopping has to reach such connections too.
  HubClient a(*hub), b(*hub, false);
  hub->stop();
  for (auto* k : {&a, &b}) {
    EXPECT_TRUE(k->conn->isClosed());
    EXPECT_EQ(k->conn->closeCode, http::CloseCode::GoingAway);
  }
  EXPECT_TRUE(hub->ConnectedClients().empty());
  // Sending after the stop must be harmless and deliver nothing.
  hub->SendMessage({{"channel", "alert"}});
  EXPECT_TRUE(a.events().empty());
  // A second stop has to be accepted, as shutdown may be requested more than once.
  hub->stop();
}

TEST(RealtimeHub, SlowClientDoesNotHoldUpTheOthers) {
  auto hub = testHub();
  HubClient slow(*hub), fast(*hub);
  // The open packet and the CONNECT answer are already recorded, so the limit is 3: the first
  // event fits and the second closes the connection.
  slow.conn->limit = slow.conn->frames().size() + 1;
  for (int i = 0; i < 5; ++i) hub->SendMessage({{"n", i}});
  EXPECT_TRUE(slow.conn->isClosed());
  // All five arrive, including those sent after the slow client failed in the middle of the
  // series.
  EXPECT_EQ(fast.events().size(), 5u);
  EXPECT_EQ(hub->ConnectedClients(), std::vector<std::string>{fast.sid});
}

TEST(RealtimeHub, SocketThatNeverJoinsIsClosed) {
  HubOptions o;
  // Time allowed between opening the connection and a successful CONNECT.
  o.connectTimeout = 30ms;
  auto hub = testHub(nullptr, o);
  // Completes the Engine.IO handshake and then stays silent, so only the missing CONNECT can get
  // it closed.
  HubClient idle(*hub, false);
  HubClient joined(*hub);
  EXPECT_TRUE(eventually([&] { return idle.conn->isClosed(); }));
  EXPECT_FALSE(joined.conn->isClosed());
}
