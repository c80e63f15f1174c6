#pragma once
// Which INI files a request may name. An administrator may name any file
// whose name ends in ".ini". Anyone else only a topology's own INI files
// (its path_to_ini or compiler INI), of a topology on which the caller holds
// the right the route needs, and only regular files (never a link).
#include <optional>
#include <string>
#include <vector>

#include "auth/policy.hpp"
#include "http/http.hpp"
#include "topology/config_store.hpp"

namespace bv::handlers {

// One topology's path_to_ini texts and compiler INI: path_to_compiler when
// it names an .ini file, else the appserver.ini in its folder.
std::vector<std::string> topologyIniFiles(const topology::Record& record);
// Every topology's.
std::vector<std::string> installationIniFiles(const topology::Records& topologies);

// The rule itself. A non-administrator's path must be one of known once
// separators and "." elements are tidied; ".." is refused because the kernel
// resolves it through symbolic links, unlike a textual comparison.
bool iniFileAllowed(const std::string& path, bool admin, const std::vector<std::string>& known);

// nullopt when the caller may use every file; otherwise the 403 answer
// (a missing right is written to the action log). An unreadable config.json
// leaves administrators only.
std::optional<http::Response> checkIniFileAccess(const policy::Rights& rights, http::Request& req,
                                                 const topology::ConfigStore& topologies,
                                                 const std::vector<std::string>& files,
                                                 policy::TopologyRight need = policy::TopologyRight::View);
// The same rule on records already loaded.
std::optional<http::Response> checkIniFileAccess(const policy::Rights& rights, http::Request& req,
                                                 const topology::Records& topologies,
                                                 const std::vector<std::string>& files, policy::TopologyRight need);

// A path that exists and is not a regular file (a link, a folder, a device).
bool existsButNotRegular(const std::string& path);

inline constexpr const char* kIniAccessDenied = "Access denied. Not an INI file of this installation: ";
inline constexpr const char* kIniNameRequired = "Access denied. Only files ending in .ini may be named: ";
inline constexpr const char* kIniNotRegular = "Access denied. Not a regular file: ";

}  // namespace bv::handlers
