#pragma once
// Promotion: an environment's repository folder copied into a new numbered
// folder of another environment, whose INI keys then point at it.
#include <cstdint>
#include <string>

#include "release/job.hpp"
#include "topology/record.hpp"

namespace bv::release {

struct PromoteRequest {
  std::string originTenant, origin, destinationTenant, destination;
  std::string type = "both";  // standard | custom | both
};

// "RPO Padrão", "RPO Custom", "Ambos".
const char* promotionLabel(const std::string& type);

// Everything after the permission check: lock, folder, INI files, recycling.
// 200 carries message, origin_path, new_destination. logId receives the
// action-log row as soon as it is written, for the caller's fault handler.
Outcome Promote(const JobContext& c, const PromoteRequest& r, std::int64_t& logId);

// Deletes numbered folders beside newFolder beyond the environment's
// `history`; a folder that is any environment's current sourcepath stays.
void recycleHistory(const topology::Record& topology, const std::string& environment, const std::string& newFolder);

}  // namespace bv::release
