#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "http/router.hpp"

namespace bv::http {

struct ServerOptions {
  std::string address = "0.0.0.0";
  std::uint16_t port = 5000;  // 0 = ephemeral
  // Threads that read and write (0: one more than the cores). A handler
  // runs on the thread that read its request while fewer than ioThreads - 1
  // handlers do so, which spares a hand-off for the common quick ones yet
  // always leaves one thread for I/O and deadlines; past that it goes to
  // the handler pool.
  int ioThreads = 0;
  // The handler pool: at most ioThreads - 1 + workers handlers run at once.
  int workers = 32;
  std::size_t handlerQueueLimit = 4096;  // waiting for the pool; 503 beyond
  std::uint64_t memBodyLimit = 4ull << 20;    // larger bodies spill to a temp file
  std::uint64_t maxBodySize = 8ull << 30;     // routes set their own limits below this
  std::uint64_t mountBodyLimit = 16ull << 20; // bodies of async mounts (long polling)
  // Bodies spilling to temp files at once; more are answered 503.
  std::size_t maxLargeUploads = 4;
  // Deadlines: the header block, the wait for a kept-alive connection's
  // next request, each read of a body and each write of an answer (also
  // of streamed ones). Per step, so a slow but moving upload or download
  // goes on; a stalled one is dropped.
  std::chrono::milliseconds headerTimeout{30000};
  std::chrono::milliseconds idleTimeout{75000};
  std::chrono::milliseconds bodyStepTimeout{60000};
  std::chrono::milliseconds writeTimeout{60000};
  std::string tempDir;                        // default $TMPDIR or /tmp
  std::size_t wsQueueLimit = 4096;            // outgoing WebSocket frames per client
  std::size_t wsQueueBytes = 16u << 20;       // and their bytes
};

class Server {
 public:
  Server(const Router& router, ServerOptions opts);
  ~Server();
  Status listen();          // binds; port() is known afterwards
  std::uint16_t port() const;
  Status run();             // serves on the calling thread until stop()
  void start();             // serves on background threads
  // Stops at once: connections and requests in flight are dropped.
  void stop();
  // Stops accepting and closes idle connections; requests in flight finish
  // (their connections close after the answer) until the deadline; then stop().
  void shutdown(std::chrono::steady_clock::time_point deadline);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Logs the caught exception with a short stack; used per request.
void logHandlerFault(const std::string& what, const Request& req);

}  // namespace bv::http
