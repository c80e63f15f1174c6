#pragma once
// The folders a topology shares with its users (shared_folders of its record).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "topology/config_store.hpp"

namespace bv::files {

// The cleaned path of the topology's shared folder folderId (ids compared as
// text); the error text is the answer's (404 for every failure).
Result<std::string> getSharedFolderPath(const topology::ConfigStore& store, const std::string& topologyId,
                                        const std::string& folderId);
// The confined elements of rel inside a folder; nullopt when it climbs out.
std::optional<std::vector<std::string>> resolveSharedPath(std::string_view rel);

}  // namespace bv::files
