#pragma once
// Which INI files a request may name. A signed-in user may only name the
// installation's own INI files (any topology's path_to_ini or compiler INI);
// an administrator may name any file whose name ends in ".ini".
#include <optional>
#include <string>
#include <vector>

#include "auth/policy.hpp"
#include "http/http.hpp"
#include "nlohmann/json.hpp"

namespace bv::handlers {

// Every topology's path_to_ini texts and compiler INI: path_to_compiler when
// it names an .ini file, else the appserver.ini in its folder.
std::vector<std::string> installationIniFiles(const nlohmann::json& topologies);

// The rule itself. A non-administrator's path must be one of known once
// separators and "." elements are tidied; ".." is refused because the kernel
// resolves it through symbolic links, unlike a textual comparison.
bool iniFileAllowed(const std::string& path, bool admin, const std::vector<std::string>& known);

// nullopt when the caller may use every file; otherwise the 403 answer.
// The caller's rights are looked up only when a file is not one of the
// installation's; an unreadable config.json leaves administrators only.
std::optional<http::Response> checkIniFileAccess(const policy::Rights& rights, http::Request& req,
                                                 const std::string& configPath,
                                                 const std::vector<std::string>& files);

inline constexpr const char* kIniAccessDenied = "Access denied. Not an INI file of this installation: ";
inline constexpr const char* kIniNameRequired = "Access denied. Only files ending in .ini may be named: ";

}  // namespace bv::handlers
