#pragma once
// Web agent update: uploaded installers (or archives of them) land in a
// target folder, and every INI file of the topology, or the JSON file it
// names through [WEBAPP] agentJsonUpdate, is pointed at the new installers.
//
// Files are replaced by writing beside them and renaming over, so a running
// program's file is never truncated under it.
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "ini/file_locks.hpp"
#include "release/binary_update.hpp"
#include "release/ops.hpp"

namespace bv::release {

// Platform key of [WEBAGENT] for an installer's file name; empty for none.
std::string webAgentKeyFor(const std::string& fileName);
// Its key in the JSON file (its lower-case form).
std::string webAgentJSONKeyFor(const std::string& iniKey);
// The first d.d.d text in name, or "".
std::string webAgentVersionIn(const std::string& name);

std::string portableDir(const std::string& value);
std::string fsRelPath(const std::string& value);
bool looksFullPath(const std::string& value);
std::string resolveWebAgentJSONPath(const std::string& iniPath, const std::string& value);

struct WebAgentPlace {
  std::string place;  // where the installer is copied
  std::string value;  // what the INI or JSON entry becomes
};
WebAgentPlace webAgentConfigPath(const std::string& iniPath, const std::string& targetFolder,
                                 const std::string& configured, const std::string& landedRel, bool windows);



// The JSON file as an object: missing or blank gives {}.
Result<nlohmann::json> readWebAgentJSON(const std::string& path);
// Sets version (when given) and the known platform values, two-space
// indentation, sorted keys, final line feed, mode 0644.
Status writeWebAgentJSON(const std::string& path, const std::string& version,
                         const std::map<std::string, std::string>& values);


struct WebAgentWork {
  std::string compilerDir;
  std::string targetFolder;
  std::string tmpDir;                 // the uploads lie here under their names
  std::vector<std::string> uploads;   // names, in upload order
  std::vector<std::string> iniPaths;  // the topology's path_to_ini
  bool windows = false;
  WriteRetry write;
  ini::FileLocks* iniLocks = nullptr;
};

// The work after the answer: the result text, or the error that ended it.
Result<std::string> runWebAgentWork(const WebAgentWork& w, const std::function<void(const std::string&)>& progress);

}  // namespace bv::release
