/*
 * Logs one statistics line per database and remembers each wait count in the caller's vector, so
 * the next call can also report the increase since then.
 */
#include "db/profiler.hpp"

#include "core/logger.hpp"

namespace bv::profiler {

void logStatsOnce(const std::vector<NamedDB>& dbs, std::vector<std::int64_t>& previous) {
  // New slots start at 0, so a database's first delta equals its total. Slots go by index, so dbs
  // must keep its order between calls.
  if (previous.size() < dbs.size()) previous.resize(dbs.size(), 0);
  for (size_t i = 0; i < dbs.size(); ++i) {
    auto s = dbs[i].second->stats();
    logger::info("[profile] db stats", {{"db", dbs[i].first},
                                        {"open", s.open},
                                        {"in_use", s.inUse},
                                        {"idle", s.idle},
                                        {"wait_count_total", s.waitCount},
                                        {"wait_count_delta", s.waitCount - previous[i]},
                                        {"wait_total_ms", s.waitMs}});
    previous[i] = s.waitCount;
  }
}

}  // namespace bv::profiler
