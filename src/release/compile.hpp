#pragma once
// Source compilation: the topology's compiler compiles .prw/.tlpp sources into
// a copy of an environment's repository in a work folder of its own; the
// result becomes the environment's next numbered folder. The sources come
// from an upload or from a git working copy; each caller passes a provider
// that places them.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "release/job.hpp"

namespace bv::release {

// prw and tlpp, compared in lower case on the text after the last dot.
bool allowedSourceFile(std::string_view name);

struct SourceFile {
  std::string path;  // where the provider put it
  std::string name;  // its file name there
};
// Fills the given folder with the sources; an error stops the compilation with its text.
using SourceProvider = std::function<Result<std::vector<SourceFile>>(const std::string& folder)>;

struct CompileRequest {
  std::string tenant, environment;
  bool defrag = false;
};

struct CompileResult {
  Status status;  // the failure text when it failed
  std::string newDestination;
};

struct CompileSettings {
  bool windows = false;
  RunLimits limits;
};

// The whole compilation under the patch lock; finishes the action-log row
// logId names (when above 0) and sends the progress messages.
CompileResult runCompile(const JobContext& c, const CompileSettings& s, const CompileRequest& r,
                         const SourceProvider& sources, std::int64_t logId);

// The compile command for this host, another Linux host over ssh or
// PowerShell; "invalid remote server name: %s" for a server beginning with "-".
Result<std::vector<std::string>> cssBuildCmd(const CmdInputs& in, const std::string& filesFolder,
                                             const std::string& includes, const std::string& consoleFile);

// The verdict on a compile log: empty when it holds "Errors(0)", else the
// failure text ("Source compilation failed: " and the first error line).
std::string compileLogFailure(const std::string& log);

// The .prw/.tlpp files of an uploaded archive (already saved at archivePath;
// uploadName's ending says its kind), placed flat in folder under their safe
// names. Other entries are left out; an archive without sources is an error.
Result<std::vector<SourceFile>> placeArchiveSources(const std::string& archivePath, const std::string& uploadName,
                                                    const std::string& folder);

// A PowerShell single-quoted literal: inner single quotes doubled.
std::string psQuote(const std::string& s);

}  // namespace bv::release
