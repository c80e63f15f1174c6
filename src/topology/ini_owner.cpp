/*
 * Looks up the owner of an INI file by scanning the stored records from loadConfigs, reading the
 * raw JSON directly and comparing paths in one normal form.
 */
#include "topology/ini_owner.hpp"

#include "core/strings.hpp"
#include "ini/unicase.hpp"
#include "topology/config_file.hpp"

namespace bv::topology {

namespace {

std::string slashLower(const std::string& path) { return ini::ToLower(replaceAll(path, "\\", "/")); }

}  // namespace

std::string topologyForINIPath(const std::string& configPath, const std::string& iniPath) {
  auto list = loadConfigs(configPath);
  if (!list) return "";
  const std::string want = slashLower(iniPath);
  for (const auto& rec : *list) {
    auto it = rec.find("path_to_ini");
    if (it == rec.end() || !it->is_array()) continue;
    for (const auto& p : *it) {
      if (!p.is_string() || slashLower(p.get<std::string>()) != want) continue;
      // The first match ends the search even when its record has no name; idText then receives
      // null.
      auto name = rec.find("name");
      return idText(name == rec.end() ? json() : *name);
    }
  }
  return "";
}

}  // namespace bv::topology
