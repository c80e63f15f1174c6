#pragma once
// Patch generation: the objects of an environment's repository listed through
// the compiler's inspector, and chosen objects packaged by the compiler into a
// .ptm file the user downloads. The environment itself is not changed.
#include <string>
#include <vector>

#include "release/job.hpp"
#include "release/rpo_inspector.hpp"

namespace bv::release {

struct GenpatchCompiler {
  CompilerHost host;
  std::string compilerIni;
  std::string executable;
  std::string environment;  // compiler_environment
  std::string sourcePath;   // its sourcepath
  std::string genpatchCommand;
};

// The compiler of a topology record; the error text is the 404 answer.
Result<GenpatchCompiler> gpResolveCompiler(const topology::Record& rec, bool windows);

// The patch-generation command; "invalid remote server name: %s" for a server beginning with "-".
Result<std::vector<std::string>> gpBuildCmd(const GenpatchCompiler& c, const std::string& objectList,
                                            const std::string& outputDir);

// The download name: the requested name's last path element with slashes,
// dots and spaces stripped from both ends, ".ptm" added when it has another
// ending; the fallback when nothing is left.
std::string gpSanitizePatchName(const std::string& requested, const std::string& fallback);

// The first regular *.ptm (any letter case) walking dir recursively in lexical order; empty when none.
std::string gpFindPatchFile(const std::string& dir);

// The object list file's content: A;B; (no line feed).
std::string gpObjectList(const std::vector<std::string>& objects);

struct GenpatchRequest {
  std::string tenantId, environment;
  std::vector<std::string> objects;  // trimmed, none empty
  std::string patchName;
};

struct GenpatchSettings {
  bool windows = false;
  RunLimits limits;
  std::chrono::milliseconds listLockTimeout{10000};
};

// The checks both routes make, the topology's name and what they found.
struct GenpatchTarget {
  std::string name;  // the topology's name, else its id
  std::string envPath;
  GenpatchCompiler compiler;
};
Result<GenpatchTarget> gpCheck(const JobContext& c, const GenpatchSettings& s, const GenpatchRequest& r, int& status);

// {"success", "environment", "objects"} or the status and text to answer.
Outcome ListPatchObjects(const JobContext& c, const GenpatchSettings& s, const GenpatchTarget& t,
                         const GenpatchRequest& r);

struct GeneratedPatch {
  int status = 200;
  std::string error;
  std::string fileName;
  std::string bytes;
};
// Writes and finishes its action-log row.
GeneratedPatch GeneratePatch(const JobContext& c, const GenpatchSettings& s, const GenpatchTarget& t,
                             const GenpatchRequest& r);

}  // namespace bv::release
