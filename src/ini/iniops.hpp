#pragma once
// File-level INI operations shared by the release jobs and the INI editors:
// environment repository paths, indentation clean-up, timestamped backups,
// reference rewriting, numbered destination folders.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "ini/inifile.hpp"

namespace bv::ini {

// Repository paths of one environment (its `rpocustom` and `sourcepath`).
struct EnvPaths {
  std::string RPOCustom;
  std::string SourcePath;
};

struct ParsedIni {
  std::map<std::string, EnvPaths> envs;  // section name -> paths
  ini::File doc;
};

// Sections with both `rpocustom` and `sourcepath` map to their paths.
bv::Result<ParsedIni> ParseIniFile(const std::string& path, bool clean);

// Removes the spaces and tabs that start each line of the file, in place.
bv::Status CleanIniFileLeadingWhitespace(const std::string& path);
bv::Status CleanIniFileLeadingWhitespace(const std::string& path, int attempts,
                                         std::chrono::milliseconds delay,
                                         const ini::Sleeper& sleep = {});

// The next free numbered sibling (apo007 -> apo008) or child (rpo -> rpo/0001).
std::string IncrementDestPath(const std::string& path);

struct Backups {
  std::vector<std::string> paths;  // copies made, in input order
  bv::Status status;
};
// Copies each existing file to <dir>/backup_ini/<name>_YYYYMMDD_HHMMSS.
Backups BkpIniFiles(const std::vector<std::string>& paths,
                    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Points every environment that used the old location at the new one and
// answers the files that failed (empty on success).
std::vector<std::string> UpdateReferencedPaths(const std::vector<std::string>& files,
                                               const std::string& oldSourcePath,
                                               const std::string& oldRPOCustom,
                                               const std::string& newSourcePath,
                                               const std::string& newRPOCustom,
                                               int retries = ini::kWriteRetries,
                                               std::chrono::milliseconds delay = ini::kWriteDelay);

// True when the file cannot be opened for reading (missing included).
bool IsBlockedFile(const std::string& path);

// Lexical clean-up of a slash-separated path: no repeated separators, no
// "." elements, ".." resolved where possible, no trailing separator.
std::string CleanPath(const std::string& path);

}  // namespace bv::ini
