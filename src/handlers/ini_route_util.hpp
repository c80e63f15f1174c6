#pragma once
// Pieces the INI editing route families share: strict body fields, the
// topology's INI files, file access probes.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "handlers/response.hpp"
#include "ini/inifile.hpp"

namespace bv::handlers::iniroute {

// Body fields decoded the way a typed struct would: a field of another type
// makes the body undecodable (false); a missing or null field is left as is.
bool textField(const json& body, const char* key, std::string& out);
bool textListField(const json& body, const char* key, std::vector<std::string>& out);
bool textMapField(const json& body, const char* key, std::map<std::string, std::string>& out, bool& present);
bool boolField(const json& body, const char* key, std::optional<bool>& out);

// config.json read directly, with the failure told apart.
struct Topologies {
  json list;
  std::string error;  // "config.json not found" or "invalid config.json"
};
Topologies readTopologies(const std::string& configPath);
// The record by text match, or null.
const json* findTopology(const json& list, const std::string& id);
// Plain text forms of every element of path_to_ini.
std::vector<std::string> iniPathsText(const json& rec);
// Only the string elements of path_to_ini.
std::vector<std::string> iniPathsStrings(const json& rec);

bool canExamine(const std::string& path);
bool opensForReading(const std::string& path);
bool opensForAppending(const std::string& path);

// The first section name that equals the requested one without regard to case.
std::optional<std::string> findSection(const ini::File& doc, const std::string& section);

// A key or value with a line break would be written as extra lines.
bool hasLineBreak(std::string_view s);

}  // namespace bv::handlers::iniroute
