/*
 * Finds a shared folder in the raw JSON of a topology's record and returns its path trimmed and
 * cleaned. Each lookup loads the store again, and every step that fails has its own error text.
 * Keeping a relative path inside the folder is a separate call that knows nothing of the folder.
 */
#include "files/shared_folders.hpp"

#include "core/json.hpp"
#include "core/strings.hpp"
#include "files/confined.hpp"

namespace bv::files {

Result<std::string> getSharedFolderPath(const topology::ConfigStore& store, const std::string& topologyId,
                                        const std::string& folderId) {
  auto all = store.load();
  if (!all) return err(all.error().code == topology::kInvalidConfig ? "invalid config.json" : "config.json not found");
  const topology::Record* rec = topology::findText(**all, topologyId);
  if (!rec) return err("topology " + topologyId + " not found");
  auto list = rec->raw.find("shared_folders");
  if (list == rec->raw.end() || !list->is_array()) return err("shared_folders not configured");
  for (const auto& entry : *list) {
    if (!entry.is_object()) continue;
    auto id = entry.find("id");
    // The first entry with this id decides: if its path is empty the search ends in an error, and
    // a later duplicate is not tried.
    if (id == entry.end() || jsonio::plainText(*id) != folderId) continue;
    auto path = entry.find("path");
    std::string p = path != entry.end() && path->is_string() ? trim(path->get<std::string>()) : std::string();
    if (p.empty()) return err("folder path is empty");
    return cleanPath(p);
  }
  return err("folder " + folderId + " not found in topology");
}

std::optional<std::vector<std::string>> resolveSharedPath(std::string_view rel) { return confine(rel); }

}  // namespace bv::files
