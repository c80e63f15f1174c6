#pragma once
#include <chrono>
#include <functional>

#include "http/http.hpp"

namespace bv::http {

// Any origin; GET, POST, PUT, DELETE, OPTIONS; any header; preflights end here.
Middleware corsLayer();

struct PoolFigures {
  long long inUse = 0;
  long long waitCount = 0;
  long long waitMs = 0;
};
// Logs requests at or above the threshold with the main database's pool figures.
Middleware slowRequestLayer(std::chrono::milliseconds threshold, std::function<PoolFigures()> pool);

// BRIMVALE_PROFILE: on when non-empty and neither "0" nor "false".
bool profilingEnabled(const char* envValue);
// BRIMVALE_PROFILE_SLOW_MS: whole milliseconds, below 1 or not a number gives 500.
std::chrono::milliseconds slowThreshold(const char* envValue);

}  // namespace bv::http
