#pragma once
// The INI file of a service named in a route, with forward slashes.
#include <string>

#include "core/process.hpp"
#include "core/result.hpp"

namespace bv::service {

struct ServiceIniPath {
  std::string path;  // backslashes turned into "/"
  std::string host;  // empty for a local service
  bool operator==(const ServiceIniPath&) const = default;
};

// Fails with execNotFoundMsg when the executable's folder or file is unknown.
Result<ServiceIniPath> resolveServiceINIPath(process::CommandRunner& runner, const std::string& name,
                                             bool isWindows);

}  // namespace bv::service
