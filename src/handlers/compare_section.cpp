#include "handlers/compare_section.hpp"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <set>

#include "auth/tokens.hpp"
#include "core/json.hpp"
#include "core/logger.hpp"
#include "core/strings.hpp"
#include "handlers/ini_access.hpp"
#include "ini/ini_copies.hpp"
#include "handlers/ini_route_util.hpp"
#include "handlers/manage_config.hpp"
#include "handlers/panic_guard.hpp"
#include "ini/iniops.hpp"
#include "ini/unicase.hpp"

namespace bv::handlers {

using namespace iniroute;

namespace {

constexpr int kMaxMatchesPerFile = 200;
constexpr size_t kMaxSearchLine = 1024 * 1024;

struct Chosen {
  std::vector<std::string> files;
  std::optional<Response> error;
};

// The request's files when it names some (they must pass the access rule),
// else the topology's path_to_ini.
Chosen resolveINIFiles(const CompareSectionHandler& h, Request& req, const std::vector<std::string>& named,
                       policy::TopologyRight need = policy::TopologyRight::View) {
  Chosen c;
  if (!named.empty()) {
    if (auto denied = checkIniFileAccess(h.Rights, req, *h.Topologies, named, need)) c.error = std::move(denied);
    else c.files = named;
    return c;
  }
  auto list = h.Topologies->load();
  if (!list) {
    c.error = jsonError(configFailure(list.error()), 404);
    return c;
  }
  const topology::Record* rec = topology::findText(**list, req.param("tenant_id"));
  if (!rec) {
    c.error = jsonError("Tenant not found", 404);
    return c;
  }
  c.files = rec->listText("path_to_ini");
  if (c.files.empty()) c.error = jsonError("No INI files configured for this tenant", 404);
  return c;
}

std::string skippedWarning(size_t n) {
  return std::to_string(n) + " arquivo(s) INI ignorado(s) por inacessibilidade";
}

struct Sorted {
  std::vector<std::string> ok;
  std::vector<std::string> skipped;
};

Sorted splitAccessible(const std::vector<std::string>& files) {
  Sorted s;
  for (const auto& f : files) {
    if (!canExamine(f)) s.skipped.push_back(f + " (não existe)");
    else if (!opensForReading(f)) s.skipped.push_back(f + " (sem permissão de leitura)");
    else s.ok.push_back(f);
  }
  return s;
}

Sorted writableFiles(const std::vector<std::string>& files) {
  Sorted s;
  for (const auto& f : files) {
    if (!canExamine(f)) s.skipped.push_back(f + " (não existe)");
    else if (ini::IsBlockedFile(f)) s.skipped.push_back(f + " (bloqueado)");
    else if (!opensForAppending(f)) s.skipped.push_back(f + " (sem permissão de escrita)");
    else s.ok.push_back(f);
  }
  return s;
}

// The files a write route may change, or the answer when there are none.
struct Targets : Sorted {
  std::optional<Response> error;
};

Targets writeTargets(const CompareSectionHandler& h, Request& req, const std::vector<std::string>& named) {
  Targets t;
  auto c = resolveINIFiles(h, req, named, policy::TopologyRight::EditIni);
  if (c.error) t.error = std::move(c.error);
  else if (c.files.empty()) t.error = jsonError("No INI files to update", 400);
  if (t.error) return t;
  static_cast<Sorted&>(t) = writableFiles(c.files);
  if (t.ok.empty())
    t.error = jsonOK(json{{"error", "No writable INI files to update"}, {"skipped_files", t.skipped}}, 400);
  return t;
}

json listOrNull(const std::vector<std::string>& v) { return v.empty() ? json(nullptr) : json(v); }

// A change across files: temporary copies, the action-log row, and the
// way back when a file fails.
struct Change {
  explicit Change(const CompareSectionHandler& handler) : h(handler) {}
  const CompareSectionHandler& h;
  std::vector<ini::IniCopy> copies;
  std::int64_t logId = 0;

  void start(Request& req, const std::string& tenant, const char* service, const char* action,
             const std::string& section, const std::string& progress) {
    auto now = actionlog::now();
    auto id = actionlog::SaveLogStart(h.Log, auth::CurrentUser(req),
                                      {{"date", now.date},
                                       {"time", now.time},
                                       {"tenant", tenant},
                                       {"service", service},
                                       {"action", action},
                                       {"origin", section},
                                       {"log_result", progress}});
    if (id) logId = *id;
    else logger::error("[compare-section] save log start", {{"err", id.message()}});
  }
  void finish(bool ok, const std::string& text) {
    if (logId <= 0) return;
    auto now = actionlog::now();
    auto s = actionlog::SaveLogFinish(h.Log, logId,
                                      {{"finish_date", now.date}, {"finish_time", now.time}, {"log_result", text}}, ok);
    if (!s) logger::error("[compare-section] save log finish", {{"err", s.message()}, {"id", logId}});
  }
  Response fail(const std::string& msg) {
    ini::rollbackIniFiles(copies);
    finish(false, msg);
    return jsonError(msg, 500);
  }
};

// Runs a change under the fault guard; a fault puts the files back too.
Response guarded(const CompareSectionHandler& h, const char* tag, Change& c, const std::function<Response()>& body) {
  return panicGuard(tag, h.Log, c.logId, body, [&c](const std::string&) { ini::rollbackIniFiles(c.copies); });
}

void addWarnings(json& out, const std::vector<std::string>& notFound, const std::string& section,
                 const std::vector<std::string>& skipped) {
  if (!notFound.empty()) {
    out["sections_not_found"] = notFound;
    out["warning"] = "Section " + quote(section) + " not found in " + std::to_string(notFound.size()) + " file(s)";
  }
  if (!skipped.empty()) {
    out["skipped_files"] = skipped;
    out["warning"] = skippedWarning(skipped.size());
  }
}

bool sendEvent(http::StreamWriter& w, const ordered_json& ev) {
  return w.write("data: " + jsonio::marshal(ev) + "\n\n");
}

// Searches one file; false once the client has gone.
bool searchFile(http::StreamWriter& w, const std::string& path, const std::string& keyword) {
  if (!canExamine(path)) return sendEvent(w, {{"type", "skipped"}, {"service", path}, {"reason", "não existe"}});
  FILE* f = std::fopen(path.c_str(), "re");
  if (!f) return sendEvent(w, {{"type", "skipped"}, {"service", path}, {"reason", "sem permissão de leitura"}});
  char* buf = nullptr;
  size_t cap = 0;
  ssize_t n;
  std::deque<std::string> before;  // up to three lines before the current one
  int lineNo = 0, matches = 0;
  bool alive = true;
  while (alive && (n = ::getline(&buf, &cap, f)) >= 0) {
    std::string_view line(buf, size_t(n));
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (line.size() >= kMaxSearchLine) break;  // over-long line: the rest of the file is not read
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++lineNo;
    if (ini::ToLower(line).find(keyword) != std::string::npos) {
      std::string snippet;
      for (const auto& b : before) snippet.append(b).push_back('\n');
      snippet.append(line);
      alive = sendEvent(w, {{"type", "match"},
                            {"service", path},
                            {"file", path},
                            {"line", lineNo},
                            {"contextStart", lineNo - int(before.size())},
                            {"snippet", snippet}});
      if (alive && ++matches == kMaxMatchesPerFile) {
        alive = sendEvent(w, {{"type", "truncated"},
                              {"service", path},
                              {"file", path},
                              {"message", "showing first " + std::to_string(kMaxMatchesPerFile) + " matches"}});
        break;
      }
    }
    before.emplace_back(line);
    if (before.size() > 3) before.pop_front();
  }
  std::free(buf);
  std::fclose(f);
  return alive;
}

}  // namespace

json csSectionCompare(const std::vector<std::string>& files, const std::string& section) {
  struct FileKeys {
    std::map<std::string, std::pair<std::string, std::string>> keys;  // lower -> (value, spelling)
  };
  std::vector<FileKeys> perFile(files.size());
  std::map<std::string, std::string> display;  // lower -> spelling in the first file that has it
  std::set<std::string> withSection;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!canExamine(files[i])) continue;
    auto doc = ini::Parse(files[i]);
    if (!doc) continue;
    auto name = findSection(*doc, section);
    if (!name) continue;
    for (auto& kp : doc->KeysWithOriginalCase(*name)) {
      perFile[i].keys[kp.Lower] = {kp.Value, kp.Original};
      display.emplace(kp.Lower, kp.Original);
    }
    if (!perFile[i].keys.empty()) withSection.insert(files[i]);
  }

  json detailed = json::object();
  std::vector<std::string> inAll, inSome, inNone;
  for (const auto& [lower, shown] : display) {  // std::map: ascending byte order
    std::vector<std::string> present, missing;
    json values = json::object(), names = json::object();
    for (size_t i = 0; i < files.size(); ++i) {
      auto it = perFile[i].keys.find(lower);
      if (it == perFile[i].keys.end()) {
        missing.push_back(files[i]);
        continue;
      }
      present.push_back(files[i]);
      values[files[i]] = it->second.first;
      names[files[i]] = it->second.second;
    }
    std::string status = missing.empty() ? "present_in_all" : present.empty() ? "missing_in_all" : "present_in_some";
    (missing.empty() ? inAll : present.empty() ? inNone : inSome).push_back(shown);
    detailed[shown] = json{{"status", status},
                           {"present_in", listOrNull(present)},
                           {"missing_in", listOrNull(missing)},
                           {"values", values},
                           {"actual_key_names", names},
                           {"files_count",
                            {{"with_key", present.size()}, {"without_key", missing.size()}, {"total", files.size()}}}};
  }
  auto group = [](const std::vector<std::string>& keys) {
    return json{{"count", keys.size()}, {"keys", keys.empty() ? json::array() : json(keys)}};
  };
  return json{{"section_name", section},
              {"total_files_analyzed", files.size()},
              {"files_with_section", withSection.size()},
              {"files_without_section", int64_t(files.size()) - int64_t(withSection.size())},
              {"total_unique_keys", display.size()},
              {"summary",
               {{"keys_in_all_files", group(inAll)},
                {"keys_in_some_files", group(inSome)},
                {"keys_in_no_files", group(inNone)}}},
              {"detailed_analysis", detailed},
              {"files_analyzed", files.empty() ? json::array() : json(files)}};
}

void CompareSectionHandler::Routes(policy::RouteGroup& g) {
  // The topology's right first; files a request names then pass the INI file rule.
  using policy::TopologyRight;
  const auto view = policy::topology(TopologyRight::View, policy::path("tenant_id"));
  const auto edit = policy::topology(TopologyRight::EditIni, policy::path("tenant_id"));
  g.post("/compare-section/{tenant_id}", [this](Request& r) { return CompareSection(r); }, view);
  g.post("/compare-section/{tenant_id}/summary", [this](Request& r) { return CompareSectionSummary(r); }, view);
  g.get("/get-ini-path/{tenant_id}", [this](Request& r) { return GetINIPath(r); }, view);
  g.post("/update-section/{tenant_id}", [this](Request& r) { return UpdateSection(r); }, edit);
  g.post("/remove-section/{tenant_id}", [this](Request& r) { return RemoveSection(r); }, edit);
  g.post("/remove-key/{tenant_id}", [this](Request& r) { return RemoveKey(r); }, edit);
  g.get("/search-ini/{tenant_id}", [this](Request& r) { return SearchINI(r); }, view);
}

namespace {
// section and ini_files of a comparison body; nullopt when undecodable or the section is empty.
std::optional<std::pair<std::string, std::vector<std::string>>> compareBody(const Request& req) {
  auto body = decodeBody(req);
  std::string section;
  std::vector<std::string> files;
  if (!body || !textField(*body, "section", section) || !textListField(*body, "ini_files", files) || section.empty())
    return std::nullopt;
  return std::make_pair(section, files);
}
}  // namespace

Response CompareSectionHandler::CompareSection(Request& req) {
  auto b = compareBody(req);
  if (!b) return jsonError("section parameter is required", 400);
  auto c = resolveINIFiles(*this, req, b->second);
  if (c.error) return *c.error;
  if (c.files.empty()) return jsonError("No INI files to compare", 400);
  auto s = splitAccessible(c.files);
  if (s.ok.empty())
    return jsonOK(json{{"error", "No accessible INI files to compare"}, {"skipped_files", s.skipped}}, 400);
  json out{{"success", true}, {"tenant_id", req.param("tenant_id")}, {"comparison", csSectionCompare(s.ok, b->first)}};
  if (!s.skipped.empty()) {
    out["skipped_files"] = s.skipped;
    out["warning"] = skippedWarning(s.skipped.size());
  }
  return jsonOK(out);
}

Response CompareSectionHandler::CompareSectionSummary(Request& req) {
  auto b = compareBody(req);
  if (!b) return jsonError("section parameter is required", 400);
  auto c = resolveINIFiles(*this, req, b->second);
  if (c.error) return *c.error;
  auto cmp = csSectionCompare(c.files, b->first);
  json out{{"success", true}, {"tenant_id", req.param("tenant_id")}};
  for (const char* k :
       {"section_name", "total_files_analyzed", "files_with_section", "files_without_section", "total_unique_keys",
        "summary"})
    out[k] = cmp[k];
  return jsonOK(out);
}

Response CompareSectionHandler::GetINIPath(Request& req) {
  auto list = Topologies->load();
  if (!list) return jsonError(configFailure(list.error()), 500);
  const topology::Record* rec = topology::findText(**list, req.param("tenant_id"));
  if (!rec) return jsonError("Tenant not found", 404);
  auto files = rec->listText("path_to_ini");
  json status = json::array();
  for (const auto& f : files)
    status.push_back(
        {{"path", f}, {"exists", canExamine(f)}, {"readable", opensForReading(f)}, {"writable", opensForAppending(f)}});
  return jsonOK(json{{"success", true},
                     {"tenant_id", req.param("tenant_id")},
                     // A missing name reads as the plain text of a missing value.
                     {"tenant_name", rec->hasName ? rec->name : "<nil>"},
                     {"total_ini_files", files.size()},
                     {"ini_files", files.empty() ? json::array() : json(files)},
                     {"file_status", status}});
}

Response CompareSectionHandler::UpdateSection(Request& req) {
  auto body = decodeBody(req);
  std::string section;
  std::vector<std::string> named;
  std::map<std::string, std::string> updates;
  bool hasUpdates = false;
  std::optional<bool> create;
  if (!body || !textField(*body, "section", section) || !textListField(*body, "ini_files", named) ||
      !textMapField(*body, "updates", updates, hasUpdates) || !boolField(*body, "create_section", create))
    return jsonError("invalid request body", 400);
  if (section.empty()) return jsonError("section parameter is required", 400);
  if (updates.empty()) return jsonError("updates must be a non-empty dictionary", 400);
  if (hasLineBreak(section)) return jsonError("section must not contain line breaks", 400);
  for (const auto& [k, v] : updates)
    if (hasLineBreak(k) || hasLineBreak(v)) return jsonError("keys and values must not contain line breaks", 400);
  bool createSection = create.value_or(true);

  auto w = writeTargets(*this, req, named);
  if (w.error) return std::move(*w.error);
  auto held = IniLocks->lock(w.ok);

  std::string tenant = req.param("tenant_id");
  Change ch(*this);
  return guarded(*this, "[update-section]", ch, [&]() -> Response {
    ch.copies = ini::backupIniFiles(w.ok);
    ch.start(req, tenant, "INI Section Update", "Update Section", section, "Updating section " + section + "...");

    std::vector<std::string> updated, created, notFound;
    json details = json::object();
    for (const auto& path : w.ok) {
      auto doc = ini::Parse(path);
      if (!doc) {
        logger::warn("[update-section] parse failed", {{"path", path}, {"err", doc.message()}});
        return ch.fail("Error parsing file: " + doc.message());
      }
      auto name = findSection(*doc, section);
      if (!name) {
        if (!createSection) {
          notFound.push_back(path);
          logger::warn("[update-section] section not found, create_section=false",
                       {{"section", section}, {"path", path}});
          continue;
        }
        if (auto s = doc->AddSection(section); !s) return ch.fail("Failed to add section: " + s.message());
        created.push_back(path);
        name = section;
      }
      json fileDetails = json::array();
      for (const auto& [key, value] : updates) {
        std::optional<ini::KeyPair> existing;
        for (auto& kp : doc->KeysWithOriginalCase(*name))
          if (ini::EqualFold(kp.Original, key)) {
            existing = kp;
            break;
          }
        std::string used = key, old;
        if (existing) {
          used = existing->Original;
          old = existing->Value;
          if (!doc->Set(*name, used, value)) return ch.fail("Failed to update key " + key + " in " + path);
        } else if (auto s = doc->AddKeyValue(*name, key, value); !s) {
          return ch.fail("Failed to add key " + key + " in " + path + ": " + s.message());
        }
        fileDetails.push_back({{"key", used}, {"requested_key", key}, {"old_value", old}, {"new_value", value}});
      }
      if (auto s = doc->WriteFile(path, WriteRetries, WriteDelay); !s)
        return ch.fail("Failed to write " + path + ": " + s.message());
      details[path] = fileDetails;
      updated.push_back(path);
    }
    ch.finish(true, "Updated section " + quote(section) + " in " + std::to_string(updated.size()) + " file(s)");

    json out{{"success", true},
             {"tenant_id", tenant},
             {"section", section},
             {"total_files", w.ok.size()},
             {"files_updated", updated.size()},
             {"files_updated_list", updated.empty() ? json::array() : json(updated)},
             {"updates_applied", (*body)["updates"]},
             {"keys_updated_details", details}};
    if (!created.empty()) out["sections_created"] = created;
    addWarnings(out, notFound, section, w.skipped);
    return jsonOK(out);
  });
}

Response CompareSectionHandler::RemoveSection(Request& req) {
  auto body = decodeBody(req);
  std::string section;
  std::vector<std::string> named;
  if (!body || !textField(*body, "section", section) || !textListField(*body, "ini_files", named) ||
      trim(section).empty())
    return jsonError("section parameter is required", 400);
  auto w = writeTargets(*this, req, named);
  if (w.error) return std::move(*w.error);
  auto held = IniLocks->lock(w.ok);

  std::string tenant = req.param("tenant_id");
  Change ch(*this);
  return guarded(*this, "[remove-section]", ch, [&]() -> Response {
    ch.copies = ini::backupIniFiles(w.ok);
    ch.start(req, tenant, "INI Section Remove", "Remove Section", section, "Removing section " + section + "...");
    std::vector<std::string> updated, notFound;
    for (const auto& path : w.ok) {
      auto doc = ini::Parse(path);
      if (!doc) return ch.fail("Error parsing file: " + doc.message());
      auto name = findSection(*doc, section);
      if (!name) {
        notFound.push_back(path);
        logger::warn("[remove-section] section not found", {{"section", section}, {"path", path}});
        continue;
      }
      doc->RemoveSection(*name);
      if (auto s = doc->WriteFile(path, WriteRetries, WriteDelay); !s)
        return ch.fail("Failed to write " + path + ": " + s.message());
      updated.push_back(path);
    }
    ini::deleteBackupFiles(ch.copies);
    ch.finish(true, "Removed section " + quote(section) + " from " + std::to_string(updated.size()) + " file(s)");
    json list = updated.empty() ? json::array() : json(updated);
    json out{{"success", true},
             {"tenant_id", tenant},
             {"section_removed", section},
             {"total_files", w.ok.size()},
             {"files_updated", updated.size()},
             {"files_updated_list", list},
             {"sections_removed_from", list}};
    addWarnings(out, notFound, section, w.skipped);
    return jsonOK(out);
  });
}

Response CompareSectionHandler::RemoveKey(Request& req) {
  auto body = decodeBody(req);
  std::string section;
  std::vector<std::string> named, keys;
  if (!body || !textField(*body, "section", section) || !textListField(*body, "ini_files", named) ||
      !textListField(*body, "keys", keys) || trim(section).empty())
    return jsonError("section parameter is required", 400);
  if (keys.empty()) return jsonError("keys must be a non-empty list", 400);
  auto w = writeTargets(*this, req, named);
  if (w.error) return std::move(*w.error);
  auto held = IniLocks->lock(w.ok);

  std::string tenant = req.param("tenant_id");
  std::string keyList = printedValue(json(keys));
  Change ch(*this);
  return guarded(*this, "[remove-key]", ch, [&]() -> Response {
    ch.copies = ini::backupIniFiles(w.ok);
    ch.start(req, tenant, "INI Key Remove", "Remove Key", section,
             "Removing keys " + keyList + " from section " + section + "...");
    std::vector<std::string> updated, notFound;
    json details = json::object();
    for (const auto& path : w.ok) {
      auto doc = ini::Parse(path);
      if (!doc) return ch.fail("Error parsing file: " + doc.message());
      auto name = findSection(*doc, section);
      if (!name) {
        notFound.push_back(path);
        logger::warn("[remove-key] section not found", {{"section", section}, {"path", path}});
        continue;
      }
      json fileDetails = json::array();
      for (const auto& requested : keys) {
        auto present = doc->Keys(*name);
        auto it = std::find_if(present.begin(), present.end(),
                               [&](const std::string& k) { return ini::EqualFold(k, requested); });
        if (it == present.end()) continue;
        std::string key = *it;
        std::string old = doc->Get(*name, key).value_or("");
        doc->RemoveKey(*name, key);
        fileDetails.push_back({{"key", key}, {"requested_key", requested}, {"old_value", old}});
      }
      if (fileDetails.empty()) continue;
      if (auto s = doc->WriteFile(path, WriteRetries, WriteDelay); !s)
        return ch.fail("Failed to write " + path + ": " + s.message());
      details[path] = fileDetails;
      updated.push_back(path);
    }
    ini::deleteBackupFiles(ch.copies);
    ch.finish(true, "Removed keys " + keyList + " from section " + quote(section) + " in " +
                        std::to_string(updated.size()) + " file(s)");
    json out{{"success", true},
             {"tenant_id", tenant},
             {"section", section},
             {"keys_to_remove", keys},
             {"total_files", w.ok.size()},
             {"files_updated", updated.size()},
             {"files_updated_list", updated.empty() ? json::array() : json(updated)},
             {"keys_removed_details", details}};
    addWarnings(out, notFound, section, w.skipped);
    return jsonOK(out);
  });
}

Response CompareSectionHandler::SearchINI(Request& req) {
  std::string q = trim(req.query("q"));
  if (q.empty()) return jsonError("q (keyword) is required", 400);
  std::string keyword = ini::ToLower(q);
  auto c = resolveINIFiles(*this, req, {});
  if (c.error) return *c.error;

  Response res;
  res.status = 200;
  res.set("Content-Type", "text/event-stream");
  res.set("Cache-Control", "no-cache");
  res.set("X-Accel-Buffering", "no");
  // The frame adds "Connection: close" itself when the client asked for it.
  if (toLowerAscii(req.header("Connection")).find("close") == std::string::npos) res.set("Connection", "keep-alive");
  res.stream = [files = std::move(c.files), keyword](http::StreamWriter& w) {
    for (const auto& f : files)
      if (!searchFile(w, f, keyword)) return;
    sendEvent(w, {{"type", "done"}});
  };
  return res;
}

}  // namespace bv::handlers
