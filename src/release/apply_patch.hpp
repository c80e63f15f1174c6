#pragma once
// Patch application: the topology's compiler applies uploaded patch files to
// a copy of an environment's repository in a work folder of its own; the
// result becomes the environment's next numbered folder.
#include <cstdint>
#include <string>
#include <vector>

#include "release/job.hpp"

namespace bv::release {

struct PatchFile {
  std::string uploadPath;  // where the upload was spilled
  std::string safeName;    // securePatchFilename of its name
};

struct ApplyRequest {
  std::string tenant, environment;
  bool defrag = false;
  std::vector<PatchFile> files;  // upload order
};

struct ApplyResult {
  Status status;  // the failure text when it failed
  std::string newDestination;
  std::vector<std::string> logs;  // one per command run, in order
};

struct ApplySettings {
  bool windows = false;
  RunLimits limits;
};

// The whole application under the patch lock; finishes the action-log row
// logId names (when above 0) and sends the progress messages.
ApplyResult runApply(const JobContext& c, const ApplySettings& s, const ApplyRequest& r, std::int64_t logId);

}  // namespace bv::release
