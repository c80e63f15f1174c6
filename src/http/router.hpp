#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "http/http.hpp"

namespace bv::http {

// Path router: "{name}" matches one segment, a trailing "*" matches the rest;
// a literal segment wins over a parameter.
class Router {
 public:
  // Request bodies a route accepts unless it says otherwise.
  static constexpr std::uint64_t kDefaultBodyLimit = 16ull << 20;

  class Group {
   public:
    Group(Router* r, std::vector<Middleware> mw) : r_(r), mw_(std::move(mw)) {}
    void use(Middleware m) { mw_.push_back(std::move(m)); }
    // `policy` names who may call the route (shown by routes()); a route
    // registered without one is listed with an empty policy.
    void handle(const std::string& method, const std::string& pattern, Handler h, std::string policy = "");
    // Largest body the routes registered from now on accept (413 beyond,
    // decided on the declared size before anything is read).
    void setBodyLimit(std::uint64_t bytes) { bodyLimit_ = bytes; }
    void get(const std::string& p, Handler h) { handle("GET", p, std::move(h)); }
    void post(const std::string& p, Handler h) { handle("POST", p, std::move(h)); }
    void put(const std::string& p, Handler h) { handle("PUT", p, std::move(h)); }
    void del(const std::string& p, Handler h) { handle("DELETE", p, std::move(h)); }
    void patch(const std::string& p, Handler h) { handle("PATCH", p, std::move(h)); }

   private:
    Router* r_;
    std::vector<Middleware> mw_;
    std::uint64_t bodyLimit_ = kDefaultBodyLimit;
  };

  Router();
  ~Router();
  Router(const Router&) = delete;

  // Runs around every request, matched or not (profiling, CORS).
  void use(Middleware m);
  Group group(std::vector<Middleware> mw = {}) { return Group(this, std::move(mw)); }
  void handle(const std::string& method, const std::string& pattern, Handler h, std::string policy = "",
              std::uint64_t bodyLimit = kDefaultBodyLimit);
  // Everything no route matches.
  void setFallback(Handler h);
  // Paths under prefix bypass the worker pool (long polling, WebSocket).
  void mountAsync(const std::string& prefix, AsyncHandler h, WebSocketAcceptor ws);

  struct AsyncMount {
    std::string prefix;
    AsyncHandler handler;
    WebSocketAcceptor ws;
  };
  const AsyncMount* findAsync(const std::string& path) const;

  struct RouteInfo {
    std::string method;
    std::string pattern;
    std::string policy;
  };
  // Every registered route, in registration order.
  std::vector<RouteInfo> routes() const;

  // Full chain: global middleware, route or fallback.
  Response dispatch(Request& req) const;
  // The same chain on the headers alone, before a body is read: the
  // route's middleware (the token check) runs, the handler does not.
  // Status 0 admits the request (req.bodyLimit is then the route's limit);
  // any other answer is final: a refusal, the fallback's, or 413 when the
  // declared size is over the route's limit.
  Response admit(Request& req) const;

 private:
  void handleGuarded(const std::string& method, const std::string& pattern, Handler h, Handler guard,
                     std::string policy, std::uint64_t bodyLimit);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace bv::http
