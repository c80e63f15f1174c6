#pragma once
// Going back to an earlier repository folder of an environment: the folders
// beside its current sourcepath, and pointing it (and every environment that
// shared its folder or custom repository) at the one picked by its time.
#include <cstdint>
#include <string>

#include "release/job.hpp"

namespace bv::release {

// 200: message, current_sourcepath, parent_directory, folder_count, folders (newest first).
Outcome HistorySourcepath(const topology::ConfigStore& topologies, const std::string& tenantId,
                          const std::string& environment);

struct RollbackRequest {
  std::string tenantId, environment;
  std::int64_t selectedTimestamp = 0;
  std::string rollbackType = "both";  // sourcepath | rpocustom | both (already checked)
};

// From the INI checks on, holding the topology's INI locks; writes its action-log row through c.log.
Outcome RollbackSourcepath(const JobContext& c, const RollbackRequest& r);

}  // namespace bv::release
