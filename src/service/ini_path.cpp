/*
 * Turns a service name into the path of its INI file: the executable is located first, and the
 * file is then derived from its folder.
 */
#include "service/ini_path.hpp"

#include "core/strings.hpp"
#include "service/locate.hpp"

namespace bv::service {

Result<ServiceIniPath> resolveServiceINIPath(process::CommandRunner& runner, const std::string& name,
                                             bool isWindows) {
  ExecLocation loc = getExecutablePath(runner, name, isWindows);
  if (loc.dir.empty() || loc.exe.empty()) return err(execNotFoundMsg(name));
  // "app@srv1" is cut to "app" here; the host comes from loc.
  auto serviceName = name.substr(0, name.find('@'));
  IniLocation ini = resolveINIPath(runner, serviceName, loc.dir, loc.exe, loc.host, isWindows);
  return ServiceIniPath{replaceAll(ini.path, "\\", "/"), loc.host};
}

}  // namespace bv::service
