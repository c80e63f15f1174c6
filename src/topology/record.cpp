/*
 * Turns stored JSON objects into typed Records and searches lists of them. Decoding does not
 * reject a record: a field of the wrong type gets its empty or default value, while raw keeps the
 * object for writers. The find functions return pointers into the caller's list, so that list must
 * outlive them.
 */
#include "topology/record.hpp"

#include <cstdint>

#include "core/json.hpp"
#include "core/strings.hpp"
#include "ini/unicase.hpp"

namespace bv::topology {

namespace {

// The type is checked first because get<std::string> throws on a JSON value that is not a string.
std::string text(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Skipped elements shift the later ones: ["a", 5, "b"] gives "a" and "b", with "b" at position 1,
// so positions here cannot index the stored list.
std::vector<std::string> strings(const json& o, const char* key) {
  std::vector<std::string> out;
  auto it = o.find(key);
  if (it == o.end() || !it->is_array()) return out;
  for (const auto& e : *it)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

std::vector<FileEntry> entries(const json& o, const char* key) {
  std::vector<FileEntry> out;
  auto it = o.find(key);
  if (it == o.end() || !it->is_array()) return out;
  // An entry lacking a string id, name or path is left out of the typed list but remains in the
  // record's raw.
  for (const auto& e : *it) {
    if (!e.is_object()) continue;
    auto id = e.find("id"), name = e.find("name"), path = e.find("path");
    if (id == e.end() || !id->is_string() || name == e.end() || !name->is_string() || path == e.end() ||
        !path->is_string())
      continue;
    out.push_back({id->get<std::string>(), name->get<std::string>(), path->get<std::string>(), e});
  }
  return out;
}

// Looks up with find because operator[] on a const object has undefined behaviour when the key is
// missing.
json valueOr(const json& o, const char* key) {
  auto it = o.find(key);
  return it == o.end() ? json() : *it;
}

std::string slashLower(const std::string& path) { return ini::ToLower(replaceAll(path, "\\", "/")); }

}  // namespace

Record Record::decode(json o) {
  Record r;
  // Anything but an object is read as an empty one, giving a record with a null id that neither
  // match function accepts. The list so keeps one record per decoded element.
  if (!o.is_object()) o = json::object();
  r.id = valueOr(o, "id");
  // Other id types leave idText empty. The match functions test the type of id too, so a search
  // for "" does not hit such records.
  if (r.id.is_string() || r.id.is_number()) r.idText = jsonio::plainText(r.id);
  if (auto it = o.find("name"); it != o.end() && !it->is_null()) {
    r.hasName = true;
    r.name = jsonio::plainText(*it);
  }
  r.topologyType = valueOr(o, "topology_type");
  r.services = strings(o, "services");
  r.servicesAlwaysOn = strings(o, "services_always_on");
  r.servicesRefreshSchedule = strings(o, "services_refresh_schedule");
  r.exclusiveModeServices = strings(o, "exclusive_mode_services");
  r.environments = strings(o, "environments");
  r.pathToIni = strings(o, "path_to_ini");
  r.pathToCompiler = text(o, "path_to_compiler");
  r.compilerEnvironment = text(o, "compiler_environment");
  r.serverCompiler = text(o, "server_compiler");
  r.pathToCompilerLocation = text(o, "path_to_compiler_location");
  r.genpatchCommand = text(o, "genpatch_command");
  r.includes = text(o, "includes");
  r.gitRepoUrl = text(o, "git_repo_url");
  r.gitBranch = text(o, "git_branch");
  r.gitProjectFolder = text(o, "git_project_folder");
  r.gitTargetEnvironment = text(o, "git_target_environment");
  r.gitAccessToken = text(o, "git_access_token");
  r.pathToFiles = entries(o, "path_to_files");
  r.sharedFolders = entries(o, "shared_folders");
  if (auto it = o.find("ad_enabled"); it != o.end() && it->is_boolean()) r.adEnabled = it->get<bool>();
  r.adServer = text(o, "ad_server");
  r.adDomain = text(o, "ad_domain");
  // Unlike file entries, a link without a string id is kept, with an empty id and its name and url
  // as stored.
  if (auto it = o.find("links"); it != o.end() && it->is_array())
    for (const auto& l : *it)
      if (l.is_object()) r.links.push_back({text(l, "id"), valueOr(l, "name"), valueOr(l, "url")});
  if (auto it = o.find("properties"); it != o.end() && it->is_array())
    for (const auto& p : *it) {
      if (!p.is_object()) continue;
      EnvironmentProperty e;
      if (auto env = p.find("environment"); env != p.end()) e.environment = jsonio::plainText(*env);
      // Read as promotion reads it: the plain text form as a decimal integer,
      // so "3" counts and 2.5 (or anything else) is 0.
      if (auto h = p.find("history"); h != p.end())
        if (auto v = parseInt(jsonio::plainText(*h))) e.history = *v;
      r.properties.push_back(std::move(e));
    }
  // The move comes last because every field above is read from o.
  r.raw = std::move(o);
  return r;
}

// Reads raw rather than the typed fields, so non-string elements are included and positions match
// the stored list.
std::vector<std::string> Record::listText(const char* key) const {
  std::vector<std::string> out;
  auto it = raw.find(key);
  if (it == raw.end() || !it->is_array()) return out;
  for (const auto& p : *it) out.push_back(jsonio::plainText(p));
  return out;
}

// With duplicate ids the first in stored order wins. A numeric id 7 is found by "7" here but not
// by findTyped.
const Record* findText(const Records& list, const std::string& id) {
  for (const auto& r : list)
    if (r.matchesText(id)) return &r;
  return nullptr;
}

const Record* findTyped(const Records& list, const std::string& id) {
  for (const auto& r : list)
    if (r.matchesTyped(id)) return &r;
  return nullptr;
}

std::string nameForIniPath(const Records& list, const std::string& iniPath) {
  // Both sides are normalised the same way, so "C:\Totvs\App.ini" matches "c:/totvs/app.ini".
  const std::string want = slashLower(iniPath);
  for (const auto& r : list)
    for (const auto& p : r.pathToIni)
      // A record without a name answers the plain text form of a missing value.
      if (slashLower(p) == want) return r.hasName ? r.name : "<nil>";
  return "";
}

}  // namespace bv::topology
