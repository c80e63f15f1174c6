#pragma once
// The compiler's object inspector on an environment's repository: the
// repository is copied into the compiler environment's source path and the
// application server lists its objects into inspector_objects.txt.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "core/result.hpp"
#include "topology/record.hpp"

namespace bv::release {

struct InspectorObject {
  std::string name, datetime, status, rpoType;
};

struct InspectorFile {
  std::map<std::string, std::string> metadata;  // "#Key|value" lines, e.g. Generated
  std::vector<InspectorObject> objects;         // file order; a later line of the same name replaces the earlier
};

// The environment's `sourcepath` (first line, trimmed) from the first of the
// topology's INI files that exists, parses and has it; empty when none does.
std::string rhFindEnvPaths(const topology::Record& rec, const std::string& environment);

struct CompilerHost {
  bool windows = false;
  std::string compilerDir;  // on this host
  std::string location;     // the compiler folder on its host
  std::string server;       // empty: this host
};

// Empties dest (creating it) and copies src's tree into it, on the compiler's host.
Status rhCopyDirContents(process::CommandRunner& runner, const std::string& src, const std::string& dest,
                         const CompilerHost& host);

// Runs the inspector with outputDir as its output folder; the inspector file's path.
// "Ambiente Em Uso" when the environment is in use.
Result<std::string> rhRunInspector(process::CommandRunner& runner, const std::string& compilerEnv,
                                   const CompilerHost& host, const std::string& outputDir,
                                   std::chrono::milliseconds limit = std::chrono::seconds(300));

// The copy, then the inspector; a copy error reads "copy failed: %s".
Result<std::string> rhProcessForComparison(process::CommandRunner& runner, const std::string& sourceDir,
                                           const std::string& compilerEnv, const std::string& compilerSourcePath,
                                           const CompilerHost& host, const std::string& outputDir);

Result<InspectorFile> rhParseInspectorFile(const std::string& path);
InspectorFile rhParseInspectorText(const std::string& text);

}  // namespace bv::release
