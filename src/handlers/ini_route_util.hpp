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

// A failed config.json load told apart: "config.json not found" or "invalid config.json".
std::string configFailure(const Error& e);

bool canExamine(const std::string& path);
bool opensForReading(const std::string& path);
bool opensForAppending(const std::string& path);

// The first section name that equals the requested one without regard to case.
std::optional<std::string> findSection(const ini::File& doc, const std::string& section);

// A key or value with a line break would be written as extra lines.
bool hasLineBreak(std::string_view s);

}  // namespace bv::handlers::iniroute
