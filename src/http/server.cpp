// The only translation unit that sees Asio/Beast. A few threads run the I/O
// (each connection serialised by its strand) and, while one of them stays
// free, quick handlers too; the rest of the handlers run on a pool.
#include <utility>

#include "http/server.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

// Boost 1.74 looks for coroutines on clang only through <experimental/coroutine>.
#if defined(__clang__) && !defined(BOOST_ASIO_HAS_CO_AWAIT) && defined(__cpp_impl_coroutine)
#define BOOST_ASIO_HAS_CO_AWAIT 1
#endif
#include <boost/asio.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>
#include <unordered_map>
#include <condition_variable>

#include "core/logger.hpp"
#include "core/strings.hpp"

namespace bv::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using asio::awaitable;
using asio::use_awaitable;
using tcp = asio::ip::tcp;

// Takes at most 48 frames and 4096 bytes of stack text. The catch blocks call it after unwinding,
// so the frames show the way to the catch and not to the throwing line.
void logHandlerFault(const std::string& what, const Request& req) {
  void* frames[48];
  int n = ::backtrace(frames, 48);
  std::string stack;
  if (char** syms = ::backtrace_symbols(frames, n)) {
    // The size check comes before each append, so the last symbol can overshoot 4096; the resize
    // after the loop cuts it back.
    for (int i = 0; i < n && stack.size() < 4096; ++i) {
      stack += syms[i];
      stack += '\n';
    }
    // backtrace_symbols returns one malloc'd block that holds the strings too, so the array alone
    // is freed.
    std::free(syms);
  }
  if (stack.size() > 4096) stack.resize(4096);
  logger::error("handler panic recovered",
                {{"err", what}, {"method", req.method}, {"path", req.path}, {"stack", stack}});
}

namespace {

std::string tempDirOf(const ServerOptions& o) {
  if (!o.tempDir.empty()) return o.tempDir;
  const char* t = std::getenv("TMPDIR");
  // A TMPDIR that is set but empty counts as unset, otherwise the spill path would start at the
  // root directory.
  return t && *t ? t : "/tmp";
}

// Turns whatever the handler throws into a logged 500. Callers run it on a pool thread or inside
// the connection's coroutine, where an escaping exception would take down more than this one
// request.
Response runHandler(const Router& router, Request& req) {
  try {
    return router.dispatch(req);
  } catch (const std::exception& e) {
    logHandlerFault(e.what(), req);
  } catch (...) {
    logHandlerFault("unknown exception", req);
  }
  Response r(500, "{\"error\":\"internal server error\"}\n", "application/json");
  return r;
}

// Completes when an async route answers, from whatever thread it answers on.
auto asyncRoute(const AsyncHandler& h, Request& req) {
  // Both h and req are held by reference; that works because the awaiting coroutine stays
  // suspended, with its frame alive, until the handler below is invoked.
  return asio::async_initiate<decltype(use_awaitable), void(std::exception_ptr, Response)>(
      [&h, &req](auto handler) {
        auto ex = asio::get_associated_executor(handler);
        // The completion handler is move-only while the respond callback gets copied, so the
        // copies share it through a pointer.
        auto shared = std::make_shared<std::optional<decltype(handler)>>(std::move(handler));
        auto once = std::make_shared<std::atomic<bool>>(false);
        Respond respond = [shared, once, ex](Response r) {
          // The first answer wins. Resuming the coroutine twice would be undefined, so a late or
          // repeated answer is dropped, including the 500 below when the route had already
          // answered before throwing.
          if (once->exchange(true)) return;
          // Posting brings the coroutine back onto its own executor, even when the route answers
          // on a foreign thread or before h has returned.
          asio::post(ex, [shared, r = std::move(r)]() mutable {
            (**shared)(std::exception_ptr(), std::move(r));
          });
        };
        try {
          h(req, respond);
        } catch (const std::exception& e) {
          logHandlerFault(e.what(), req);
          respond(Response(500, "{\"error\":\"internal server error\"}\n", "application/json"));
        }
      },
      use_awaitable);
}

// Streamed answers are produced by blocking code on a serving thread, so
// they are written outside Asio: a non-blocking send, and a poll bounded by
// `step` whenever the client's window is full. A client that takes nothing
// for that long is dropped and the thread goes back to serving.
bool sendAll(int fd, iovec* iov, int count, std::chrono::milliseconds step) {
  // Consumes the iovec array in place: after a partial send, iov and count describe what is still
  // unsent, so the caller's array can't be reused afterwards.
  while (count > 0) {
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = size_t(count);
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error in place of a SIGPIPE that would kill
    // the process; MSG_DONTWAIT makes a full window show up as EAGAIN, so the wait happens in poll
    // with its bound.
    ssize_t w = ::sendmsg(fd, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      pollfd p{fd, POLLOUT, 0};
      int r;
      while ((r = ::poll(&p, 1, int(step.count()))) < 0 && errno == EINTR) {
      }
      // Zero means the step ran out with no room in the window; the client is then given up just
      // like one whose socket reports an error.
      if (r <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
      continue;
    }
    size_t left = size_t(w);
    // Skips the entries sent whole, then trims the one cut in the middle. With lengths 3, 5 and 2
    // and 4 bytes sent, the first entry is dropped, left becomes 1, and the second goes on from
    // its second byte with length 4.
    while (count > 0 && left >= iov->iov_len) {
      left -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
  }
  return true;
}

bool sendText(int fd, std::string_view text, std::chrono::milliseconds step) {
  iovec v{const_cast<char*>(text.data()), text.size()};
  return sendAll(fd, &v, 1, step);
}

// Frames each write as one HTTP/1.1 chunk. A failed send is sticky: later writes return false at
// once, because a chunk cut in the middle leaves the stream unusable for anything that follows.
class ChunkWriter : public StreamWriter {
 public:
  ChunkWriter(int fd, std::chrono::milliseconds step) : fd_(fd), step_(step) {}
  bool write(std::string_view data) override {
    if (failed_) return false;
    // A chunk of size zero is the end marker of a chunked body, so an empty write must send
    // nothing.
    if (data.empty()) return true;
    char head[32];
    // The chunk size is hexadecimal: 255 bytes of data give the head "ff" and a line end. Head,
    // data and tail go out in one sendmsg without copying the data.
    int n = std::snprintf(head, sizeof head, "%zx\r\n", data.size());
    char tail[] = "\r\n";
    iovec v[3] = {{head, size_t(n)}, {const_cast<char*>(data.data()), data.size()}, {tail, 2}};
    if (!sendAll(fd_, v, 3, step_)) failed_ = true;
    return !failed_;
  }
  bool finish() {
    if (failed_) return false;
    // The zero chunk tells the client that the body is complete and lets the connection carry
    // another request.
    return sendText(fd_, "0\r\n\r\n", step_);
  }
  bool failed() const { return failed_; }

 private:
  int fd_;
  std::chrono::milliseconds step_;
  bool failed_ = false;
};

// The text in extra goes in verbatim, so it must be empty or made of whole header lines, each with
// its own CRLF. The blank line that ends the block is added here.
std::string headerBlock(const Response& res, bool keepAlive, const std::string& extra) {
  std::string h = "HTTP/1.1 " + std::to_string(res.status) + " " + statusText(res.status) + "\r\n";
  for (auto& [k, v] : res.headers) h += k + ": " + v + "\r\n";
  h += extra;
  if (!keepAlive) h += "Connection: close\r\n";
  h += "\r\n";
  return h;
}

// Formats an HTTP date in GMT; time 0 gives "Thu, 01 Jan 1970 00:00:00 GMT". writeResponse
// compares this text with If-Modified-Since, so a changed format would stop the 304 answers.
std::string httpDate(time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// Senders on any thread queue frames under mu_, and a chain of writeNext calls on the strand
// drains them. writing_ marks that a chain exists, since Beast allows one write at a time. Posted
// work and completion handlers hold a shared_ptr to the object, so it outlives them.
class WsConnImpl : public WebSocketConn, public std::enable_shared_from_this<WsConnImpl> {
 public:
  WsConnImpl(websocket::stream<beast::tcp_stream> ws, std::string remote, size_t limit, size_t byteLimit)
      : ws_(std::move(ws)),
        remote_(std::move(remote)),
        limit_(limit),
        byteLimit_(byteLimit),
        killTimer_(ws_.get_executor()) {}

  // Returns false once the connection is closing, and the frame is then dropped. True means
  // queued, not delivered.
  bool send(SharedText text) override {
    if (!text) return true;
    std::lock_guard lk(mu_);
    if (closed_) return false;
    // A client that can't keep up is dropped; the server keeps going. A frame
    // into an empty queue always fits, so one large message still goes out.
    if (queue_.size() >= limit_ || (!queue_.empty() && queuedBytes_ + text->size() > byteLimit_)) {
      closeLocked(CloseCode::PolicyViolation);
      return false;
    }
    queuedBytes_ += text->size();
    queue_.push_back(std::move(text));
    kickLocked();
    return true;
  }
  std::size_t backlog() const override {
    std::lock_guard lk(mu_);
    // writeNext pops a frame before writing it, so the one in flight is added through writing_.
    return queue_.size() + (writing_ ? 1 : 0);
  }
  void close(CloseCode code) override {
    std::lock_guard lk(mu_);
    closeLocked(code);
  }
  std::string remoteAddr() const override { return remote_; }

  websocket::stream<beast::tcp_stream>& stream() { return ws_; }

  // On the strand, once the handshake is done: frames queued meanwhile go out.
  void start() {
    std::lock_guard lk(mu_);
    // Until this is set, kickLocked and closeLocked post nothing, because no frame may go out
    // before the handshake answer. A close asked for in the meantime is therefore carried out
    // here.
    started_ = true;
    if (closed_) {
      post([](WsConnImpl& c) { c.finishClose(); });
      return;
    }
    kickLocked();
  }

  // On the strand.
  void abort() {
    // Errors are ignored, since the socket may already be closed. Closing it makes a pending read
    // fail, which ends readLoop and so leads to onClose.
    boost::system::error_code ec;
    auto& sock = beast::get_lowest_layer(ws_).socket();
    sock.shutdown(tcp::socket::shutdown_both, ec);
    sock.close(ec);
  }

  // Runs for the whole life of the WebSocket and keeps reading even when no text is expected,
  // because Beast handles ping, pong and close frames inside a read.
  awaitable<void> readLoop(WebSocketCallbacks cb) {
    beast::flat_buffer buf;
    for (;;) {
      boost::system::error_code ec;
      co_await ws_.async_read(buf, asio::redirect_error(use_awaitable, ec));
      if (ec) break;
      // Binary messages are discarded; the buffer must still be emptied, or the next message would
      // be appended to this one.
      if (!ws_.got_text()) {
        buf.consume(buf.size());
        continue;
      }
      auto d = buf.data();
      std::string_view text(static_cast<const char*>(d.data()), d.size());
      // The view points into buf and is valid during this call alone. The callback runs on the
      // strand, so a slow one holds up this connection's writes as well.
      if (cb.onText) cb.onText(text);
      buf.consume(buf.size());
    }
    {
      std::lock_guard lk(mu_);
      closed_ = true;
      closeSent_ = true;  // the peer is gone or the close handshake is over
      queue_.clear();
      queuedBytes_ = 0;
    }
    // The timer's pending wait holds a shared_ptr to this object; cancelling releases it now and
    // not after the five seconds.
    killTimer_.cancel();
    // Called after mu_ is released, so the callback may call send, close or backlog, each of which
    // takes the same mutex.
    if (cb.onClose) cb.onClose();
  }

 private:
  template <class F>
  void post(F f) {
    asio::post(ws_.get_executor(), [self = shared_from_this(), f = std::move(f)] { f(*self); });
  }
  // The caller holds mu_. Setting writing_ before posting keeps a second send, arriving before
  // writeNext runs, from starting a second chain.
  void kickLocked() {
    if (!started_ || writing_ || queue_.empty()) return;
    writing_ = true;
    post([](WsConnImpl& c) { c.writeNext(); });
  }
  // The caller holds mu_. The first close decides the code; later calls change nothing. Frames
  // still queued are thrown away, so the Close frame has at most the frame in flight ahead of it.
  void closeLocked(CloseCode code) {
    if (closed_) return;
    closed_ = true;
    closeCode_ = code;
    queue_.clear();
    queuedBytes_ = 0;
    if (started_) post([](WsConnImpl& c) { c.finishClose(); });
  }
  // On the strand: the Close frame follows the frame being written, if any.
  void finishClose() {
    // Armed once, before waiting for the writer, so the five seconds also cover a write that is
    // stuck on a client that reads nothing.
    if (!killArmed_) {
      killArmed_ = true;
      killTimer_.expires_after(std::chrono::seconds(5));
      killTimer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (!ec) self->abort();
      });
    }
    {
      std::lock_guard lk(mu_);
      // The running chain sees closed_ after its current frame and sends the Close itself; a
      // second chain here would overlap the two writes.
      if (writing_) return;
      writing_ = true;
    }
    writeNext();
  }
  // On the strand, with writing_ set.
  void writeNext() {
    // Picks the next step under the lock and does the I/O outside it. An empty msg after the block
    // stands for "send Close"; that is unambiguous because send never queues a null text.
    SharedText msg;
    CloseCode code{};
    {
      std::lock_guard lk(mu_);
      // Checked before the queue, so closing takes precedence over data. closeSent_ makes the
      // Close go out once at most and ends the chain when the peer is already gone.
      if (closed_) {
        if (closeSent_) {
          writing_ = false;
          return;
        }
        closeSent_ = true;
        code = closeCode_;
      } else if (queue_.empty()) {
        writing_ = false;
        return;
      } else {
        msg = std::move(queue_.front());
        queue_.pop_front();
        queuedBytes_ -= msg->size();
      }
    }
    if (!msg) {
      // The peer's answering Close ends readLoop; the timer covers a peer that never answers.
      ws_.async_close(websocket::close_reason(static_cast<std::uint16_t>(code)),
                      [self = shared_from_this()](boost::system::error_code ec) {
                        if (ec) self->abort();
                      });
      return;
    }
    ws_.text(true);
    // The lambda keeps msg alive because asio::buffer merely points at its text. One frame is in
    // flight at a time, and its completion starts the next.
    ws_.async_write(asio::buffer(*msg), [self = shared_from_this(), msg](boost::system::error_code ec, size_t) {
      if (ec) {
        {
          std::lock_guard lk(self->mu_);
          // Marks the connection finished before aborting, so that senders get false and a pending
          // finishClose finds nothing left to write.
          self->closed_ = true;
          self->closeSent_ = true;
          self->writing_ = false;
          self->queue_.clear();
          self->queuedBytes_ = 0;
        }
        self->abort();
        return;
      }
      self->writeNext();
    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  std::string remote_;
  size_t limit_;
  size_t byteLimit_;
  asio::steady_timer killTimer_;  // strand only
  bool killArmed_ = false;        // strand only
  mutable std::mutex mu_;
  std::deque<SharedText> queue_;
  size_t queuedBytes_ = 0;
  bool started_ = false;
  bool writing_ = false;
  bool closed_ = false;     // no more frames accepted
  bool closeSent_ = false;  // or nothing more can be written
  CloseCode closeCode_ = CloseCode::Normal;
};

}  // namespace

// Sessions run as coroutines, each on its connection's strand. A request goes from serveConnection
// through runRoute or asyncRoute to its answer; the atomics and mutexes here are what connections,
// pool jobs and shutdown share.
struct Server::Impl {
  // Held by reference, so the router must outlive the server.
  const Router& router;
  ServerOptions opts;
  std::uint16_t boundPort = 0;
  std::atomic<bool> stopped{false};

  // What shutdown needs to know of each connection. Touched only on the
  // connection's strand, apart from the registry itself.
  struct Conn {
    tcp::socket* sock = nullptr;
    bool busy = false;  // a request is being read or answered
    bool alive = true;
  };
  std::mutex connMu;
  // Keyed by raw pointer for erasing; the shared_ptr keeps the record alive for work posted by
  // closeIdle, and the executor is the strand to post it to.
  std::unordered_map<Conn*, std::pair<std::shared_ptr<Conn>, asio::any_io_executor>> conns;
  std::atomic<bool> draining{false};
  std::mutex drainMu;
  std::condition_variable drainCv;
  int inFlight = 0;  // under drainMu
  std::atomic<std::size_t> largeUploads{0};
  int ioThreads = 1;
  int inlineBudget = 0;
  std::atomic<int> inlineRunning{0};
  std::atomic<std::size_t> poolWaiting{0};
  // Last, so that the connections' coroutines, destroyed with the context
  // or with a job of the pool, still find the registry above.
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  asio::thread_pool handlerPool;
  std::vector<std::thread> threads;

  Impl(const Router& r, ServerOptions o)
      : router(r), opts(std::move(o)), handlerPool(std::size_t(std::max(1, opts.workers))) {
    // One thread more than there are cores, and at least two, so that one can stay free for I/O.
    // With 4 cores that is 5 threads and room for 4 inline handlers; an unknown core count of 0
    // ends up as 2 and 1.
    ioThreads = opts.ioThreads > 0 ? opts.ioThreads : int(std::thread::hardware_concurrency()) + 1;
    ioThreads = std::max(2, ioThreads);
    inlineBudget = ioThreads - 1;
  }

  // The handler and, for a streamed answer, its writing: blocking code.
  Response handleAndStream(Request& req, bool& keepAlive, tcp::socket& sock) {
    Response res = runHandler(router, req);
    // Read after the handler returns, so a shutdown that began meanwhile still puts "Connection:
    // close" into a streamed header.
    if (draining) keepAlive = false;
    if (res.stream) writeStreamed(sock, res, req, keepAlive, opts.writeTimeout);
    return res;
  }

  // Tries an I/O thread first, then the pool, then gives up with a 503. Running inline saves two
  // thread hops, and the budget keeps blocking handlers from occupying the last I/O thread.
  awaitable<Response> runRoute(Request& req, bool& keepAlive, tcp::socket& sock) {
    // fetch_add returns the count before this request: with a budget of 4, callers that see 0 to 3
    // run here and the one that sees 4 undoes its increment and goes to the pool.
    if (inlineRunning.fetch_add(1) < inlineBudget) {
      struct Leave {
        std::atomic<int>& n;
        ~Leave() { n.fetch_sub(1); }
      } leave{inlineRunning};
      co_return handleAndStream(req, keepAlive, sock);
    }
    inlineRunning.fetch_sub(1);
    // Counts jobs that wait for a pool thread; a job leaves the count when it starts, so running
    // handlers don't use up the queue limit.
    if (poolWaiting.fetch_add(1) >= opts.handlerQueueLimit) {
      poolWaiting.fetch_sub(1);
      keepAlive = false;
      co_return busyAnswer();
    }
    co_return co_await asio::async_initiate<decltype(use_awaitable), void(std::exception_ptr, Response)>(
        [this, &req, &keepAlive, &sock](auto handler) {
          // The captured references stay valid because the session coroutine is suspended until
          // the handler is invoked. Nothing else uses the socket meanwhile, so the pool thread may
          // write a streamed answer to it directly.
          asio::post(handlerPool, [this, &req, &keepAlive, &sock, handler = std::move(handler)]() mutable {
            poolWaiting.fetch_sub(1);
            Response r = handleAndStream(req, keepAlive, sock);
            auto ex = asio::get_associated_executor(handler);
            // Back to the connection's strand, where the rest of serveConnection must run.
            asio::post(ex, [handler = std::move(handler), r = std::move(r)]() mutable {
              handler(std::exception_ptr(), std::move(r));
            });
          });
        },
        use_awaitable);
  }

  void requestStarted() {
    std::lock_guard lk(drainMu);
    ++inFlight;
  }
  void requestEnded() {
    {
      std::lock_guard lk(drainMu);
      --inFlight;
    }
    // Notified after the lock is released, so the woken shutdown doesn't run straight into a held
    // mutex.
    drainCv.notify_all();
  }

  // Closes every connection that waits for a request; busy ones close
  // after their answer.
  void closeIdle() {
    std::lock_guard lk(connMu);
    for (auto& [raw, entry] : conns) {
      // The flags and the socket belong to the connection's strand, so the check and the close are
      // posted there. The captured shared_ptr keeps the record valid if the session ends first;
      // its sock is then null.
      asio::post(entry.second, [c = entry.first] {
        if (!c->alive || c->busy || !c->sock) return;
        boost::system::error_code ec;
        c->sock->shutdown(tcp::socket::shutdown_both, ec);
        c->sock->close(ec);
      });
    }
  }

  awaitable<void> acceptLoop() {
    for (;;) {
      boost::system::error_code ec;
      // Each accepted socket gets a strand of its own, and the session is spawned on it. That is
      // what lets the session's state go without locks on several I/O threads.
      tcp::socket sock(asio::make_strand(ioc));
      co_await acceptor.async_accept(sock, asio::redirect_error(use_awaitable, ec));
      if (ec) {
        if (stopped || draining || ec == asio::error::operation_aborted) co_return;
        // Out of descriptors (EMFILE) and the like persist for a while:
        // retrying at once would spin a core until they clear.
        asio::steady_timer pause(ioc, std::chrono::milliseconds(50));
        co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
        continue;
      }
      // Turns off Nagle's algorithm, so a small answer isn't held back until earlier data is
      // acknowledged.
      sock.set_option(tcp::no_delay(true), ec);
      auto ex = sock.get_executor();
      asio::co_spawn(ex, session(std::move(sock)), asio::detached);
    }
  }

  // A short answer on a connection whose request is not read further; the
  // connection closes after it.
  awaitable<void> refuse(beast::tcp_stream& stream, const Request& req, Response res) {
    stream.expires_after(opts.writeTimeout);
    co_await writeResponse(stream, req, res, false);
    boost::system::error_code ig;
    // Shuts down the sending side alone, so the client sees the end of the answer; the socket
    // closes when the session ends.
    stream.socket().shutdown(tcp::socket::shutdown_send, ig);
  }

  awaitable<void> session(tcp::socket sock) {
    beast::tcp_stream stream(std::move(sock));
    beast::flat_buffer buf;
    std::string remote;
    {
      boost::system::error_code ec;
      auto ep = stream.socket().remote_endpoint(ec);
      // A peer that has already gone leaves remote empty; the session still proceeds and fails at
      // its first read.
      if (!ec) remote = ep.address().to_string() + ":" + std::to_string(ep.port());
    }
    auto conn = std::make_shared<Conn>();
    conn->sock = &stream.socket();
    {
      std::lock_guard lk(connMu);
      conns.emplace(conn.get(), std::make_pair(conn, stream.get_executor()));
    }
    // Declared after stream, so it is destroyed first: the pointer to the socket is cleared before
    // the socket goes away, on every exit including the coroutine being destroyed.
    struct Unregister {
      Impl* impl;
      std::shared_ptr<Conn> c;
      ~Unregister() {
        c->alive = false;
        c->sock = nullptr;
        std::lock_guard lk(impl->connMu);
        impl->conns.erase(c.get());
      }
    } unregister{this, conn};
    co_await serveConnection(stream, buf, remote, *conn);
  }

  awaitable<void> serveConnection(beast::tcp_stream& stream, beast::flat_buffer& buf, const std::string& remote,
                                  Conn& conn) {
    std::vector<char> chunk;  // sized on the first body: idle and WebSocket connections stay small
    bool first = true;
    for (;;) {
      boost::system::error_code ec;
      // busy is cleared before draining is read, while shutdown sets draining before it posts
      // closeIdle. Either this check ends the loop or the posted close finds the connection idle.
      conn.busy = false;
      if (draining) co_return;
      // The wait for a request's first bytes is the idle deadline (the
      // header deadline on a new connection), the rest of its header block
      // the header deadline.
      if (buf.size() == 0) {
        stream.expires_after(first ? opts.headerTimeout : opts.idleTimeout);
        std::size_t n = co_await stream.async_read_some(buf.prepare(2048), asio::redirect_error(use_awaitable, ec));
        if (ec) co_return;
        buf.commit(n);
      }
      first = false;
      bhttp::request_parser<bhttp::buffer_body> parser;
      // Set before the header is parsed, so a Content-Length above the server-wide limit already
      // fails in async_read_header and gets a 413. The route's own limit replaces it further down.
      parser.body_limit(opts.maxBodySize);
      parser.header_limit(64 * 1024);
      stream.expires_after(opts.headerTimeout);
      co_await bhttp::async_read_header(stream, buf, parser, asio::redirect_error(use_awaitable, ec));
      if (ec) {
        if (ec == bhttp::error::body_limit) {
          Request none;
          co_await refuse(stream, none, tooLargeAnswer());
        }
        co_return;
      }
      conn.busy = true;

      Request req;
      auto& hdr = parser.get();
      req.method = std::string(hdr.method_string());
      req.target = std::string(hdr.target());
      req.remoteAddr = remote;
      for (auto& f : hdr) req.headers.emplace(std::string(f.name_string()), std::string(f.value()));
      {
        // Split before decoding, so an encoded question mark stays part of the path. "/a?x=1"
        // gives the path "/a" and the query "x=1"; a path that fails to decode is used as
        // received.
        auto q = req.target.find('?');
        req.rawPath = req.target.substr(0, q);
        if (q != std::string::npos) req.rawQuery = req.target.substr(q + 1);
        auto d = urlDecode(req.rawPath);
        req.path = d ? *d : req.rawPath;
      }
      if (auto cl = parser.content_length()) req.declaredSize = *cl;
      bool keepAlive = hdr.keep_alive();
      const Router::AsyncMount* mount = router.findAsync(req.path);

      if (mount && websocket::is_upgrade(hdr)) {
        // Frees the 64 KiB body buffer, because this coroutine's frame stays alive as long as the
        // WebSocket does.
        std::vector<char>().swap(chunk);
        conn.alive = false;  // the WebSocket owns the socket from here
        conn.sock = nullptr;
        co_await upgrade(std::move(stream), std::move(buf), parser.release(), std::move(req), mount, remote);
        co_return;
      }

      // Requests under an async mount aren't counted, so a long poll that is still waiting doesn't
      // hold up shutdown until its deadline.
      if (!mount) requestStarted();
      // Ends the count on each way out of the iteration, whether co_return, continue or an
      // exception, after the answer has been written.
      struct Ended {
        Impl* impl;
        bool counted;
        ~Ended() {
          if (counted) impl->requestEnded();
        }
      } ended{this, !mount};

      // Decide on the headers before reading a body: the token check, the
      // route and the declared size against the route's limit. Nothing of
      // a refused body is read; its connection closes after the answer.
      const bool hasBody = !parser.is_done();
      UploadSlot slot;
      if (hasBody) {
        if (mount) {
          req.bodyLimit = opts.mountBodyLimit;
          if (req.declaredSize && *req.declaredSize > req.bodyLimit) {
            co_await refuse(stream, req, tooLargeAnswer());
            co_return;
          }
        } else {
          Response verdict = admitOnHeaders(req);
          if (verdict.status != 0) {
            co_await refuse(stream, req, std::move(verdict));
            co_return;
          }
        }
        // The parser enforces this while bytes arrive, which covers chunked bodies that declare no
        // size. The smaller limit wins: a route limit of 16 MiB under a server limit of 10 MiB
        // gives 10 MiB.
        parser.body_limit(std::min(req.bodyLimit, opts.maxBodySize));
        // A body known to outgrow memory takes its slot before anything is read, so a refusal
        // costs the client no upload.
        if (req.declaredSize && *req.declaredSize > opts.memBodyLimit && !slot.take(*this)) {
          co_await refuse(stream, req, busyAnswer());
          co_return;
        }
      }

      // Sent after the checks above, so a client that waits for it never starts sending a body
      // that is refused.
      if (iequalsAscii(std::string(hdr[bhttp::field::expect]), "100-continue") && hasBody) {
        bhttp::response<bhttp::empty_body> cont{bhttp::status::continue_, hdr.version()};
        stream.expires_after(opts.writeTimeout);
        co_await bhttp::async_write(stream, cont, asio::redirect_error(use_awaitable, ec));
        if (ec) co_return;
      }

      // Body: memory first, a temp file once it outgrows the threshold.
      int spillFd = -1;
      if (!parser.is_done() && chunk.empty()) chunk.resize(64 * 1024);
      // buffer_body makes the parser write into chunk, which has to be handed over afresh for each
      // read.
      while (!parser.is_done()) {
        parser.get().body().data = chunk.data();
        parser.get().body().size = chunk.size();
        // The deadline is per read and not for the whole body: a large upload may take long as
        // long as bytes keep coming.
        stream.expires_after(opts.bodyStepTimeout);
        co_await bhttp::async_read_some(stream, buf, parser, asio::redirect_error(use_awaitable, ec));
        // Says that chunk is full, which is the normal way for a step to end here, not a failure.
        if (ec == bhttp::error::need_buffer) ec = {};
        if (ec) {
          if (spillFd >= 0) ::close(spillFd), ::unlink(req.bodyFile.c_str());
          if (ec == bhttp::error::body_limit) co_await refuse(stream, req, tooLargeAnswer());
          co_return;
        }
        // The parser lowers size by what it wrote: 60000 left of 65536 means 5536 new bytes.
        size_t n = chunk.size() - parser.get().body().size;
        req.bodySize += n;
        // With a limit of 1048576, 1000000 bytes held and 65536 new ones exceed it. The bytes held
        // move to the file first and this chunk follows below, so the order is kept and the body
        // ends up in one place.
        if (spillFd < 0 && req.body.size() + n > opts.memBodyLimit) {
          // A body without a declared size takes its upload slot here.
          if (!slot.held() && !slot.take(*this)) {
            co_await refuse(stream, req, busyAnswer());
            co_return;
          }
          req.bodyFile = tempDirOf(opts) + "/bv-body-XXXXXX";
          // mkostemp replaces the XXXXXX in bodyFile itself, so the field holds the real path
          // afterwards. O_CLOEXEC keeps the descriptor out of child processes.
          spillFd = ::mkostemp(req.bodyFile.data(), O_CLOEXEC);
          if (spillFd < 0) co_return;
          if (!req.body.empty()) (void)!::write(spillFd, req.body.data(), req.body.size());
          req.body.clear();
          req.body.shrink_to_fit();
        }
        if (spillFd >= 0) {
          if (::write(spillFd, chunk.data(), n) != ssize_t(n)) {
            ::close(spillFd);
            ::unlink(req.bodyFile.c_str());
            co_return;
          }
        } else {
          req.body.append(chunk.data(), n);
        }
      }
      if (spillFd >= 0) ::close(spillFd);
      // Slots limit spooling and not handling, so the place is given back before a possibly slow
      // handler runs.
      slot.release();

      Response res;
      bool streamed = false;
      if (mount) {
        res = co_await asyncRoute(mount->handler, req);
      } else {
        res = co_await runRoute(req, keepAlive, stream.socket());
        streamed = bool(res.stream);
      }
      // The handler has returned and any streamed answer is written, so the spooled body is no
      // longer needed; a handler can't count on the path beyond its answer.
      if (!req.bodyFile.empty()) ::unlink(req.bodyFile.c_str());
      // handleAndStream has already sent the answer. A status below zero is writeStreamed's mark
      // for a broken connection.
      if (streamed) {
        if (res.status < 0 || !keepAlive) co_return;
        continue;
      }

      // Checked again because shutdown may have begun while the handler ran; the client then
      // learns of the close from the header.
      if (draining) keepAlive = false;
      bool ok = co_await writeResponse(stream, req, res, keepAlive);
      if (res.removeFileAfter && !res.filePath.empty()) ::unlink(res.filePath.c_str());
      if (!ok || !keepAlive) {
        boost::system::error_code ig;
        stream.socket().shutdown(tcp::socket::shutdown_send, ig);
        co_return;
      }
    }
  }

  // A counted place among the bodies being spooled to temp files.
  class UploadSlot {
   public:
    ~UploadSlot() { release(); }
    bool take(Impl& impl) {
      // Taking a slot twice counts once, so the check on the declared size and the one at the
      // spill may both ask for it.
      if (impl_) return true;
      // Adds first and undoes the increment on refusal, so two connections can't both take the
      // last place. With a maximum of 4, those that see 0 to 3 get in.
      if (impl.largeUploads.fetch_add(1) >= impl.opts.maxLargeUploads) {
        impl.largeUploads.fetch_sub(1);
        return false;
      }
      impl_ = &impl;
      return true;
    }
    bool held() const { return impl_ != nullptr; }
    void release() {
      if (impl_) impl_->largeUploads.fetch_sub(1);
      impl_ = nullptr;
    }

   private:
    Impl* impl_ = nullptr;
  };

  // A middleware that throws gives a 500 verdict; its non-zero status makes the caller refuse the
  // request, so a failed check never lets a body through.
  Response admitOnHeaders(Request& req) {
    try {
      return router.admit(req);
    } catch (const std::exception& e) {
      logHandlerFault(e.what(), req);
    } catch (...) {
      logHandlerFault("unknown exception", req);
    }
    return Response(500, "{\"error\":\"internal server error\"}\n", "application/json");
  }

  static Response tooLargeAnswer() {
    return Response(413, "{\"error\":\"request body too large\"}\n", "application/json");
  }
  static Response busyAnswer() {
    Response r(503, "{\"error\":\"too many uploads in progress, try again later\"}\n", "application/json");
    r.set("Retry-After", "5");
    return r;
  }

  // Headers and chunks with a deadline per write; see sendAll.
  static void writeStreamed(tcp::socket& sock, Response& r, const Request& req, bool keepAlive,
                            std::chrono::milliseconds step) {
    // Length and chunked framing exclude each other in HTTP/1.1, so a length set by the handler
    // must go.
    r.erase("Content-Length");
    std::string h = headerBlock(r, keepAlive, "Transfer-Encoding: chunked\r\n");
    int fd = sock.native_handle();
    if (!sendText(fd, h, step)) {
      // The status is reused as a signal to serveConnection that the connection can't carry
      // another request; the stream callback isn't run when the headers fail.
      r.status = -1;
      return;
    }
    ChunkWriter w(fd, step);
    try {
      r.stream(w);
    } catch (const std::exception& e) {
      logHandlerFault(e.what(), req);
    }
    if (!w.finish()) r.status = -1;
  }

  // Answers from a file when filePath is set, with 304, ranges and HEAD handled here, and
  // otherwise from the body string. Returns false when the answer didn't go out whole, so the
  // caller must not reuse the connection.
  awaitable<bool> writeResponse(beast::tcp_stream& stream, const Request& req, Response& res, bool keepAlive) {
    boost::system::error_code ec;
    bool head = req.method == "HEAD";
    if (!res.filePath.empty()) {
      int fd = ::open(res.filePath.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat st{};
      if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0) ::close(fd);
        res = notFound();
      } else {
        ::close(fd);
        std::uint64_t size = std::uint64_t(st.st_size);
        std::string lm = httpDate(st.st_mtime);
        res.set("Last-Modified", lm);
        res.set("Accept-Ranges", "bytes");
        std::string ims = req.header("If-Modified-Since");
        // Compares the text exactly, so a 304 needs the very date sent as Last-Modified; any other
        // date gets the file.
        if (!ims.empty() && ims == lm) {
          res.status = 304;
          res.filePath.clear();
          res.erase("Content-Type");
          std::string h = headerBlock(res, keepAlive, "");
          stream.expires_after(opts.writeTimeout);
          co_await asio::async_write(stream, asio::buffer(h), asio::redirect_error(use_awaitable, ec));
          co_return !ec;
        }
        std::string range = req.header("Range");
        std::uint64_t from = 0, to = size ? size - 1 : 0;
        bool partial = false;
        // A list of several ranges, or a unit other than bytes, is ignored and the whole file is
        // sent, as is an empty file.
        if (startsWith(range, "bytes=") && range.find(',') == std::string::npos && size > 0) {
          auto bounds = range.substr(6);
          auto dash = bounds.find('-');
          if (dash != std::string::npos) {
            auto a = parseInt(trimView(std::string_view(bounds).substr(0, dash)));
            auto b = parseInt(trimView(std::string_view(bounds).substr(dash + 1)));
            // For a file of 1000 bytes, "bytes=900-2000" gives from 900 and to 999, the end being
            // capped at the last byte; "bytes=900-" gives the same.
            if (a && *a >= 0 && std::uint64_t(*a) < size) {
              from = std::uint64_t(*a);
              if (b && *b >= *a) to = std::min<std::uint64_t>(std::uint64_t(*b), size - 1);
              partial = true;
            } else if (!a && b && *b > 0) {
              // A suffix range asks for the last bytes: "bytes=-200" of 1000 starts at 800, and
              // one longer than the file starts at 0.
              from = size - std::min<std::uint64_t>(std::uint64_t(*b), size);
              partial = true;
            } else {
              Response bad = textResponse(416, "invalid range: failed to overlap\n");
              bad.set("Content-Range", "bytes */" + std::to_string(size));
              // The new answer has no filePath, so the block below is skipped and the 416 goes out
              // by the in-memory path at the end.
              res = std::move(bad);
            }
          }
        }
        if (!res.filePath.empty()) {
          if (partial) {
            res.status = 206;
            res.set("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" + std::to_string(size));
          }
          // Both bounds are inclusive, hence the added one: 900 to 999 is 100 bytes. An empty file
          // needs its own case because to is 0 there as well.
          std::uint64_t len = size ? to - from + 1 : 0;
          std::string h = headerBlock(res, keepAlive, "Content-Length: " + std::to_string(len) + "\r\n");
          stream.expires_after(opts.writeTimeout);
          co_await asio::async_write(stream, asio::buffer(h), asio::redirect_error(use_awaitable, ec));
          if (ec) co_return false;
          if (head || len == 0) co_return true;
          int in = ::open(res.filePath.c_str(), O_RDONLY | O_CLOEXEC);
          if (in < 0) co_return false;
          std::vector<char> b(256 * 1024);
          std::uint64_t left = len;
          off_t off = off_t(from);
          while (left > 0) {
            ssize_t n = ::pread(in, b.data(), std::min<std::uint64_t>(left, b.size()), off);
            // A file that shrank after its size was taken ends the loop early. left is then above
            // 0 and false is returned, as the promised Content-Length can no longer be met.
            if (n <= 0) break;
            // Renewed for each block of up to 256 KiB, so a large file isn't bound to one write
            // deadline.
            stream.expires_after(opts.writeTimeout);
            co_await asio::async_write(stream, asio::buffer(b.data(), size_t(n)),
                                       asio::redirect_error(use_awaitable, ec));
            if (ec) break;
            left -= std::uint64_t(n);
            off += n;
          }
          ::close(in);
          co_return left == 0;
        }
      }
    }
    // These statuses have no body by definition, so no Content-Length is added. HEAD differs: it
    // gets the length the body would have, but not the body.
    bool noBody = res.status == 204 || res.status == 304 || (res.status >= 100 && res.status < 200);
    std::string h = headerBlock(res, keepAlive, noBody ? "" : "Content-Length: " + std::to_string(res.body.size()) + "\r\n");
    std::array<asio::const_buffer, 2> bufs{asio::buffer(h), asio::buffer(res.body)};
    stream.expires_after(opts.writeTimeout);
    if (head || noBody)
      co_await asio::async_write(stream, asio::buffer(h), asio::redirect_error(use_awaitable, ec));
    else
      co_await asio::async_write(stream, bufs, asio::redirect_error(use_awaitable, ec));
    co_return !ec;
  }

  awaitable<void> upgrade(beast::tcp_stream stream, beast::flat_buffer buf,
                          bhttp::request<bhttp::buffer_body> hreq, Request req, const Router::AsyncMount* mount,
                          std::string remote) {
    // The WebSocket stream keeps its own timeouts, and a deadline left on the TCP stream would cut
    // the connection off in the middle.
    stream.expires_never();
    websocket::stream<beast::tcp_stream> ws(std::move(stream));
    websocket::stream_base::timeout to{};
    to.handshake_timeout = std::chrono::seconds(30);
    // A quiet WebSocket is left open for as long as the peer keeps it, with no pings sent from
    // here.
    to.idle_timeout = websocket::stream_base::none();
    to.keep_alive_pings = false;
    ws.set_option(to);
    ws.read_message_max(16 * 1024 * 1024);
    auto conn = std::make_shared<WsConnImpl>(std::move(ws), remote, opts.wsQueueLimit, opts.wsQueueBytes);
    std::variant<WebSocketCallbacks, Response> decision =
        mount->ws ? mount->ws(req, conn) : std::variant<WebSocketCallbacks, Response>(notFound());
    if (auto* refusal = std::get_if<Response>(&decision)) {
      // Answered like the same request without the upgrade, never with 101.
      boost::system::error_code ec;
      auto& sock = beast::get_lowest_layer(conn->stream()).socket();
      std::string h = headerBlock(*refusal, false, "Content-Length: " + std::to_string(refusal->body.size()) + "\r\n");
      std::array<asio::const_buffer, 2> bufs{asio::buffer(h), asio::buffer(refusal->body)};
      co_await asio::async_write(sock, bufs, asio::redirect_error(use_awaitable, ec));
      conn->abort();
      co_return;
    }
    auto cb = std::get<WebSocketCallbacks>(std::move(decision));
    boost::system::error_code ec;
    co_await conn->stream().async_accept(hreq, asio::redirect_error(use_awaitable, ec));
    if (ec) {
      conn->abort();
      // The acceptor has already agreed to the connection, so it is told of the end here too,
      // because readLoop, which normally does it, never runs.
      if (cb.onClose) cb.onClose();
      co_return;
    }
    // Comes before readLoop, which doesn't return until the connection is over; frames queued
    // earlier would otherwise stay put.
    conn->start();
    co_await conn->readLoop(std::move(cb));
  }
};

Server::Server(const Router& router, ServerOptions opts) : impl_(std::make_unique<Impl>(router, std::move(opts))) {}
Server::~Server() { stop(); }

// Each step runs only while ec is clear, so the message reports the first failure. The accept loop
// is merely scheduled here; connections are served once run or start provides threads.
Status Server::listen() {
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(impl_->opts.address, ec);
  if (ec) return err("listen tcp: bad address " + impl_->opts.address);
  tcp::endpoint ep(addr, impl_->opts.port);
  impl_->acceptor.open(ep.protocol(), ec);
  // Lets a restarted server bind while connections of the previous process linger in TIME_WAIT; it
  // has to be set before bind.
  if (!ec) impl_->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(ep, ec);
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return err("listen tcp :" + std::to_string(impl_->opts.port) + ": " + ec.message());
  // Read back from the socket because a configured port of 0 makes the system choose one.
  impl_->boundPort = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->ioc, impl_->acceptLoop(), asio::detached);
  return {};
}

std::uint16_t Server::port() const { return impl_->boundPort; }

Status Server::run() {
  // The guard keeps ioc.run from returning when there is no work. The calling thread serves as one
  // of the I/O threads, hence the loop from 1, and blocks until stop.
  auto guard = asio::make_work_guard(impl_->ioc);
  for (int i = 1; i < impl_->ioThreads; ++i) impl_->threads.emplace_back([this] { impl_->ioc.run(); });
  impl_->ioc.run();
  return {};
}

void Server::start() {
  // There is no work guard here: the accept loop scheduled by listen is what keeps these threads
  // running, so listen has to succeed first.
  for (int i = 0; i < impl_->ioThreads; ++i) impl_->threads.emplace_back([this] { impl_->ioc.run(); });
}

// Drains before stopping: no new connections, idle ones closed, then a wait for counted requests
// until the deadline. Like stop, it must not be called from an I/O or pool thread, which it would
// wait for or join.
void Server::shutdown(std::chrono::steady_clock::time_point deadline) {
  if (impl_->stopped) return;
  // Set first, so that a connection finishing its answer during the next steps closes and doesn't
  // wait for another request.
  impl_->draining = true;
  asio::post(impl_->ioc, [this] {
    boost::system::error_code e;
    impl_->acceptor.close(e);
  });
  impl_->closeIdle();
  {
    std::unique_lock lk(impl_->drainMu);
    if (!impl_->drainCv.wait_until(lk, deadline, [this] { return impl_->inFlight == 0; }))
      logger::warn("shutdown: requests still in flight dropped", {{"count", impl_->inFlight}});
  }
  stop();
}

void Server::stop() {
  // The first caller does the work; later ones, such as the destructor after shutdown, return at
  // once.
  if (impl_->stopped.exchange(true)) return;
  boost::system::error_code ec;
  asio::post(impl_->ioc, [this] {
    boost::system::error_code e;
    impl_->acceptor.close(e);
  });
  // Pool jobs that haven't started are abandoned, while a running handler is waited for by the
  // join at the end. The I/O threads are joined in between, so no coroutine is still running when
  // Impl is destroyed.
  impl_->handlerPool.stop();
  impl_->ioc.stop();
  for (auto& t : impl_->threads)
    if (t.joinable()) t.join();
  impl_->handlerPool.join();
}

}  // namespace bv::http
