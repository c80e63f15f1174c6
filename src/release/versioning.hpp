#pragma once
// Converting environments to numbered repository folders.
#include <string>
#include <vector>

#include "release/job.hpp"

namespace bv::release {

// 200: environments (one status entry per environment of the topology).
Outcome CheckEnvVersioning(const topology::ConfigStore& topologies, const std::string& tenantId);
// 200: results (one entry per requested environment, in request order).
Outcome VersionateEnvironments(const JobContext& c, const std::string& tenantId,
                               const std::vector<std::string>& environments);

}  // namespace bv::release
