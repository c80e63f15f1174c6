#pragma once
// Environments of a topology as they live on disk: sections of the topology's
// INI files, repository folders, and the principal/extra environment keys of
// section [general].
#include <string>
#include <string_view>
#include <vector>

#include "ini/inifile.hpp"
#include "nlohmann/json.hpp"
#include "topology/config_store.hpp"

namespace bv::topology {

// --- topology record -----------------------------------------------------

// path_to_ini of the topology (text match); empty when the file, the record
// or the list is missing. A failed read is logged as "<tag>: load config".
std::vector<std::string> iniPathsFor(const ConfigStore& topologies, const std::string& topology,
                                     const std::string& tag);
// The record's name as text, or the id itself when there is none.
std::string topologyName(const ConfigStore& topologies, const std::string& topology);
// First non-empty trimmed sourcepath of env over the files that parse.
std::string findSourcePath(const std::vector<std::string>& iniFiles, const std::string& env);

// --- creation and removal ------------------------------------------------

// base/…/<origin>/… -> <parent of origin folder>/<dest>/APO0001; without an
// origin folder on the way up, <parent of base>/<dest>/APO0001.
std::string deriveDestSourcePath(const std::string& base, const std::string& origin, const std::string& dest);

struct IniEntry {
  std::string key;
  std::string value;
};
// Keys of a new section copied from the origin's: sourcepath and rpocustom
// point into destPath, every other value is its first line trimmed (" " when empty).
std::vector<IniEntry> buildEnvironmentEntries(const std::vector<ini::KeyPair>& origin, const std::string& destPath,
                                              const std::string& originRpoCustom);

// First line of a value, trimmed.
std::string firstLineTrimmed(std::string_view v);

// Removes an environment's repository folder and, for an APO<n> folder, the
// environment folder above it; never a folder that equals or holds a
// sourcepath of inUse (the other environments' folders).
void removeEnvDirectory(const std::string& sourcePath, const std::vector<std::string>& inUse);

// Copies a folder tree (folders 0755, files 0666 before the umask); stops at
// the first error.
bv::Status copyTree(const std::string& from, const std::string& to);

// The files, among those that parse, whose [general] app_environment is env.
std::vector<std::string> principalINIs(const std::vector<std::string>& iniFiles, const std::string& env);

// --- environment types ---------------------------------------------------

std::vector<std::string> splitCSV(std::string_view s);
std::vector<std::string> removeFold(const std::vector<std::string>& list, std::string_view name);
bool containsFold(const std::vector<std::string>& list, std::string_view name);
// principal first (as spelled here) when it is in the list; otherwise unchanged.
std::vector<std::string> orderExtra(const std::vector<std::string>& list, const std::string& principal);

// Stores the further environments of the file in [general] app_environment_extra.
void setExtra(ini::File& f, const std::vector<std::string>& list);
// Set or add a key of [general].
void setOrAdd(ini::File& f, const std::string& key, const std::string& value);
// action: "principal", "enable" or "disable".
void applyEnvType(ini::File& f, const std::string& action, const std::string& env);
// app_environment names the file's only environment section.
bool isStandaloneFile(const ini::File& f);

struct EnvTypes {
  bool found = false;
  std::vector<std::string> principal;
  std::vector<std::string> standalone;
  std::vector<std::string> extra;
};
// principal: named as app_environment in two or more files; standalone: in one.
EnvTypes classifyEnvTypes(const std::vector<std::string>& iniFiles);

}  // namespace bv::topology
