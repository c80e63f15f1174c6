/*
 * Builds the layers that wrap request handling: one for cross-origin headers, one that logs slow
 * requests, plus the parsing of the profiling settings. Each layer is a function that either
 * answers itself or calls next and works on the response that comes back.
 */
#include "http/middleware.hpp"

#include "core/logger.hpp"
#include "core/strings.hpp"

namespace bv::http {

namespace {
bool allowedMethod(std::string_view m) {
  return m == "GET" || m == "POST" || m == "PUT" || m == "DELETE" || m == "OPTIONS" || m == "HEAD";
}
}  // namespace

Middleware corsLayer() {
  return [](Request& req, const Handler& next) -> Response {
    std::string origin = req.header("Origin");
    // An OPTIONS request without this header is not a preflight and goes on to the routes.
    if (req.method == "OPTIONS" && req.hasHeader("Access-Control-Request-Method")) {
      Response r(200, "", "text/plain; charset=utf-8");
      // The constructor sets a type, but this answer has no body to describe.
      r.erase("Content-Type");
      r.set("Vary", "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");
      std::string m = toUpperAscii(trimView(req.header("Access-Control-Request-Method")));
      // A refused preflight also gets 200; the missing Allow headers are what make the browser
      // block the real request.
      if (!origin.empty() && allowedMethod(m)) {
        r.set("Access-Control-Allow-Origin", "*");
        r.set("Access-Control-Allow-Methods", m);
        std::string h = req.header("Access-Control-Request-Headers");
        if (!h.empty()) r.set("Access-Control-Allow-Headers", h);
      }
      return r;
    }
    Response r = next(req);
    if (!origin.empty() && allowedMethod(req.method)) {
      r.set("Vary", "Origin");
      r.set("Access-Control-Allow-Origin", "*");
    }
    return r;
  };
}

Middleware slowRequestLayer(std::chrono::milliseconds threshold, std::function<PoolFigures()> pool) {
  return [threshold, pool](Request& req, const Handler& next) -> Response {
    auto start = std::chrono::steady_clock::now();
    Response r = next(req);
    auto el = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (el < threshold) return r;
    // An empty pool function is allowed and logs zeros.
    PoolFigures f = pool ? pool() : PoolFigures{};
    // The route pattern is filled in during next, so it can only be read afterwards; unmatched
    // requests log their path.
    logger::warn("[profile] slow request", {{"route", req.routePattern.empty() ? req.path : req.routePattern},
                                            {"method", req.method},
                                            {"status", r.status},
                                            {"dur_ms", (long long)el.count()},
                                            {"db_inuse", f.inUse},
                                            {"db_wait_count", f.waitCount},
                                            {"db_wait_ms", f.waitMs}});
    return r;
  };
}

bool profilingEnabled(const char* v) {
  if (!v || !*v) return false;
  std::string s(v);
  return s != "0" && s != "false";
}

std::chrono::milliseconds slowThreshold(const char* v) {
  // Null, 0 and abc all end at the default below.
  if (v) {
    if (auto n = parseInt(v); n && *n >= 1) return std::chrono::milliseconds(*n);
  }
  return std::chrono::milliseconds(500);
}

}  // namespace bv::http
