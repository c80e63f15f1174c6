#pragma once
// One topology of config.json. Readers use the typed fields; writers change
// `raw`, the object as stored, so keys no reader interprets and values of an
// unexpected type come back unchanged on every write.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace bv::topology {

using nlohmann::json;

// Element of path_to_files or shared_folders; `raw` keeps the client's other keys.
struct FileEntry {
  std::string id, name, path;
  json raw;
};

struct Link {
  std::string id;  // empty when not stored as a non-empty string
  json name, url;  // as stored, null when missing
};

struct EnvironmentProperty {
  std::string environment;   // plain text form
  std::int64_t history = 0;  // plain text form as a decimal integer; 0 when absent or not one
};

struct Record {
  json id;               // as stored; null when missing
  std::string idText;    // a string unchanged, a number in shortest decimal form; empty otherwise
  bool hasName = false;  // present and not null
  std::string name;      // plain text form of `name`
  json topologyType;     // null when missing

  // String elements only; anything else in the stored list is skipped.
  std::vector<std::string> services, servicesAlwaysOn, servicesRefreshSchedule, exclusiveModeServices, environments,
      pathToIni;

  // Empty when missing or not a string.
  std::string pathToCompiler, compilerEnvironment, serverCompiler, pathToCompilerLocation, genpatchCommand, includes,
      gitRepoUrl, gitBranch, gitProjectFolder, gitTargetEnvironment, gitAccessToken;

  std::vector<FileEntry> pathToFiles, sharedFolders;  // object elements with string id, name and path
  bool adEnabled = false;
  std::string adServer, adDomain;
  std::vector<Link> links;  // object elements
  std::vector<EnvironmentProperty> properties;

  json raw;  // the object as stored

  static Record decode(json object);

  // Typed match: the id is a string equal byte for byte.
  bool matchesTyped(const std::string& wanted) const { return id.is_string() && idText == wanted; }
  // Text match: a string unchanged or a number in its shortest form equals wanted.
  bool matchesText(const std::string& wanted) const { return (id.is_string() || id.is_number()) && idText == wanted; }
  // Plain text forms of every element of a stored list, strings or not
  // (the routes that list a topology's INI files or services' memory take them all).
  std::vector<std::string> listText(const char* key) const;
};

using Records = std::vector<Record>;

const Record* findText(const Records& list, const std::string& id);
const Record* findTyped(const Records& list, const std::string& id);
// Name (plain text) of the first topology whose path_to_ini lists iniPath,
// compared with backslashes as slashes and in lower case; empty when none.
std::string nameForIniPath(const Records& list, const std::string& iniPath);

}  // namespace bv::topology
