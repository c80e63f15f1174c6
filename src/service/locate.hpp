#pragma once
// Where a service's files are: its executable, its INI file and the console
// log that INI names, locally and on other hosts, plus whole-file read and
// write on another host (ssh on Linux, PowerShell remoting on Windows).
#include <map>
#include <string>
#include <string_view>

#include "core/process.hpp"
#include "core/result.hpp"

namespace bv::service {

using process::CommandRunner;

// An empty dir means "not found".
struct ExecLocation {
  std::string dir;
  std::string exe;
  std::string host;  // empty for a local service
  bool operator==(const ExecLocation&) const = default;
};

struct IniLocation {
  std::string path;
  std::string fileName;
  bool operator==(const IniLocation&) const = default;
};

// name may be "service@host" (split at the first "@", nothing trimmed).
ExecLocation getExecutablePath(CommandRunner& runner, const std::string& name, bool isWindows);
// The 404 text for a service whose executable was not found.
std::string execNotFoundMsg(const std::string& name);
// appserver.ini beside the executable, or the DbAccess INI that exists.
IniLocation resolveINIPath(CommandRunner& runner, const std::string& service, const std::string& dir,
                           const std::string& exe, const std::string& host, bool isWindows);
// A local file-status test when host is empty.
bool fileExistsRemote(CommandRunner& runner, const std::string& path, const std::string& host, bool isWindows);
Result<std::string> getRemoteFileContent(CommandRunner& runner, const std::string& path, const std::string& host,
                                         bool isWindows);
// Refuses empty content: the remote side checks the temporary file is non-empty.
Status writeRemoteFileContent(CommandRunner& runner, const std::string& path, std::string_view content,
                              const std::string& host, bool isWindows);
// consolefile of [general] in dir/appserver.ini, as written; empty when absent.
std::string logFileFromINI(const std::string& dir);
std::string logFileFromINIRemote(CommandRunner& runner, const std::string& dir, const std::string& host,
                                 bool isWindows);
// The executable of a Windows service command line.
std::string parseBinaryPath(std::string_view commandLine);
std::map<int, std::string> windowsPIDToServiceName(CommandRunner& runner);
// "prd" for "/totvs/p12/prd/appsrvlinux -d".
std::string extractAppserverInstance(std::string_view commandLine);

// Steps of the lookup, exposed for tests.
ExecLocation getExecLinux(CommandRunner& runner, const std::string& service, const std::string& host);
ExecLocation getExecWindows(CommandRunner& runner, const std::string& service, const std::string& host);
ExecLocation scExecWindows(CommandRunner& runner, const std::string& service, const std::string& host);
Result<ExecLocation> getExecWindowsLocal(const std::string& service);
std::string readInitDScript(CommandRunner& runner, const std::string& service, const std::string& host);
std::string extractExecFromInitDScript(std::string_view script);

}  // namespace bv::service
