#pragma once
// Operations the release jobs share: compiler settings of a topology, the
// environment's repository paths, rewriting its keys, folder copies and
// clean-ups, the application-server command lines and the command runner.
#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/process.hpp"
#include "core/result.hpp"
#include "ini/iniops.hpp"
#include "topology/config_store.hpp"
#include "topology/record.hpp"

namespace bv::release {

// ---- topology lookups (config.json through the store) --------------------------
// A topology is the first record whose id, in plain text, equals tenantId
// unless noted. A failed load is returned as it is.

// `path_to_compiler` when it is text, else empty. Errors: the load, "tenant %s not found".
Result<std::string> apGetCompilerPath(const topology::ConfigStore& topologies, const std::string& tenantId);
// `compiler_environment` (text, or the first element of a list); the topology
// id is matched ignoring letter case.
Result<std::string> apGetCompilerEnvironment(const topology::ConfigStore& topologies, const std::string& tenantId);

struct CompilerServer {
  std::string server;    // empty: this host
  std::string location;  // folder of the executable on that host
};
// Any lookup failure gives an empty server and the compiler folder.
CompilerServer apGetCompilerServer(const topology::ConfigStore& topologies, const std::string& tenantId,
                                   const std::string& compilerDir);

struct TenantInis {
  std::vector<std::string> paths;  // `path_to_ini`
  topology::Record record;
};
Result<TenantInis> apLoadTenantINIs(const topology::ConfigStore& topologies, const std::string& tenantId);

// The environment's `sourcepath` and `rpocustom` from the topology's INI
// files; each file is cleaned of leading white space first, so the caller
// holds the files' locks.
Result<ini::EnvPaths> apGetEnvPaths(const topology::ConfigStore& topologies, const std::string& tenantId,
                                       const std::string& environment);

struct WriteRetry {
  int retries = 1000;
  std::chrono::milliseconds delay{1000};
};
// Sets the environment's two keys in every INI file of the topology that has
// its section; the first error stops the walk. The caller holds the files' locks.
Status apUpdateINIFiles(const topology::ConfigStore& topologies, const std::string& tenantId,
                        const std::string& environment, const std::string& newSourcePath,
                        const std::string& newRPOCustom, WriteRetry w = {});

// "cannot read config.json" or "invalid config.json" for a failed load.
std::string configLoadText(const Error& e);
// The same as "config.json not found" or "invalid config.json".
std::string configMissingText(const Error& e);

// ---- names ---------------------------------------------------------------------

// Lower-case text after the last dot; empty without a dot.
std::string extensionOf(std::string_view name);
bool allowedPatchFile(std::string_view name);
// Last path element; "-" and every character outside [A-Za-z0-9._] become "_".
std::string securePatchFilename(std::string_view name);
// Last path element of a slash-separated path, trimmed first.
std::string lastElement(std::string_view path);
std::string joinPath(const std::string& dir, const std::string& name);
// The next numbered sibling (apo_0009 -> apo_0010) or the first free
// numbered child (apo -> apo/0001).
std::string deriveVersionedSiblingPath(const std::string& folder);
// Last element ends in three or more decimal digits.
bool isVersionedPath(std::string_view path);

// ---- copies and clean-ups ----------------------------------------------------------

Status copyFilePath(const std::string& from, const std::string& to);
Status apCopyFiles(const std::string& src, const std::string& dst);
Status apCopyFilesExcept(const std::string& src, const std::string& dst, const std::set<std::string>& skipExt,
                         const std::set<std::string>& skipDirs);
// Top-level regular files only (subfolders are left out); answers the names
// that failed to copy, with their errors.
struct FlatCopy {
  std::vector<std::string> failed;
};
Result<FlatCopy> copyTopLevelFiles(const std::string& src, const std::string& dst, const std::string& exceptName = "");
// Empties the folder except its *.log files.
void apDeleteContents(const std::string& dir);
// Deletes top-level files except *.log and the kept extensions.
void apCleanupSourceDir(const std::string& dir, const std::set<std::string>& keepExt);
// An uploaded file (already spilled to `uploadPath`) saved at dest.
Status saveMPFile(const std::string& uploadPath, const std::string& dest);
Status mkdirAll(const std::string& dir);

// ---- commands --------------------------------------------------------------------------

struct CmdInputs {
  bool windows = false;
  std::string executable;
  std::string location;
  std::string server;  // empty: this host
  std::string environment;
};
// Apply-patch command; "invalid remote server name: %s" for a server beginning with "-".
Result<std::vector<std::string>> apBuildCmd(const CmdInputs& in, const std::string& patchFile,
                                            const std::string& consoleFile);
Result<std::vector<std::string>> apBuildDefragCmd(const CmdInputs& in);

struct CmdOutput {
  std::string log;
  std::string console;
  Status status;
};
struct RunLimits {
  std::chrono::milliseconds timeout{900000};
  // The caller stops waiting this long after the deadline, killed or not.
  std::chrono::milliseconds hardExtra{30000};
};
// Standard output and error go to logFile; the texts come back sanitised.
CmdOutput apRunCmd(process::CommandRunner& runner, const std::vector<std::string>& argv, const std::string& logFile,
                   const std::string& consoleFile, RunLimits limits);

// Drops invalid UTF-8 and the control characters 0-31 and 127-159 except
// tab, line feed and carriage return.
std::string apSanitizeLogText(std::string_view bytes);

// Hours, minutes and seconds as in 15m30s, 1h0m0s, 45s.
std::string durationText(std::chrono::milliseconds d);

}  // namespace bv::release
