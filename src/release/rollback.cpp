/*
 * Lists the folders beside an environment's current sourcepath and points INI keys back at one of
 * them. Both entry points turn a tenant into its INI files, take the first non-empty sourcepath
 * found there and scan that path's parent directory. The listing only reads; the rollback locks
 * and backs up the INI files, picks a folder by modification time and then rewrites the keys. The
 * two are tied together by the whole-second timestamp that the listing returns and the rollback
 * matches.
 */
#include "release/rollback.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>
#include <set>

#include "core/json.hpp"
#include "core/logger.hpp"
#include "core/strings.hpp"
#include "ini/fsio.hpp"
#include "ini/ini_copies.hpp"
#include "ini/inifile.hpp"
#include "topology/config_store.hpp"
#include "topology/record.hpp"

namespace bv::release {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// The tenant's INI paths in configured order, which matters because the first usable value wins,
// and the name written to action-log rows.
struct Inis {
  std::vector<std::string> files;
  std::string name;
};

// A missing config.json is told apart from an unreadable one by ENOENT. The result holds its own
// copies, so it stays valid after the loaded list goes out of scope.
Result<Inis> loadTenantINIs(const topology::ConfigStore& topologies, const std::string& tenantId) {
  auto list = topologies.load();
  if (!list) return err(list.error().code == ENOENT ? "config.json not found" : "invalid config.json");
  const topology::Record* rec = topology::findText(**list, tenantId);
  if (!rec) return err("Tenant not found");
  return Inis{rec->pathToIni, rec->name};
}

// Missing or unparseable files are logged and passed over, and a blank value counts as absent. A
// file that exists but fails to parse still sets anyExisted, so the error then speaks of the
// sourcepath and not of inaccessible files.
Result<std::string> findSourcepathInINIs(const std::vector<std::string>& files, const std::string& env) {
  bool anyExisted = false;
  for (const auto& f : files) {
    if (!ini::fsio::Exists(f)) {
      logger::warn("[rollback] ini file not found", {{"path", f}});
      continue;
    }
    anyExisted = true;
    auto doc = ini::Parse(f);
    if (!doc) {
      logger::warn("[rollback] ini parse failed", {{"path", f}, {"err", doc.message()}});
      continue;
    }
    std::string v = trim(doc->Get(env, "sourcepath").value_or(""));
    if (!v.empty()) return v;
  }
  return err(anyExisted ? "Current sourcepath not found in any INI file" : "No accessible INI files found");
}

// stat follows links, so a symbolic link to a directory passes; a failing stat reads as "not a
// directory".
bool isDirPath(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// localtime_r fills a local struct, so concurrent requests share no buffer. The longest format
// used here gives 19 characters, well within buf.
std::string localStamp(std::time_t t, const char* fmt) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, fmt, &tm);
  return buf;
}

std::string folderOf(const std::string& path) { return ini::fsio::ParentDir(path); }

}  // namespace

Outcome HistorySourcepath(const topology::ConfigStore& topologies, const std::string& tenantId,
                          const std::string& environment) {
  if (trim(tenantId).empty()) return Outcome::fail(400, "Invalid tenant ID");
  if (trim(environment).empty()) return Outcome::fail(400, "Invalid environment");
  auto inis = loadTenantINIs(topologies, tenantId);
  if (!inis) return Outcome::fail(404, inis.message());
  auto current = findSourcepathInINIs(inis->files, environment);
  if (!current) return Outcome::fail(404, current.message());
  std::string parent = folderOf(*current);
  if (!isDirPath(parent)) return Outcome::fail(404, "Parent directory does not exist: " + parent);
  auto names = ini::fsio::SortedNames(parent);
  if (!names) return Outcome::fail(500, "Error reading parent directory contents");
  struct Item {
    std::int64_t ts;
    ordered_json j;
  };
  std::vector<Item> items;
  for (const auto& n : *names) {
    std::string full = joinPath(parent, n);
    struct stat st;
    // lstat does not follow links, so a symbolic link to a folder is left out of the list. An
    // entry that vanished since the listing is skipped too.
    if (::lstat(full.c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode)) continue;
    ordered_json j;
    j["folder_name"] = n;
    j["full_path"] = full;
    std::int64_t ts = std::int64_t(st.st_mtim.tv_sec);
    // Despite the key's name this is the modification time in seconds, the same value
    // RollbackSourcepath compares with selectedTimestamp.
    j["creation_timestamp"] = ts;
    j["creation_date"] = localStamp(st.st_mtim.tv_sec, "%Y-%m-%d");
    j["creation_time"] = localStamp(st.st_mtim.tv_sec, "%H:%M:%S");
    j["creation_datetime"] = localStamp(st.st_mtim.tv_sec, "%Y-%m-%d %H:%M:%S");
    // A plain text comparison: another spelling of the same folder is not marked as current.
    j["is_current"] = full == *current;
    items.push_back({ts, std::move(j)});
  }
  // Newest first; folders with the same second keep the order SortedNames gave them.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.ts > b.ts; });
  json folders = json::array();
  for (auto& i : items) folders.push_back(json::parse(i.j.dump()));
  ordered_json body;
  body["message"] = "Sourcepath history retrieved successfully";
  body["current_sourcepath"] = *current;
  body["parent_directory"] = parent;
  body["folder_count"] = items.size();
  body["folders"] = folders;
  return {200, "", json::parse(body.dump())};
}

Outcome RollbackSourcepath(const JobContext& c, const RollbackRequest& r) {
  auto inis = loadTenantINIs(*c.topologies, r.tenantId);
  if (!inis) return Outcome::fail(404, inis.message());
  if (inis->files.empty()) return Outcome::fail(404, "No INI files configured for this tenant");
  // Held until the function returns, so the values read, the folder chosen and the files written
  // all belong to one locked span.
  auto held = c.iniLocks->lock(inis->files);
  // O_APPEND without O_TRUNC tests write access and leaves the content alone. All files are tested
  // before any is changed, so one read-only file stops the whole rollback.
  for (const auto& f : inis->files)
    if (!ini::fsio::Opens(f, O_WRONLY | O_APPEND) || !ini::fsio::Opens(f, O_RDONLY))
      return Outcome::fail(403, "File " + f + " is not writable");

  auto copies = ini::backupIniFiles(inis->files);
  // Failure exit for the steps up to the folder choice: the backups go to rollbackIniFiles before
  // the error is returned.
  auto abandon = [&](int status, const std::string& text) {
    ini::rollbackIniFiles(copies);
    return Outcome::fail(status, text);
  };
  auto current = findSourcepathInINIs(inis->files, r.environment);
  if (!current) return abandon(404, current.message());
  std::string parent = folderOf(*current);
  if (!isDirPath(parent)) return abandon(404, "Parent directory is not accessible: " + parent);
  auto names = ini::fsio::SortedNames(parent);
  if (!names) return abandon(500, "Error reading parent directory");
  std::string selected;
  for (const auto& n : *names) {
    std::string full = joinPath(parent, n);
    struct stat st;
    if (::stat(full.c_str(), &st) != 0) {
      logger::warn("[rollback] cannot read folder time", {{"path", full}});
      continue;
    }
    if (!S_ISDIR(st.st_mode)) continue;
    std::int64_t diff = std::int64_t(st.st_mtim.tv_sec) - r.selectedTimestamp;
    // Five seconds of tolerance either way, ends included: 1000 accepts 995 to 1005. The first
    // match in listing order ends the scan.
    if (diff >= -5 && diff <= 5) {
      selected = full;
      break;
    }
  }
  if (selected.empty()) return abandon(404, "No folder found matching the selected timestamp");

  auto stamp = actionlog::now();
  // One stamp serves as both start and finish. A row that cannot be saved is logged and does not
  // change the outcome.
  auto saveRow = [&](json f) {
    f["date"] = stamp.date;
    f["time"] = stamp.time;
    f["finish_date"] = stamp.date;
    f["finish_time"] = stamp.time;
    if (auto s = actionlog::SaveLog(c.log, c.user, f); !s)
      logger::error("[rollback] SaveLog failed", {{"err", s.message()}});
  };
  // Checked before any key is set, so the attempt leaves a "Failed" row and the INI files as they
  // were.
  if (selected == *current) {
    saveRow({{"tenant", inis->name},
             {"service", "All"},
             {"origin", r.environment},
             {"destination", *current},
             {"action", "Rollback - Same folder attempt"},
             {"result", "Failed"},
             {"log_result", "User attempted to rollback to the same folder already in use: " + *current}});
    return Outcome::fail(400, "Cannot rollback to the same folder you are already using");
  }

  // Both old values come from the same file, the first with a non-empty sourcepath, and are read
  // before anything is written because the search for sharing sections compares against them.
  std::string oldSource, oldCustom;
  for (const auto& f : inis->files) {
    auto doc = ini::Parse(f);
    if (!doc) continue;
    std::string v = trim(doc->Get(r.environment, "sourcepath").value_or(""));
    if (v.empty()) continue;
    oldSource = v;
    oldCustom = trim(doc->Get(r.environment, "rpocustom").value_or(""));
    break;
  }
  std::string customName = oldCustom.empty() ? "" : lastElement(oldCustom);
  bool wantSource = r.rollbackType == "sourcepath" || r.rollbackType == "both";
  bool wantCustom = r.rollbackType == "rpocustom" || r.rollbackType == "both";
  std::string newSource = wantSource ? selected : "";
  // The custom repository keeps its last path element: old /r/05/custom.rpo with /r/03 selected
  // gives /r/03/custom.rpo. Without an old value the selected folder itself is used. An empty new
  // value means the key is left alone.
  std::string newCustom = wantCustom ? (customName.empty() ? selected : joinPath(selected, customName)) : "";

  // Sections other than the environment that shared its folder or custom repository, per file.
  std::map<std::string, std::vector<std::string>> sharing;
  // Collected for all files before the first write, while the old values are still in place. An
  // empty old value matches nothing; otherwise every section lacking that key would count as
  // sharing.
  for (const auto& f : inis->files) {
    if (!ini::fsio::Exists(f)) continue;
    auto doc = ini::Parse(f);
    if (!doc) continue;
    for (const auto& sec : doc->Sections()) {
      if (sec == r.environment) continue;
      std::string sp = trim(doc->Get(sec, "sourcepath").value_or(""));
      std::string rc = trim(doc->Get(sec, "rpocustom").value_or(""));
      if ((!oldSource.empty() && sp == oldSource) || (!oldCustom.empty() && rc == oldCustom)) sharing[f].push_back(sec);
    }
  }

  std::vector<std::string> updated;
  // Keeps each section name once, in order of first update, even when it occurs in several files.
  auto addUpdated = [&](const std::string& n) {
    if (std::find(updated.begin(), updated.end(), n) == updated.end()) updated.push_back(n);
  };
  for (const auto& f : inis->files) {
    if (!ini::fsio::Exists(f)) continue;
    auto doc = ini::Parse(f);
    if (!doc) {
      logger::warn("[rollback] ini parse failed", {{"path", f}, {"err", doc.message()}});
      continue;
    }
    bool changed = false;
    if (doc->SectionExists(r.environment)) {
      if (!newSource.empty()) changed |= doc->Set(r.environment, "sourcepath", newSource);
      if (!newCustom.empty()) changed |= doc->Set(r.environment, "rpocustom", newCustom);
      addUpdated(r.environment);
    }
    // A section found through either key receives both new values, as far as the rollback type
    // supplies them and the environment had an old one.
    for (const auto& sec : sharing[f]) {
      if (!doc->SectionExists(sec)) continue;
      if (!newSource.empty() && !oldSource.empty()) changed |= doc->Set(sec, "sourcepath", newSource);
      if (!newCustom.empty() && !oldCustom.empty()) {
        // A sharing section keeps its own file name: with newCustom /r/03/custom.rpo and own value
        // other.rpo it gets /r/03/other.rpo. If newCustom already ends with that name, or there is
        // none, newCustom is used unchanged.
        std::string own = lastElement(trim(doc->Get(sec, "rpocustom").value_or("")));
        std::string value = (own.empty() || endsWith(newCustom, own)) ? newCustom : joinPath(folderOf(newCustom), own);
        changed |= doc->Set(sec, "rpocustom", value);
      }
      addUpdated(sec);
    }
    // Files in which no Set reported a change are not rewritten. A failed write is logged and the
    // loop goes on to the next file.
    if (changed)
      if (auto s = doc->WriteFile(f, c.write.retries, c.write.delay); !s)
        logger::error("[rollback] WriteFile failed", {{"path", f}, {"err", s.message()}});
  }

  if (updated.empty())
    return {200, "",
            json{{"message", "No environments were updated - no matching old values found"},
                 {"selected_folder", selected},
                 {"rollback_type", r.rollbackType}}};
  // The destination is the list of updated sections, such as "[prod test]"; log_result is empty
  // when only rpocustom was rolled back.
  saveRow({{"tenant", inis->name},
           {"service", "All"},
           {"origin", r.environment},
           {"destination", "[" + join(updated, " ") + "]"},
           {"action", "Rollback"},
           {"result", "Success"},
           {"log_result", newSource}});
  return {200, "",
          json{{"message", "Sourcepath rollback completed successfully"},
               {"selected_folder", selected},
               {"selected_timestamp", r.selectedTimestamp},
               {"rollback_type", r.rollbackType},
               {"new_sourcepath", newSource},
               {"new_rpocustom", newCustom},
               {"environments_updated", updated},
               {"total_environments", updated.size()}}};
}

}  // namespace bv::release
