#pragma once
// Uploaded archives (zip, gzip-compressed tar) unpacked into a folder: no
// entry lands outside it, links inside it are never followed out of it, and
// links and devices in a tar are skipped.
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace bv::release {

// By the lower-cased name alone: ".zip", ".tar.gz", ".tgz".
bool IsArchive(const std::string& name);

struct ExtractLimits {
  std::uint64_t maxEntries = 200000;
  std::uint64_t maxBytes = 32ull << 30;  // expanded, all files together
};

// The regular files written, relative to dest, in archive order. Files
// written before an error stay.
Result<std::vector<std::string>> Extract(const std::string& archivePath, const std::string& dest,
                                         ExtractLimits limits = {});

struct Flattened {
  std::string dir;
  std::vector<std::string> paths;
};
// Drops the one top folder every path shares; anything else is left as it is.
Flattened Flatten(const std::string& dest, const std::vector<std::string>& paths);

// The zip-slip guard: dest joined with the entry name, or the refusal.
Result<std::string> safeJoin(const std::string& dest, const std::string& name);

}  // namespace bv::release
