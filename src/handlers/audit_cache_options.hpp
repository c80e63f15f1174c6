#pragma once
// How often the audit snapshot cache refreshes and how big its queue is;
// apart from the cache so the router's options need not include it.
#include <chrono>
#include <cstddef>
#include <functional>

namespace bv::handlers {

struct AuditCacheOptions {
  std::chrono::minutes interval{60};
  std::chrono::minutes retryAfterFailure{15};
  std::chrono::milliseconds firstPass{30000};
  std::chrono::milliseconds tick{5 * 60 * 1000};
  std::size_t capacity = 128;
  std::function<std::chrono::system_clock::time_point()> now;  // the system clock when empty
};

}  // namespace bv::handlers
