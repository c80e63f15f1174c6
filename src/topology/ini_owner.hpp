#pragma once
// Which topology an INI file belongs to.
#include <string>

namespace bv::topology {

// The name of the first topology whose path_to_ini lists iniPath (separators
// and letter case aside); empty when none does or config.json is unusable.
std::string topologyForINIPath(const std::string& configPath, const std::string& iniPath);

}  // namespace bv::topology
