#pragma once
#include "db/console.hpp"
#include "handlers/audit_cache_options.hpp"
#include "handlers/app.hpp"
#include "http/router.hpp"

namespace bv::handlers {

// The pool for jobs that outlive their request (start-all, stop-all).
inline constexpr std::size_t kPoolThreads = 8;
inline constexpr std::size_t kPoolQueue = 1024;
// Request bodies of the dictionary and web agent updates.
inline constexpr std::uint64_t kUpdateUploadLimit = 4ull << 30;

struct RouterOptions {
  bool profiling = false;
  std::chrono::milliseconds slowThreshold{500};
  db::ConsoleLimits console;  // the SQL console's time and result-size limits
  AuditCacheOptions audit;  // the snapshot cache's interval and pace
  std::chrono::milliseconds updateLockWait{30000};  // a binary update waits this long for the one before it
};

// The whole API: public routes, the token-protected group, the real-time
// mount and the embedded application. main and the HTTP tests share it.
void buildRouter(http::Router& r, App& app, const RouterOptions& opts = {});

// The real-time channel for this App: a connection needs a valid access token
// of an existing account, and carries that account's user and display name.
std::shared_ptr<realtime::Hub> makeRealtime(App& app);

}  // namespace bv::handlers
