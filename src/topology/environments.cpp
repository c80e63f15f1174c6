/*
 * Finds which environments a topology's INI files declare, creates and removes their repository
 * folders, and edits the environment keys of section [general]. A file that fails to parse is
 * skipped, so one bad file does not hide the others. The type functions change an ini::File in
 * memory only and never write it out. applyEnvType works out the new extra list and passes it to
 * setExtra, which reads app_environment again from the same object, so that key must be changed
 * first. Environment names match regardless of letter case, while folder containment is tested
 * byte for byte.
 */
#include "topology/environments.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <regex>

#include "core/json.hpp"
#include "core/logger.hpp"
#include "core/strings.hpp"
#include "ini/fsio.hpp"
#include "ini/iniops.hpp"
#include "ini/unicase.hpp"
#include "topology/config_file.hpp"

namespace bv::topology {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string trimmed(std::string_view s) { return std::string(ini::TrimSpace(s)); }

// Works on the text alone and expects a cleaned path. "/" and "." are their own parents, so code
// that climbs with it must stop once the result no longer changes.
std::string parentOf(const std::string& cleaned) {
  auto pos = cleaned.find_last_of('/');
  if (pos == std::string::npos) return ".";
  if (pos == 0) return "/";
  return cleaned.substr(0, pos);
}

std::string lastElement(const std::string& cleaned) {
  if (cleaned == "/") return "/";
  auto pos = cleaned.find_last_of('/');
  return pos == std::string::npos ? cleaned : cleaned.substr(pos + 1);
}

std::string joinPath(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& p : parts) {
    // Skipping an empty part keeps it from adding a separator, so an empty first part does not
    // turn a relative path into an absolute one.
    if (p.empty()) continue;
    if (!out.empty()) out += '/';
    out += p;
  }
  return ini::CleanPath(out);
}

// folder equals other or lies above it.
bool holds(const std::string& folder, const std::string& other) {
  if (other == folder) return true;
  // Root already ends in the separator, so the general test below would look for a second slash:
  // for "/srv" it would find 's' at position 1 and answer no.
  if (folder == "/") return !other.empty() && other[0] == '/';
  // The character after the prefix must be a slash, so "/srv/prod" holds "/srv/prod/APO0001" but
  // not "/srv/prod2".
  return other.size() > folder.size() && other.compare(0, folder.size(), folder) == 0 && other[folder.size()] == '/';
}

// The in-use sourcepath that keeps folder in place, if any.
const std::string* usedBy(const std::string& folder, const std::vector<std::string>& inUse) {
  for (const auto& u : inUse)
    if (holds(folder, u)) return &u;
  return nullptr;
}

// False also when stat fails for another reason, such as a parent folder that may not be searched;
// removal then leaves the path alone.
bool examinable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The whole name must match and at least one digit is required: "APO0001" and "apo12" pass, "APO"
// and "APO1_old" do not.
bool isApoFolder(const std::string& name) {
  static const std::regex re("^APO[0-9]+$", std::regex::icase);
  return std::regex_match(name, re);
}

// A missing key and an empty value both come back empty; code that must tell them apart asks
// HasOption.
std::string general(const ini::File& f, const char* key) {
  auto v = f.Get("general", key);
  return v ? *v : std::string();
}

}  // namespace

// --- topology record -----------------------------------------------------

std::vector<std::string> iniPathsFor(const ConfigStore& topologies, const std::string& topology,
                                     const std::string& tag) {
  auto list = topologies.load();
  if (!list) {
    logger::error(tag + ": load config", {{"err", list.message()}});
    return {};
  }
  // rec points into the snapshot held by list, so the paths are copied out before list goes away.
  const Record* rec = findText(**list, topology);
  return rec ? rec->pathToIni : std::vector<std::string>();
}

std::string topologyName(const ConfigStore& topologies, const std::string& topology) {
  auto list = topologies.load();
  // An unreadable configuration falls back to the id without a log line, unlike iniPathsFor.
  if (!list) return topology;
  const Record* rec = findText(**list, topology);
  return rec && rec->hasName ? rec->name : topology;
}

std::string findSourcePath(const std::vector<std::string>& iniFiles, const std::string& env) {
  for (const auto& p : iniFiles) {
    auto f = ini::Parse(p);
    if (!f) continue;
    auto v = f->Get(env, "sourcepath");
    if (!v) continue;
    // A blank sourcepath does not end the search; a later file may still supply the folder.
    auto t = trimmed(*v);
    if (!t.empty()) return t;
  }
  return {};
}

// --- creation and removal ------------------------------------------------

std::string deriveDestSourcePath(const std::string& base, const std::string& origin, const std::string& dest) {
  // Climbs from the folder itself towards the root and stops at the nearest element named like
  // origin. With base "/srv/prod/APO0001", origin "PROD" and dest "test", the second step finds
  // "prod" and gives "/srv/test/APO0001".
  std::string clean = ini::CleanPath(base);
  for (std::string cur = clean;;) {
    if (ini::EqualFold(lastElement(cur), origin)) return joinPath({parentOf(cur), dest, "APO0001"});
    std::string up = parentOf(cur);
    // The top has been reached without a match; without this test the loop would never end on a
    // path lacking origin.
    if (up == cur) break;
    cur = up;
  }
  return joinPath({parentOf(clean), dest, "APO0001"});
}

std::string firstLineTrimmed(std::string_view v) {
  auto nl = v.find_first_of("\r\n");
  if (nl != std::string_view::npos) v = v.substr(0, nl);
  return trimmed(v);
}

std::vector<IniEntry> buildEnvironmentEntries(const std::vector<ini::KeyPair>& origin, const std::string& destPath,
                                              const std::string& originRpoCustom) {
  std::vector<IniEntry> out;
  // The two path keys are written first from the new location and skipped in the loop below, so
  // the new section neither repeats them nor points back at the origin's repository. Only the file
  // name of the custom repository survives: "/srv/prod/custom.rpo" becomes destPath plus
  // "/custom.rpo".
  out.push_back({"sourcepath", destPath});
  if (!originRpoCustom.empty())
    out.push_back({"rpocustom", joinPath({destPath, lastElement(ini::CleanPath(originRpoCustom))})});
  for (const auto& kp : origin) {
    if (kp.Lower == "sourcepath" || kp.Lower == "rpocustom") continue;
    std::string v = firstLineTrimmed(kp.Value);
    out.push_back({kp.Original, v.empty() ? " " : v});
  }
  return out;
}

// Works in two stages, the repository folder and then its parent, each with its own check against
// the folders in use. Every refusal is logged and nothing is returned, so a caller cannot tell
// from the call whether anything was deleted.
void removeEnvDirectory(const std::string& sourcePath, const std::vector<std::string>& inUse) {
  std::string dir = ini::CleanPath(sourcePath);
  // The other folders are trimmed and cleaned like dir, because holds compares plain text; blank
  // ones are dropped since they name no folder.
  std::vector<std::string> used;
  for (const auto& u : inUse)
    if (!trimmed(u).empty()) used.push_back(ini::CleanPath(trimmed(u)));

  // A missing repository folder ends the whole removal, so its parent stays as well.
  if (!examinable(dir)) {
    logger::warn("remove-environment: sourcepath does not exist", {{"path", dir}});
    return;
  }
  // A folder in use does not return here, yet its parent is still kept: whatever lies in dir also
  // lies in the parent, so the second usedBy check finds it too.
  if (auto u = usedBy(dir, used)) {
    logger::warn("remove-environment: directory used by another environment, not removing",
                 {{"path", dir}, {"used_by", *u}});
  } else {
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (ec)
      logger::error("remove-environment: failed to remove directory", {{"path", dir}, {"err", ec.message()}});
    else
      logger::warn("remove-environment: removed directory", {{"path", dir}});
  }

  // From here on the parent is at stake, with everything else in it. For "/srv/prod/APO0001" that
  // is "/srv/prod"; a repository folder not named APO<n> gives no ground to take its parent for an
  // environment folder.
  std::string name = lastElement(dir);
  if (!isApoFolder(name)) {
    logger::warn("remove-environment: directory name does not match APO pattern", {{"dir", name}});
    return;
  }
  std::string parent = parentOf(dir);
  // Only the parent's own name is tested, not the folders above it: "/protheus/apo/APO0001" keeps
  // "/protheus/apo", whereas "/protheus/prod/APO0001" lets "/protheus/prod" go.
  std::string parentName = toLowerAscii(lastElement(parent));
  if (parentName.find("protheus") != std::string::npos || parentName.find("apo") != std::string::npos) {
    logger::warn("remove-environment: parent contains Protheus/APO, not removing", {{"parent", parent}});
    return;
  }
  if (!examinable(parent)) {
    logger::warn("remove-environment: parent path does not exist", {{"parent", parent}});
    return;
  }
  if (auto u = usedBy(parent, used)) {
    logger::warn("remove-environment: parent directory used by another environment, not removing",
                 {{"parent", parent}, {"used_by", *u}});
    return;
  }
  std::error_code ec;
  fs::remove_all(parent, ec);
  if (ec)
    logger::error("remove-environment: failed to remove parent directory", {{"parent", parent}, {"err", ec.message()}});
  else
    logger::warn("remove-environment: removed parent directory", {{"parent", parent}});
}

namespace {

// Creates missing parents first by recursion, which ends at a folder that exists, at "/" or at a
// bare relative name. A non-folder in the way is reported as ENOTDIR.
bv::Status mkdirAll(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return ini::fsio::SysError("mkdir", dir, ENOTDIR);
  }
  std::string parent = parentOf(dir);
  if (parent != dir && parent != ".")
    if (auto s = mkdirAll(parent); !s) return s;
  // EEXIST is accepted because another process may create the folder between the stat above and
  // this call.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return ini::fsio::SysError("mkdir", dir, errno);
  return {};
}

}  // namespace

// Recurses by name order and merges into a destination that already exists. On an error, what was
// copied so far stays in place, so cleaning up is the caller's task.
bv::Status copyTree(const std::string& from, const std::string& to) {
  struct stat st;
  // lstat does not follow links, so a link to a folder goes to CopyFile instead of being descended
  // into, and a link cycle cannot cause endless recursion.
  if (::lstat(from.c_str(), &st) != 0) return ini::fsio::SysError("lstat", from, errno);
  if (!S_ISDIR(st.st_mode)) return ini::fsio::CopyFile(from, to);
  if (auto s = mkdirAll(to); !s) return s;
  auto names = ini::fsio::SortedNames(from);
  if (!names) return names.error();
  for (const auto& n : *names)
    if (auto s = copyTree(from + "/" + n, to + "/" + n); !s) return s;
  return {};
}

std::vector<std::string> principalINIs(const std::vector<std::string>& iniFiles, const std::string& env) {
  std::vector<std::string> out;
  for (const auto& p : iniFiles) {
    auto f = ini::Parse(p);
    // Files without a [general] section cannot name a principal and are passed over; matches keep
    // the order of iniFiles.
    if (!f || !f->SectionExists("general")) continue;
    auto v = f->Get("general", "app_environment");
    if (v && ini::EqualFold(trimmed(*v), env)) out.push_back(p);
  }
  return out;
}

// --- environment types ---------------------------------------------------

std::vector<std::string> splitCSV(std::string_view s) {
  std::vector<std::string> out;
  for (const auto& part : split(s, ',')) {
    // Blank parts vanish, so "a, ,b," gives "a" and "b".
    auto t = trimmed(part);
    if (!t.empty()) out.push_back(t);
  }
  return out;
}

std::vector<std::string> removeFold(const std::vector<std::string>& list, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& e : list)
    if (!ini::EqualFold(e, name)) out.push_back(e);
  return out;
}

bool containsFold(const std::vector<std::string>& list, std::string_view name) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& e) { return ini::EqualFold(e, name); });
}

std::vector<std::string> orderExtra(const std::vector<std::string>& list, const std::string& principal) {
  // Principal "PROD" with list "test,Prod" gives "PROD,test": every spelling of it is removed and
  // the given one put in front. A principal not in the list is not added here; setExtra does that.
  if (principal.empty() || !containsFold(list, principal)) return list;
  std::vector<std::string> out{principal};
  for (const auto& e : removeFold(list, principal)) out.push_back(e);
  return out;
}

void setExtra(ini::File& f, const std::vector<std::string>& list) {
  // Names without a section in this file are dropped. With sections PROD and test, app_environment
  // PROD and list "test,gone", the stored value becomes "PROD,test".
  std::vector<std::string> kept;
  for (const auto& n : list)
    if (f.SectionExists(n)) kept.push_back(n);
  std::string principal = trimmed(general(f, "app_environment"));
  // The principal joins only a list that still has entries, so an empty result removes the key
  // instead of storing the principal alone.
  if (!kept.empty() && !principal.empty() && f.SectionExists(principal) && !containsFold(kept, principal))
    kept.push_back(principal);
  kept = orderExtra(kept, principal);
  if (kept.empty()) {
    if (f.HasOption("general", "app_environment_extra")) f.RemoveKey("general", "app_environment_extra");
    return;
  }
  std::string value = join(kept, ",");
  if (f.HasOption("general", "app_environment_extra")) {
    f.Set("general", "app_environment_extra", value);
  } else if (auto s = f.AddKeyValueAfter("general", "app_environment", "app_environment_extra", value); !s) {
    logger::warn("set-environment-type: add extra key", {{"err", s.message()}});
  }
}

void setOrAdd(ini::File& f, const std::string& key, const std::string& value) {
  if (f.HasOption("general", key)) {
    f.Set("general", key, value);
  } else if (auto s = f.AddKeyValue("general", key, value); !s) {
    logger::warn("set-environment-type: add key", {{"key", key}, {"err", s.message()}});
  }
}

// The list is read before any change, then edited by action; an action other than the three
// changes nothing.
void applyEnvType(ini::File& f, const std::string& action, const std::string& env) {
  std::string p = trimmed(general(f, "app_environment"));
  auto x = splitCSV(general(f, "app_environment_extra"));
  if (action == "principal") {
    // Must precede setExtra, which takes the principal from the file. An extra list of "A,B" with
    // C made principal becomes "C,A,B": the former principal stays as an extra, and a file without
    // extras gains none.
    setOrAdd(f, "app_environment", env);
    if (!x.empty()) {
      if (!containsFold(x, env)) x.push_back(env);
      setExtra(f, orderExtra(x, env));
    }
  } else if (action == "enable") {
    if (!containsFold(x, env)) x.push_back(env);
    if (!p.empty() && f.SectionExists(p) && !containsFold(x, p)) x.push_back(p);
    setExtra(f, orderExtra(x, p));
  } else if (action == "disable") {
    x = removeFold(x, env);
    if (ini::EqualFold(p, env)) {
      // Removed before setExtra runs, which would otherwise read the disabled environment back as
      // principal and add it again.
      f.RemoveKey("general", "app_environment");
      p.clear();
    }
    // A list holding just the principal carries no further environment, so the key goes. With
    // principal A and extras "A,B", disabling B leaves only A and removes the key.
    if (!removeFold(x, p).empty()) {
      setExtra(f, orderExtra(x, p));
    } else if (f.HasOption("general", "app_environment_extra")) {
      f.RemoveKey("general", "app_environment_extra");
    }
  }
}

bool isStandaloneFile(const ini::File& f) {
  std::string p = trimmed(general(f, "app_environment"));
  if (p.empty()) return false;
  std::vector<std::string> envs;
  // Only sections with a non-blank sourcepath count as environments, so [general] and service
  // sections do not matter unless they carry one.
  for (const auto& s : f.Sections()) {
    auto v = f.Get(s, "sourcepath");
    if (v && !trimmed(*v).empty()) envs.push_back(s);
  }
  return envs.size() == 1 && ini::EqualFold(envs[0], p);
}

EnvTypes classifyEnvTypes(const std::vector<std::string>& iniFiles) {
  EnvTypes out;
  // lower-case name -> (first spelling, files naming it as app_environment)
  std::vector<std::pair<std::string, int>> counted;
  // Maps the lower-case name to its place in counted, which keeps the order of first appearance
  // that the map alone would lose.
  std::map<std::string, size_t> countedAt;
  std::map<std::string, bool> extraSeen;
  for (const auto& path : iniFiles) {
    auto f = ini::Parse(path);
    if (!f || !f->SectionExists("general")) continue;
    bool hasP = f->HasOption("general", "app_environment");
    bool hasX = f->HasOption("general", "app_environment_extra");
    if (!hasP && !hasX) continue;
    // Set once either key exists, even with an empty value, so found can be true while all three
    // lists are empty.
    out.found = true;
    std::string p = trimmed(general(*f, "app_environment"));
    if (!p.empty()) {
      auto key = ini::ToLower(p);
      auto it = countedAt.find(key);
      if (it == countedAt.end()) {
        countedAt[key] = counted.size();
        counted.push_back({p, 1});
      } else {
        ++counted[it->second].second;
      }
    }
    for (const auto& e : splitCSV(general(*f, "app_environment_extra"))) {
      if (extraSeen.emplace(ini::ToLower(e), true).second) out.extra.push_back(e);
    }
  }
  // "PROD" in one file and "prod" in another count as two and yield principal "PROD". Extras are
  // gathered separately, so a name can also appear there.
  for (const auto& [name, n] : counted) (n >= 2 ? out.principal : out.standalone).push_back(name);
  return out;
}

}  // namespace bv::topology
