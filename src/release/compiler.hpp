#pragma once
// The topology's compiler: an application server of its own, copied from one
// of the topology's services into a sibling folder "<folder>_brimvale", whose
// INI keeps one environment, patch_apply, seeded from a base environment.
// Also whether the configured compiler executable is in place.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ini/inifile.hpp"
#include "release/job.hpp"

namespace bv::release {

// Paths taken from INI files may use either separator: the backslash when the
// path holds one or holds no slash at all, else the slash. Trailing
// separators are ignored.
char pathSep(std::string_view path);
std::string winAwareDir(std::string_view path);
std::string winAwareBase(std::string_view path);
std::string winAwareJoin(std::string_view base, const std::vector<std::string>& parts);
// The elements before the last one equal to segment (ignoring case); without
// one, winAwareDir.
std::string winAwareParentOfSegment(std::string_view path, std::string_view segment);
// The path up to and including its last "patch_apply" element; empty without one.
std::string patchApplyFolderOf(std::string_view path);

struct CompilerIni {
  std::string environment = "patch_apply";
  std::string port;
  std::vector<ini::KeyPair> baseKeys;  // the base environment's keys, in order
  std::string sourcePath, rpoCustom;
};
// Turns a copied appserver.ini into the compiler's: the port in [TCP], TCP
// only in [Drivers], no service or environment sections, and the compiler
// environment first in the file.
Status gcUpdateCompilerINI(const std::string& iniPath, const CompilerIni& c, WriteRetry w = {});

struct GenerateRequest {
  std::string topology, service, environment, port;
};
struct GenerateSettings {
  bool windows = false;
  // The folder of the service's executable; empty when not found.
  std::function<std::string(const std::string& service)> serviceDir;
  // The caller's right on the base environment (as the topology names it);
  // false ends the generation, the caller answers the refusal.
  std::function<bool(const std::string& environment)> allowed;
};
Outcome GenerateCompiler(const JobContext& c, const GenerateSettings& s, const GenerateRequest& r);

// {"ok", "message"}, or a 400 when the topology names no compiler.
Outcome CheckCompiler(const JobContext& c, bool windows, const std::string& topology);

}  // namespace bv::release
