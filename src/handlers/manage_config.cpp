/*
 * Serves the HTTP routes that read and edit the topology list held by the ConfigStore. Read routes
 * load the list, pick records by id and answer from them. Write routes hand a lambda to `change`
 * or `changeRecord`, which runs it inside ConfigStore::update, seals clear-text git tokens and
 * writes the action-log row after the save attempt; the lambda's Outcome tells whether anything is
 * to be written. Two static tables drive the near-identical routes for lists of strings and lists
 * of objects. The last routes look at the file system or at INI files and leave the topology list
 * alone.
 */
#include "handlers/manage_config.hpp"
#include "handlers/topology_rights.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "core/json.hpp"
#include "core/strings.hpp"
#include "handlers/response.hpp"
#include "ini/inifile.hpp"
#include "topology/secret.hpp"

namespace bv::handlers {

namespace fs = std::filesystem;

// Recurses through arrays and objects and puts one space between elements, with strings unquoted.
// For example {"a":[1,"x"],"b":null} prints as map[a:[1 x] b:<nil>]. Numbers fall to the default
// branch. The write routes use it for the log detail of a stored or removed entry.
std::string printedValue(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "<nil>";
    case json::value_t::string: return v.get<std::string>();
    case json::value_t::boolean: return v.get<bool>() ? "true" : "false";
    case json::value_t::array: {
      std::string s = "[";
      bool first = true;
      for (auto& e : v) {
        if (!first) s += ' ';
        first = false;
        s += printedValue(e);
      }
      return s + "]";
    }
    case json::value_t::object: {
      std::string s = "map[";
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) s += ' ';
        first = false;
        s += it.key() + ":" + printedValue(it.value());
      }
      return s + "]";
    }
    default: return jsonio::plainText(v);
  }
}

namespace {

// Formats the current local time. The result has to fit in 32 bytes with its terminator, because
// strftime leaves the buffer contents unspecified when it doesn't; the two formats used here need
// 10 and 8 characters.
std::string today(const char* fmt) {
  auto t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, fmt, &tm);
  return buf;
}

// Answers that carry a whole record go through here, so the client learns whether a token is set
// but not its value. rec is taken by value, which leaves the stored record untouched. A missing,
// empty or non-string token gives git_has_token false.
json withTokenRule(json rec) {
  bool has = rec.contains("git_access_token") && rec["git_access_token"].is_string() &&
             !rec["git_access_token"].get_ref<const std::string&>().empty();
  rec.erase("git_access_token");
  rec["git_has_token"] = has;
  return rec;
}

// A missing key or a value that isn't an array reads as an empty list, and elements that aren't
// strings are left out. Both the read and the write routes use this view, so positions mean the
// same to a client and to the delete by index.
std::vector<std::string> stringsOf(const json& rec, const std::string& key) {
  std::vector<std::string> out;
  if (!rec.contains(key) || !rec[key].is_array()) return out;
  for (auto& e : rec[key])
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// Folds a non-object, a missing key, a non-string value and an empty string into one empty result.
// Callers can therefore test a required field with empty() alone.
std::string str(const json& obj, const char* key) {
  if (!obj.is_object() || !obj.contains(key) || !obj[key].is_string()) return {};
  return obj[key].get<std::string>();
}

Response message(const std::string& m) { return jsonOK(json{{"message", m}}); }

// What a change decided: an early answer (no write) or the write and its log.
struct Outcome {
  // When this is set, `change` sends it and ignores the other fields: nothing is saved and no log
  // row is written.
  std::optional<Response> early;
  std::string op;
  // Goes into the row's log_result, while op goes into its action.
  std::string detail;
  // Sent only once the save has succeeded; a failed save answers 500 instead.
  Response answer;
};

// One row per list of plain strings in a record. key is both the JSON member and the URL segment,
// field is the body member that a POST reads, and the two texts go into the log and the answer. A
// null removeText means the list has no delete-by-name route.
struct StringList {
  const char* key;
  const char* field;
  const char* addText;
  const char* removeText;
};
const StringList kStringLists[] = {
    {"services", "service", "Add Service", "Delete Service"},
    {"services_always_on", "service", "Add Service to Always On", "Remove Service from Always On"},
    {"services_refresh_schedule", "service", "Add Service to Refresh Schedule", "Remove Service from Refresh Schedule"},
    {"exclusive_mode_services", "service", "Add Service to Exclusive Mode Services",
     "Remove Service from Exclusive Mode Services"},
    {"environments", "environment", "Add Environment", "Remove Environment"},
    {"path_to_ini", "path", "Add Path to Path to INI", nullptr},
};

// One row per list of objects in a record. key is both the JSON member and the URL segment, and
// param names the path parameter that carries the entry's id. The rest are the texts for answers
// and log rows, so the routes themselves hold no wording of their own.
struct ObjectList {
  const char* key;
  const char* param;
  const char* missingAdd;
  const char* duplicate;
  const char* addOp;
  const char* addMsg;
  const char* missingUpdate;
  const char* noList;
  const char* notFound;
  const char* updOp;
  const char* updMsg;
  const char* delOp;
  const char* delMsg;
};
const ObjectList kObjectLists[] = {
    {"path_to_files", "file_id", "File entry must include id, name, and path", "File entry with this ID already exists",
     "Add File Entry to Path to Files", "File entry added to path_to_files successfully",
     "File entry must include name and path", "No path_to_files found in this Topology", "File entry not found",
     "Update File Entry in Path to Files", "File entry updated successfully", "Remove File Entry from Path to Files",
     "File entry removed successfully"},
    {"shared_folders", "folder_id", "Folder entry must include id, name, and path",
     "Folder entry with this ID already exists", "Add Shared Folder", "Shared folder added successfully",
     "Folder entry must include name and path", "No shared_folders found in this Topology", "Folder entry not found",
     "Update Shared Folder", "Shared folder updated successfully", "Remove Shared Folder",
     "Shared folder removed successfully"},
};

}  // namespace

// The helper lambdas come first and the routes capture them by value, since the handlers run after
// Routes has returned. `change` holds `this`, so the handler object must outlive the routes
// registered here.
void ManageConfigHandler::Routes(policy::RouteGroup& g) {
  // One read-modify-write under the file's lock, then the action-log row.
  auto change = [this](Request& req, const std::string& tenant,
                       const std::function<Outcome(json& list)>& fn) -> Response {
    std::optional<Outcome> out;
    bool loaded = false;
    // A failed open isn't reported yet. It matters only once fn has decided to write, so early
    // answers such as a 404 still go out without a usable key.
    auto box = topology::SecretBox::open(DataDir);
    Status s = Topologies->update([&](json& list) -> Status {
      loaded = true;
      // fn runs inside the update, so the checks it makes for duplicates or missing records see
      // the same list that it then changes.
      out = fn(list);
      // Returning an error is how the callback backs out of the write. Its text goes nowhere,
      // because the caller answers with out->early.
      if (out->early) return err("no change");
      // Clear-text tokens (new or written by hand) are sealed at every save.
      if (!box) return err("configuration key: " + box.message());
      // Walks all records, not just the changed one, so a token typed into the file by hand is
      // sealed by the next save of any record.
      for (auto& rec : list) {
        if (!rec.is_object() || !rec.contains("git_access_token") || !rec["git_access_token"].is_string()) continue;
        auto v = rec["git_access_token"].get<std::string>();
        // Sealing a sealed value again would wrap it twice, so those are passed over, as are empty
        // ones.
        if (v.empty() || topology::SecretBox::isSealed(v)) continue;
        auto sealed = box->seal(v);
        if (!sealed) return sealed.error();
        rec["git_access_token"] = *sealed;
      }
      return {};
    });
    // Has to come before out is read: if the callback never ran, out is still empty and
    // dereferencing it would be undefined.
    if (!loaded) return jsonError("load config failed", 500);
    if (out->early) return *out->early;
    // Runs before s is turned into an answer, so a failed save gets its row too, marked Failed.
    // SaveLog may be unset, and then the change goes unlogged. Start and finish carry the same
    // time because the work is already over.
    if (SaveLog) {
      std::string d = today("%Y-%m-%d"), t = today("%H:%M:%S");
      SaveLog(req, json{{"tenant", tenant},
                        {"service", "Configuration Management"},
                        {"origin", Topologies->path()},
                        {"action", "Operation: " + out->op},
                        {"result", s.ok() ? "Success" : "Failed"},
                        {"log_result", out->detail},
                        {"date", d},
                        {"time", t},
                        {"finish_date", d},
                        {"finish_time", t}});
    }
    if (!s) return jsonError("save failed", 500);
    return out->answer;
  };
  auto early = [](Response r) {
    Outcome o;
    o.early = std::move(r);
    return o;
  };
  // The write counterpart of `early`: it leaves Outcome::early empty, which tells `change` to go
  // on with sealing and saving.
  auto done = [](std::string op, std::string detail, Response answer) {
    Outcome o;
    o.op = std::move(op);
    o.detail = std::move(detail);
    o.answer = std::move(answer);
    return o;
  };
  // Writes to one topology: the record by typed id, or the 404.
  auto changeRecord = [change, early](Request& req, const std::string& id,
                                      const std::function<Outcome(json& rec)>& fn) -> Response {
    return change(req, id, [&](json& list) {
      int i = topology::ConfigStore::indexTyped(list, id);
      if (i < 0) return early(jsonError("Topology not found", 404));
      // fn gets the list element itself, not a copy, so what it changes in place is what gets
      // saved.
      return fn(list[size_t(i)]);
    });
  };
  auto load = [this]() { return Topologies->load(); };
  // Read routes: the record by typed id or the error answer.
  auto withRecord = [load](Request& req, const std::function<Response(const topology::Record&)>& fn) -> Response {
    auto list = load();
    if (!list) return jsonError("load config failed", 500);
    // rec points into what list holds, so list has to stay in scope until fn has built its answer.
    const topology::Record* rec = topology::findTyped(**list, req.param("id"));
    if (!rec) return jsonError("Topology not found", 404);
    return fn(*rec);
  };

  g.get("/configs", [load, rights = g.rights()](Request& req) -> Response {
    auto list = load();
    if (!list) return jsonError("load config failed", 500);
    json out = json::array();
    // The route policy lets the caller in, and visibleRecords then narrows the list by the
    // caller's rights, so two users can get different lists from this route.
    for (const auto* r : visibleRecords(rights, req, **list)) out.push_back(withTokenRule(r->raw));
    return jsonOK(out);
  }, policy::visibleTopologies);
  g.get("/configs/{id}", [withRecord](Request& req) {
    return withRecord(req, [](const topology::Record& r) { return jsonOK(withTokenRule(r.raw)); });
  }, policy::topology(policy::TopologyRight::View, policy::path("id")));

  g.post("/configs", [=](Request& req) -> Response {
    auto body = decodeBody(req);
    if (!body || !body->is_object()) return jsonError("Invalid JSON", 400);
    // A missing, empty or non-string id is replaced by a new UUID. After this line id is known to
    // be a string, which the conversion on the next line relies on.
    if (str(*body, "id").empty()) (*body)["id"] = newUUID();
    std::string id = (*body)["id"];
    // git_has_token is computed for answers by withTokenRule. A client that sends back a record it
    // has read would otherwise get it stored.
    body->erase("git_has_token");
    Response res = change(req, id, [&](json& list) {
      if (topology::ConfigStore::indexTyped(list, id) >= 0) return early(jsonError("Topology with this ID already exists", 400));
      // Pushes a copy of the body. Sealing later changes the copy in the list, while the answer is
      // built from the body with its token taken out.
      list.push_back(*body);
      return done("New Topology: " + id, "New Topology: " + id, jsonOK(withTokenRule(*body), 201));
    });
    return res;
  }, policy::admin);

  g.put("/configs/{id}", [=](Request& req) -> Response {
    auto body = decodeBody(req);
    if (!body || !body->is_object()) return jsonError("Invalid JSON", 400);
    // The id in the path wins over one in the body, so this route can't rename a topology or make
    // it clash with another.
    std::string id = req.param("id");
    (*body)["id"] = id;
    body->erase("git_has_token");
    return changeRecord(req, id, [&](json& stored) {
      // Reads hide the token, so a client that edits a record can't send it back. An absent or
      // empty token therefore means "keep the stored one": with "abc" stored and no token in the
      // body, "abc" is copied over. Clearing a token is left to the git_token route.
      if (str(*body, "git_access_token").empty()) {
        body->erase("git_access_token");
        if (!str(stored, "git_access_token").empty()) (*body)["git_access_token"] = stored["git_access_token"];
      }
      // Replaces the whole record, so members absent from the body are gone afterwards. The stored
      // token must have been copied out before this point.
      stored = *body;
      return done("Update Topology: " + id, "Update Topology: " + id, jsonOK(withTokenRule(*body)));
    });
  }, policy::admin);

  g.del("/configs/{id}", [=](Request& req) -> Response {
    std::string id = req.param("id");
    return change(req, id, [&](json& list) {
      int i = topology::ConfigStore::indexTyped(list, id);
      if (i < 0) return early(jsonError("Topology not found", 404));
      list.erase(list.begin() + i);
      return done("Delete Topology: " + id, "Delete Topology: " + id, message("Topology deleted successfully"));
    });
  }, policy::admin);

  // Each row yields GET and POST on /configs/{id}/<key> and, where removeText is set, DELETE on
  // /configs/{id}/<key>/{name}. The [=] handlers copy L, whose pointers refer to string literals
  // and so remain valid.
  for (const auto& L : kStringLists) {
    std::string base = std::string("/configs/{id}/") + L.key;
    g.get(base, [withRecord, L](Request& req) {
      return withRecord(req, [&](const topology::Record& r) { return jsonOK(json(stringsOf(r.raw, L.key))); });
    }, policy::topology(policy::TopologyRight::View, policy::path("id")));
    g.post(base, [=](Request& req) -> Response {
      auto body = decodeBody(req);
      if (!body) return jsonError("Invalid JSON", 400);
      std::string value = str(*body, L.field);
      if (value.empty()) return jsonError(std::string(L.field) + " is required", 400);
      std::string id = req.param("id");
      return changeRecord(req, id, [&](json& rec) {
        auto items = stringsOf(rec, L.key);
        // Keeps the values in a list distinct, compared by exact, case-sensitive text. That is
        // also what lets the delete by name stop at the first match.
        if (std::find(items.begin(), items.end(), value) != items.end())
          return early(jsonError(value + " already exists", 400));
        items.push_back(value);
        rec[L.key] = items;
        std::string op = std::string(L.addText) + ": " + value;
        return done(op, op, message(std::string(L.addText) + " added successfully"));
      });
    }, policy::admin);
    // path_to_ini has no removeText: its entries are file paths, and they are removed by position
    // through the route after this loop.
    if (L.removeText) {
      g.del(base + "/{name}", [=](Request& req) -> Response {
        std::string id = req.param("id"), name = req.param("name");
        return changeRecord(req, id, [&](json& rec) {
          auto items = stringsOf(rec, L.key);
          auto it = std::find(items.begin(), items.end(), name);
          if (it == items.end()) return early(jsonError(name + " not found", 404));
          items.erase(it);
          rec[L.key] = items;
          std::string op = std::string(L.removeText) + ": " + name;
          return done(op, op, message(std::string(L.removeText) + " removed successfully"));
        });
      }, policy::admin);
    }
  }
  // Deletes by zero-based position in the list that GET returns. Text that isn't an integer gives
  // 400, while a number outside the list gives 404: with two paths, 1 removes the second, and 2 or
  // -1 is not found.
  g.del("/configs/{id}/path_to_ini/{index}", [=](Request& req) -> Response {
    auto idx = parseInt(req.param("index"));
    if (!idx) return jsonError("Invalid index", 400);
    std::string id = req.param("id");
    return changeRecord(req, id, [&](json& rec) {
      auto items = stringsOf(rec, "path_to_ini");
      if (*idx < 0 || *idx >= (long long)items.size())
        return early(jsonError("Path index not found in path_to_ini", 404));
      // Copied before the erase, since the log text needs the path after it has left the list.
      std::string removed = items[size_t(*idx)];
      items.erase(items.begin() + *idx);
      rec["path_to_ini"] = items;
      std::string op = "Remove Path from Path to INI: " + removed;
      return done(op, op, message("Path removed from path_to_ini successfully"));
    });
  }, policy::admin);

  // Each row yields GET and POST on the list and PUT and DELETE on one entry, for example
  // /configs/{id}/path_to_files/{file_id}.
  for (const auto& L : kObjectLists) {
    std::string base = std::string("/configs/{id}/") + L.key;
    std::string item = base + "/{" + L.param + "}";
    g.get(base, [withRecord, L](Request& req) {
      return withRecord(req, [&](const topology::Record& r) {
        // r is const, and indexing a const json object with an absent key is undefined, so
        // contains must be asked first.
        return jsonOK(r.raw.contains(L.key) ? r.raw[L.key] : json::array());
      });
    }, policy::topology(policy::TopologyRight::View, policy::path("id")));
    g.post(base, [=](Request& req) -> Response {
      auto body = decodeBody(req);
      if (!body || !body->is_object()) return jsonError("Invalid JSON", 400);
      // str gives an empty result for a wrong type as well, so id, name and path must all be
      // non-empty strings. Other members of the body are stored as sent.
      if (str(*body, "id").empty() || str(*body, "name").empty() || str(*body, "path").empty())
        return jsonError(L.missingAdd, 400);
      std::string id = req.param("id"), entryId = str(*body, "id");
      return changeRecord(req, id, [&](json& rec) {
        if (rec.contains(L.key) && rec[L.key].is_array())
          for (auto& e : rec[L.key])
            if (e.is_object() && e.contains("id") && e["id"] == entryId) return early(jsonError(L.duplicate, 400));
        // A missing or non-array value becomes an empty array first, so that push_back always
        // works on an array.
        if (!rec.contains(L.key) || !rec[L.key].is_array()) rec[L.key] = json::array();
        rec[L.key].push_back(*body);
        return done(L.addOp, printedValue(*body), message(L.addMsg));
      });
    }, policy::admin);
    // Looks up an entry by id and returns the 404 to send, or nullopt with idx set to the first
    // match. When the list itself is missing idx is left untouched, so callers may read it only
    // after a nullopt.
    auto findEntry = [L](json& rec, const std::string& entryId, int& idx) -> std::optional<Response> {
      if (!rec.contains(L.key) || !rec[L.key].is_array()) return jsonError(L.noList, 404);
      idx = -1;
      for (size_t k = 0; k < rec[L.key].size(); ++k) {
        auto& e = rec[L.key][k];
        if (e.is_object() && e.contains("id") && e["id"].is_string() && e["id"] == entryId) {
          idx = int(k);
          break;
        }
      }
      if (idx < 0) return jsonError(L.notFound, 404);
      return std::nullopt;
    };
    g.put(item, [=](Request& req) -> Response {
      auto body = decodeBody(req);
      if (!body || !body->is_object()) return jsonError("Invalid JSON", 400);
      // Checks only that name and path are strings, so empty text passes here although POST
      // refuses it. No id is asked for, because the one in the path is written into the body
      // before the entry is stored.
      if (!body->contains("name") || !(*body)["name"].is_string() || !body->contains("path") ||
          !(*body)["path"].is_string())
        return jsonError(L.missingUpdate, 400);
      std::string id = req.param("id"), entryId = req.param(L.param);
      (*body)["id"] = entryId;
      return changeRecord(req, id, [&](json& rec) {
        int k;
        if (auto e = findEntry(rec, entryId, k)) return early(*e);
        // The body replaces the entry as a whole at its old position; members it doesn't mention
        // are not carried over.
        rec[L.key][size_t(k)] = *body;
        return done(L.updOp, printedValue(*body), message(L.updMsg));
      });
    }, policy::admin);
    g.del(item, [=](Request& req) -> Response {
      std::string id = req.param("id"), entryId = req.param(L.param);
      return changeRecord(req, id, [&](json& rec) {
        int k;
        if (auto e = findEntry(rec, entryId, k)) return early(*e);
        // A copy, because the log detail is printed after the entry has been erased.
        json removed = rec[L.key][size_t(k)];
        rec[L.key].erase(size_t(k));
        return done(L.delOp, printedValue(removed), message(L.delMsg));
      });
    }, policy::admin);
  }

  // Reads the typed fields of the Record, whereas the PUT below writes the raw JSON members and
  // answers from those.
  auto adAnswer = [](const topology::Record& r) {
    ordered_json o;
    o["ad_enabled"] = r.adEnabled;
    o["ad_server"] = r.adServer;
    o["ad_domain"] = r.adDomain;
    return o;
  };
  g.get("/configs/{id}/ad_settings",
        [withRecord, adAnswer](Request& req) {
          return withRecord(req, [&](const topology::Record& r) { return jsonOK(adAnswer(r)); });
        },
        policy::topology(policy::TopologyRight::View, policy::path("id")));
  g.put("/configs/{id}/ad_settings", [=](Request& req) -> Response {
    auto body = decodeBody(req);
    if (!body || !body->is_object()) return jsonError("Invalid JSON", 400);
    std::string id = req.param("id");
    return changeRecord(req, id, [&](json& rec) {
      // All three settings are overwritten on each call. ad_enabled is stored with whatever type
      // was sent, or null when absent, and the other two fall back to "". So {"ad_enabled":true}
      // also empties ad_server and ad_domain.
      rec["ad_enabled"] = body->contains("ad_enabled") ? (*body)["ad_enabled"] : json(nullptr);
      rec["ad_server"] = str(*body, "ad_server");
      rec["ad_domain"] = str(*body, "ad_domain");
      ordered_json o;
      o["ad_enabled"] = rec["ad_enabled"];
      o["ad_server"] = rec["ad_server"];
      o["ad_domain"] = rec["ad_domain"];
      return done("Update AD Settings", printedValue(*body), jsonOK(o));
    });
  }, policy::admin);

  // Static, so the lambdas can use it without capturing it. Its order is the member order of the
  // PUT answer and matches the one the GET builds by hand.
  static const char* kCompilerKeys[] = {"path_to_compiler", "compiler_environment", "path_to_compiler_location",
                                        "server_compiler"};
  g.get("/configs/{id}/compiler_settings", [withRecord](Request& req) {
    return withRecord(req, [](const topology::Record& r) {
      ordered_json o;
      o["path_to_compiler"] = r.pathToCompiler;
      o["compiler_environment"] = r.compilerEnvironment;
      o["path_to_compiler_location"] = r.pathToCompilerLocation;
      o["server_compiler"] = r.serverCompiler;
      return jsonOK(o);
    });
  }, policy::topology(policy::TopologyRight::View, policy::path("id")));
  g.put("/configs/{id}/compiler_settings", [=](Request& req) -> Response {
    auto body = decodeBody(req);
    if (!body || !body->is_object()) return jsonError("Invalid JSON", 400);
    std::string id = req.param("id");
    return changeRecord(req, id, [&](json& rec) {
      ordered_json o;
      // Every key is written, so one that the body leaves out or sends as a non-string ends up as
      // "" instead of keeping its old value.
      for (auto k : kCompilerKeys) {
        rec[k] = str(*body, k);
        o[k] = str(*body, k);
      }
      return done("Update Compiler Settings", printedValue(*body), jsonOK(o));
    });
  }, policy::admin);

  g.put("/configs/{id}/git_token", [=](Request& req) -> Response {
    auto body = decodeBody(req);
    if (!body || !body->is_object()) return jsonError("Invalid JSON", 400);
    std::string token = str(*body, "token");
    std::string id = req.param("id");
    return changeRecord(req, id, [&](json& rec) {
      // An empty, missing or non-string token removes the stored one. Otherwise the clear text is
      // only placed in the record here, and `change` seals it before saving. The log detail is a
      // fixed text so that the token doesn't end up in the row.
      if (token.empty())
        rec.erase("git_access_token");
      else
        rec["git_access_token"] = token;
      return done("Update Git Token", "git_access_token updated", jsonOK(json{{"git_has_token", !token.empty()}}));
    });
  }, policy::admin);

  g.get("/configs/{id}/properties", [withRecord](Request& req) {
    return withRecord(req, [](const topology::Record& r) {
      return jsonOK(r.raw.contains("properties") ? r.raw["properties"] : json::array());
    });
  }, policy::topology(policy::TopologyRight::View, policy::path("id")));

  g.get("/list-links/{tenant_id}", [load](Request& req) -> Response {
    auto list = load();
    if (!list) return jsonError("load config failed", 500);
    const topology::Record* rec = topology::findTyped(**list, req.param("tenant_id"));
    if (!rec) return jsonError("Tenant not found", 404);
    json out = json::array();
    for (const auto& l : rec->links) {
      ordered_json o;
      // An id made up here is only for the answer; this is a read route and saves nothing.
      o["id"] = l.id.empty() ? newUUID() : l.id;
      o["name"] = ordered_json(l.name);
      o["url"] = ordered_json(l.url);
      // out holds json while o is an ordered_json, a different type, so the object crosses over by
      // way of its text.
      out.push_back(jsonio::parse(jsonio::marshal(o)));
    }
    return jsonOK(out);
  }, policy::topology(policy::TopologyRight::View, policy::path("tenant_id")));

  g.post("/reorder-topology", [=](Request& req) -> Response {
    auto body = decodeBody(req);
    if (!body) return jsonError("Invalid JSON", 400);
    if (!body->is_object() || !body->contains("topology_ids") || !(*body)["topology_ids"].is_array() ||
        (*body)["topology_ids"].empty())
      return jsonError("topology_ids must be a non-empty list", 400);
    std::vector<std::string> ids;
    for (auto& e : (*body)["topology_ids"]) {
      if (!e.is_string()) return jsonError("topology_ids must contain strings", 400);
      ids.push_back(e.get<std::string>());
    }
    // No single topology is concerned, so "all" takes the place of the tenant in the log row.
    return change(req, "all", [&](json& list) {
      for (auto& id : ids)
        if (topology::ConfigStore::indexTyped(list, id) < 0) return early(jsonError("Topology with ID '" + id + "' not found", 404));
      std::set<std::string> distinct;
      for (auto& r : list)
        if (r.contains("id") && r["id"].is_string()) distinct.insert(r["id"].get<std::string>());
      std::set<std::string> named(ids.begin(), ids.end());
      // Equal sizes and equal sets together mean that each id is named exactly once. With
      // topologies a and b, [b,a] passes, [a,a,b] fails on size, and [a,a] has the right size but
      // fails as a set.
      if (ids.size() != distinct.size() || named != distinct)
        return early(jsonError("All existing topology IDs must be included in the ordered list", 400));
      json out = json::array();
      // Builds the new order in a separate array, because the index lookups need the old list
      // unchanged until the end. For a list of a, x (no id), b and the ids [b,a], the result is b,
      // a, x.
      for (auto& id : ids) out.push_back(list[size_t(topology::ConfigStore::indexTyped(list, id))]);
      // Records this API can't name (no string id, or later duplicates) keep their place at the end.
      std::vector<bool> used(list.size(), false);
      for (auto& id : ids) used[size_t(topology::ConfigStore::indexTyped(list, id))] = true;
      for (size_t k = 0; k < list.size(); ++k)
        if (!used[k]) out.push_back(list[k]);
      list = out;
      ordered_json ans;
      ans["message"] = "Topologies reordered successfully";
      ans["order"] = ids;
      return done("Reorder Topologies", "Reorder Topologies", jsonOK(ans));
    });
  }, policy::admin);

  g.post("/validate-path", [](Request& req) -> Response {
    auto body = decodeBody(req);
    if (!body) return jsonError("Invalid JSON", 400);
    std::string p = str(*body, "path"), type = str(*body, "type");
    bool exists = false;
    struct stat st{};
    // An empty path or a failing stat counts as not existing. stat follows symbolic links, so a
    // link is judged by its target.
    if (!p.empty() && ::stat(p.c_str(), &st) == 0) {
      bool dir = S_ISDIR(st.st_mode);
      // "dir" asks for a directory and "file" for anything that isn't one. Any other type,
      // including a missing one, accepts whatever exists.
      exists = type == "dir" ? dir : type == "file" ? !dir : true;
    }
    return jsonOK(json{{"exists", exists}});
  }, policy::admin);

  g.post("/discover-ini-files", [](Request& req) -> Response {
    auto body = decodeBody(req);
    if (!body) return jsonError("Invalid JSON", 400);
    std::string base = str(*body, "base_path");
    if (base.empty()) return jsonError("base_path is required", 400);
    std::error_code ec;
    if (!fs::is_directory(base, ec)) return jsonError("base_path not found or not a directory", 400);
    std::vector<std::string> files;
    fs::recursive_directory_iterator it(base, fs::directory_options::skip_permission_denied, ec), end;
    while (!ec && it != end) {
      auto name = it->path().filename().string();
      bool isDir = it->is_directory(ec);
      // Dot names are left out, whether files or folders. For a folder the pending descent must be
      // cancelled before the increment below, or its contents would still be walked.
      if (!name.empty() && name[0] == '.') {
        if (isDir) it.disable_recursion_pending();
      } else if (!isDir && toLowerAscii(it->path().extension().string()) == ".ini" &&
                 toLowerAscii(name) != "apssrv.ini") {
        files.push_back(it->path().string());
      }
      it.increment(ec);
      if (ec) {
        ec.clear();  // an unreadable folder is skipped
      }
    }
    // Directory iteration comes in no specified order, so sorting keeps the answer steady.
    std::sort(files.begin(), files.end());
    // When nothing is found the answer holds null, not an empty array; discover-ini-environments
    // does the same.
    return jsonOK(json{{"files", files.empty() ? json(nullptr) : json(files)}});
  }, policy::admin);

  g.post("/discover-ini-environments", [](Request& req) -> Response {
    auto body = decodeBody(req);
    if (!body) return jsonError("Invalid JSON", 400);
    std::vector<std::string> paths;
    if (body->is_object() && body->contains("ini_paths") && (*body)["ini_paths"].is_array())
      for (auto& p : (*body)["ini_paths"])
        if (p.is_string()) paths.push_back(p.get<std::string>());
    if (paths.empty()) return jsonError("ini_paths is required", 400);
    // A set, so a section that occurs in several files is reported once, and the answer comes out
    // sorted.
    std::set<std::string> envs;
    for (auto& p : paths) {
      auto f = ini::Parse(p);
      // A file that can't be parsed is skipped, so the other paths still give their sections. A
      // section counts as an environment when it has a sourcepath option.
      if (!f) continue;
      for (const auto& sec : f->Sections())
        if (f->HasOption(sec, "sourcepath")) envs.insert(sec);
    }
    std::vector<std::string> out(envs.begin(), envs.end());
    return jsonOK(json{{"environments", out.empty() ? json(nullptr) : json(out)}});
  }, policy::admin);
}

}  // namespace bv::handlers
