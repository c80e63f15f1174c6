#pragma once
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "db/database.hpp"

namespace bv::profiler {

using NamedDB = std::pair<std::string, db::DB>;

// One "[profile] db stats" line per database; the server's runtime calls it
// every period. `previous` keeps each name's last wait count.
void logStatsOnce(const std::vector<NamedDB>& dbs, std::vector<std::int64_t>& previous);

}  // namespace bv::profiler
