#pragma once
// Which program objects differ between two repositories: each side is copied
// into the topology's compiler environment, the application server lists its
// objects (-inspectorobjects) and the two lists are compared. The runs share
// the compiler with patch application and compilation, so they hold the
// patch lock. Also the short hashes of an environment's two repository files.
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/process.hpp"
#include "core/result.hpp"
#include "release/job.hpp"
#include "release/rpo_inspector.hpp"
#include "topology/config_store.hpp"

namespace bv::inspect {

using InspectorObject = release::InspectorObject;

// inspector_objects.txt (read by release::rhParseInspectorText) keyed by
// object name, as the comparison wants it.
struct InspectorFile {
  std::map<std::string, std::string> meta;
  std::map<std::string, InspectorObject> objects;  // a later line of the same name wins
};
InspectorFile parseInspectorText(std::string_view text);
Result<InspectorFile> parseInspectorFile(const std::string& path);

struct Side {
  std::string path;  // the inspector file
  std::string name;  // environment or folder name
};
// {"summary": {...}, "details": {"added", "removed", "modified"}}; an empty list is null.
nlohmann::ordered_json compareInspectorFiles(const InspectorFile& a, const Side& sa, const InspectorFile& b,
                                             const Side& sb);

// POST /get-rpo-hash: short hashes and modification times of tttm120.rpo and
// of the custom repository of the environment.
release::Outcome GetRPOHash(const topology::ConfigStore& topologies, const std::string& tenant,
                            const std::string& environment);

struct CompareRequest {
  std::string tenant, environment1, environment2, folder1, folder2;
};
struct CompareSettings {
  bool windows = false;
  std::string lockDir;  // where brimvale_patch.lck lives
  std::chrono::milliseconds lockTimeout{10000};
  std::chrono::milliseconds inspectorTimeout{300000};
  std::chrono::milliseconds copyTimeout{300000};  // remote and Windows copies
  process::CommandRunner* runner = nullptr;       // null: the system runner
};
// POST /compare-it. Holds the patch lock throughout; the work folder inside
// the compiler folder is gone when it returns.
release::Outcome CompareInspector(const topology::ConfigStore& topologies, const CompareSettings& s,
                                  const CompareRequest& r);

}  // namespace bv::inspect
