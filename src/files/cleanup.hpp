#pragma once
// Removing temporary and log files under an environment's root folder.
#include <string>
#include <vector>

#include "core/result.hpp"

namespace bv::files {

struct CleanupCount {
  int deleted = 0;
  int failed = 0;
};

// The base-name patterns of a clean-up mode ("all" or "tsk"); empty for any other.
const std::vector<std::string>& cleanupPatterns(const std::string& mode);
// Every file below root, at any depth, whose base name matches a pattern is
// deleted; folders are entered but never followed through links, and never deleted.
CleanupCount cleanupTree(const std::string& root, const std::vector<std::string>& patterns);

}  // namespace bv::files
