#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "http/router.hpp"

namespace bv::http {

struct ServerOptions {
  std::string address = "0.0.0.0";
  std::uint16_t port = 5000;  // 0 = ephemeral
  // Threads that run both I/O and handlers: a handler runs where its
  // request was read (no hand-off), and a slow one holds only its thread,
  // so at most this many handlers run at once.
  int workers = 32;
  std::uint64_t memBodyLimit = 4ull << 20;    // larger bodies spill to a temp file
  std::uint64_t maxBodySize = 8ull << 30;
  std::string tempDir;                        // default $TMPDIR or /tmp
  std::size_t wsQueueLimit = 4096;            // outgoing WebSocket frames per client
};

class Server {
 public:
  Server(const Router& router, ServerOptions opts);
  ~Server();
  Status listen();          // binds; port() is known afterwards
  std::uint16_t port() const;
  Status run();             // serves on the calling thread until stop()
  void start();             // serves on background threads
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Logs the caught exception with a short stack; used per request.
void logHandlerFault(const std::string& what, const Request& req);

}  // namespace bv::http
