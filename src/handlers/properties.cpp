/*
 * Reads and updates the keys of one environment, which is a section in each of a topology's INI
 * files. The handlers find the topology by tenant_id in the config store and walk its pathToIni
 * list in order. Reads let the earliest file with a usable answer win, while an update goes to
 * every listed file that parses and has the section. UpdateINIKeys locks all the files, backs them
 * up, writes them one after another and rolls all of them back if a write fails. Action log rows
 * are saved only after the writes.
 */
#include "handlers/properties.hpp"

#include <sys/stat.h>

#include <set>

#include "auth/permissions.hpp"
#include "auth/tokens.hpp"
#include "core/json.hpp"
#include "core/logger.hpp"
#include "core/strings.hpp"
#include "ini/ini_copies.hpp"
#include "handlers/ini_route_util.hpp"
#include "handlers/panic_guard.hpp"
#include "ini/unicase.hpp"

namespace bv::handlers {

using namespace iniroute;

namespace {

// The names are in lower case because GetINIKeys lowers file keys before storing them. A file's
// "Theme=dark" thus replaces "ocean" under "theme" and does not appear beside it. The map is built
// on the first call and shared afterwards.
const std::map<std::string, std::string>& defaultProperties() {
  static const std::map<std::string, std::string> d{
      {"ixblog", ""}, {"theme", "ocean"}, {"topmemomega", "2"}, {"maxstringsize", "500"}};
  return d;
}

// stat follows symbolic links, so a link to a directory counts as a folder. A path that cannot be
// examined counts as not being one.
bool isFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void PropertiesHandler::Routes(policy::RouteGroup& g) {
  const auto view = policy::topology(policy::TopologyRight::View, policy::path("tenant_id"));
  g.get("/get-ini-keys/{tenant_id}/{environment}", [this](Request& r) { return GetINIKeys(r); }, view);
  g.get("/get-sourcepath/{tenant_id}/{environment}", [this](Request& r) { return GetSourcepath(r); }, view);
  // Answers a fixed list that belongs to no tenant, so being signed in is enough.
  g.get("/get-key-defaults", [this](Request& r) { return GetKeyDefaults(r); }, policy::signedIn);
  g.post("/update-ini-keys/{tenant_id}/{environment}", [this](Request& r) { return UpdateINIKeys(r); },
         policy::env(policy::Right::EditKeys, policy::path("tenant_id", "environment")));
}

// Answers with the defaults when the configuration, the topology or its files cannot be read, and
// leaves the reason to the log. A client therefore cannot tell from the answer whether a value
// came from a file.
Response PropertiesHandler::GetINIKeys(Request& req) {
  std::string tenant = req.param("tenant_id"), env = req.param("environment");
  json out = json::object();
  for (const auto& [k, v] : defaultProperties()) out[k] = v;
  auto list = Topologies->load();
  if (!list) {
    logger::error("get-ini-keys: load config", {{"err", configFailure(list.error())}});
    return jsonOK(out);
  }
  const topology::Record* rec = topology::findText(**list, tenant);
  if (!rec) {
    logger::warn("get-ini-keys: topology not found", {{"tenant", tenant}});
    return jsonOK(out);
  }
  auto files = rec->pathToIni;
  if (files.empty()) {
    logger::warn("get-ini-keys: no INI files configured", {{"tenant", tenant}});
    return jsonOK(out);
  }
  // Holds only keys found in files, not the defaults. That lets the first file replace a default
  // while later files cannot replace the first: with "ocean" as default, "dark" in file one and
  // "sunset" in file two, the answer is "dark".
  std::set<std::string> taken;
  bool parsed = false;
  for (const auto& path : files) {
    auto doc = ini::Parse(path);
    if (!doc) {
      logger::warn("get-ini-keys: parse ini", {{"path", path}, {"err", doc.message()}});
      continue;
    }
    parsed = true;
    for (auto& kp : doc->KeysWithOriginalCase(env)) {
      std::string key = ini::ToLower(ini::TrimSpace(kp.Original));
      if (key.empty() || !taken.insert(key).second) continue;
      out[key] = kp.Value;
    }
  }
  // An unreadable file is skipped, and this warning appears only if none could be parsed. Files
  // that parse but lack the section give the defaults without it.
  if (!parsed) logger::warn("get-ini-keys: no accessible INI files found", {{"tenant", tenant}});
  return jsonOK(out);
}

Response PropertiesHandler::GetKeyDefaults(Request&) {
  return jsonOK(json{{"theme", {"ocean", "sunset", "dark"}}, {"ixblog", {"logrun", "norun", ""}}});
}

// Answers the first sourcepath that is an existing folder, in the order of the topology's files.
// Unlike GetINIKeys it has no default to fall back on, so each failure is an error answer.
Response PropertiesHandler::GetSourcepath(Request& req) {
  std::string tenant = req.param("tenant_id"), env = req.param("environment");
  auto list = Topologies->load();
  if (!list) return jsonError("Invalid configuration file format", 500);
  const topology::Record* rec = topology::findText(**list, tenant);
  if (!rec) {
    logger::warn("get-sourcepath: topology not found", {{"tenant", tenant}});
    return jsonError("Tenant not found", 404);
  }
  auto files = rec->pathToIni;
  if (files.empty()) {
    logger::warn("get-sourcepath: no INI files configured", {{"tenant", tenant}});
    return jsonError("No INI files configured for this tenant", 404);
  }
  bool parsed = false;
  std::vector<std::string> invalid;
  for (const auto& path : files) {
    auto doc = ini::Parse(path);
    if (!doc) {
      logger::warn("get-sourcepath: parse INI failed", {{"path", path}, {"err", doc.message()}});
      continue;
    }
    parsed = true;
    // A missing key and a blank value are treated alike: both go on to the next file.
    std::string sp = trim(doc->Get(env, "sourcepath").value_or(""));
    if (sp.empty()) {
      logger::warn("get-sourcepath: empty sourcepath found", {{"path", path}});
      continue;
    }
    if (isFolder(sp)) return jsonOK(json{{"sourcepath", sp}});
    // Kept for the log line only. The client gets the same 404 whether the paths were blank or did
    // not exist.
    invalid.push_back(sp);
  }
  if (!parsed) return jsonError("No accessible INI files found", 404);
  if (!invalid.empty())
    logger::warn("get-sourcepath: no valid sourcepath",
                 {{"tenant", tenant}, {"env", env}, {"invalid", join(invalid, ", ")}});
  return jsonError("Sourcepath not found in any INI file", 404);
}

Response PropertiesHandler::UpdateINIKeys(Request& req) {
  std::string tenant = req.param("tenant_id"), env = req.param("environment");

  auto body = decodeBody(req);
  // A JSON null counts as an update without keys, while arrays and plain values are refused. With
  // no keys, files that have the section are still written, and no log row is saved.
  if (!body || !(body->is_object() || body->is_null())) return jsonError("Invalid JSON", 400);
  json updates = body->is_null() ? json::object() : *body;
  // Keys are written in lower case, values as their trimmed plain text (empty as one space).
  std::vector<std::pair<std::string, std::string>> writes;
  for (auto it = updates.begin(); it != updates.end(); ++it) {
    std::string value = it->is_null() ? "" : trim(jsonio::plainText(*it));
    // INI files are read line by line, so a break inside a key or value would start a new entry.
    // The whole request is refused before any file is locked or touched.
    if (hasLineBreak(it.key()) || hasLineBreak(value))
      return jsonError("keys and values must not contain line breaks", 400);
    writes.emplace_back(ini::ToLower(it.key()), value.empty() ? " " : value);
  }

  auto list = Topologies->load();
  if (!list) return jsonError("Invalid configuration file format", 500);
  const topology::Record* rec = topology::findText(**list, tenant);
  if (!rec) return jsonError("Tenant not found", 404);
  auto files = rec->pathToIni;
  if (files.empty()) return jsonError("No INI files configured for this tenant", 404);
  // Locks the whole list in one call, before the writability check, and holds it through backup,
  // writes and any rollback.
  auto held = IniLocks->lock(files);
  // Every file is tested before the first is changed, so one that is not writable refuses the
  // update with nothing half done.
  for (const auto& f : files)
    if (!opensForAppending(f)) return jsonError("File " + f + " is not writable", 403);

  std::string tenantName = rec->name;
  // The guard is handed a log id, but this route has no row open while it works; its rows are
  // saved complete at the end.
  std::int64_t noRow = 0;
  // Lives outside the guarded function so that the fault handler below can roll back too. It is
  // still empty if the fault comes before the backups are made.
  std::vector<ini::IniCopy> copies;
  return panicGuard(
      "[update-ini-keys]", Log, noRow,
      [&]() -> Response {
        copies = ini::backupIniFiles(files);
        bool anySection = false;
        for (const auto& path : files) {
          auto doc = ini::Parse(path);
          if (!doc) {
            logger::warn("update-ini-keys: parse ini", {{"path", path}, {"err", doc.message()}});
            continue;
          }
          // The section is not created where it is missing; such a file is left unwritten.
          if (!doc->SectionExists(env)) continue;
          anySection = true;
          for (const auto& [key, value] : writes) {
            // Set reports whether it changed an existing key; only otherwise is the key added to
            // the section.
            if (doc->Set(env, key, value)) continue;
            if (auto s = doc->AddKeyValue(env, key, value); !s)
              logger::warn("update-ini-keys: add key",
                           {{"path", path}, {"env", env}, {"key", key}, {"err", s.message()}});
          }
          // Rolls back all files, not just this one: if the second of three fails, the first has
          // already been written and must return to its old content as well.
          if (auto s = doc->WriteFile(path, WriteRetries, WriteDelay); !s) {
            ini::rollbackIniFiles(copies);
            return jsonError("An error occurred while updating properties: " + s.message(), 500);
          }
        }
        // Nothing was written in this case, so the backups are removed. After a successful update
        // they are kept.
        if (!anySection) {
          ini::deleteBackupFiles(copies);
          return jsonError("Environment section " + env + " not found in any INI file", 404);
        }
        auto now = actionlog::now();
        // One row for each key, taken from the request and not from writes. The row therefore
        // shows the key in the caller's case and the value before trimming, while the file has
        // them lowered and trimmed.
        for (auto it = updates.begin(); it != updates.end(); ++it) {
          auto id = actionlog::SaveLog(Log, auth::CurrentUser(req),
                                       {{"date", now.date},
                                        {"time", now.time},
                                        {"finish_date", now.date},
                                        {"finish_time", now.time},
                                        {"tenant", tenantName},
                                        {"service", "INI file update"},
                                        {"origin", env},
                                        {"action", "Replace ini key " + it.key() + " with " + jsonio::plainText(*it)},
                                        {"result", "Success"},
                                        {"log_result", ""}});
          if (!id) logger::error("update-ini-keys: save log", {{"err", id.message()}});
        }
        return jsonOK(json{{"message", "Properties updated successfully"}});
      },
      [&copies](const std::string&) { ini::rollbackIniFiles(copies); });
}

}  // namespace bv::handlers
