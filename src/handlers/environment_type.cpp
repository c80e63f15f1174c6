/*
 * Reports and changes the role a topology's environments have in its INI files. Reading classifies
 * the files and alters nothing. Setting works in phases under the INI lock: it sorts the files
 * into targets and skipped ones, tests that each target can be opened for writing, backs the
 * targets up and then rewrites them. Because of that order every refusal comes before the first
 * write, and a failed write is answered after a rollback from the copies.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "auth/tokens.hpp"
#include "core/logger.hpp"
#include "core/strings.hpp"
#include "handlers/environments.hpp"
#include "handlers/helpers.hpp"
#include "ini/ini_copies.hpp"
#include "topology/environments.hpp"

namespace bv::handlers {

namespace {

// Tests write access without touching the content: there is no O_CREAT or O_TRUNC, so an absent
// file fails and an existing one stays as it is.
bool openForAppend(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

json names(const std::vector<std::string>& v) { return v.empty() ? json::array() : json(v); }

}  // namespace

void EnvironmentStatusHandler::typeRoutes(policy::RouteGroup& g) {
  g.get("/get-environment-types/{topology}", [this](Request& req) -> Response {
    auto files = topology::iniPathsFor(*Topologies, req.param("topology"), "environment-type");
    // Without files the default value is answered, so the client still gets all four fields.
    topology::EnvTypes t;
    if (!files.empty()) t = topology::classifyEnvTypes(files);
    ordered_json o;
    o["found"] = t.found;
    o["principal"] = names(t.principal);
    o["standalone"] = names(t.standalone);
    o["extra"] = names(t.extra);
    return jsonOK(o);
  }, policy::topology(policy::TopologyRight::View, policy::path("topology")));

  // The action is checked before rights: a bad one answers 400 to anyone.
  g.post("/set-environment-type/{topology}/{environment}", [this, rights = g.rights()](Request& req) -> Response {
    std::string topo = req.param("topology"), env = req.param("environment");
    auto body = decodeTextFields(req, {"action"});
    if (!body) return jsonError("Invalid JSON", 400);
    // " Enable " is accepted as "enable"; the comparisons below and applyEnvType see only the
    // lower-case form.
    std::string action = toLowerAscii(trim((*body)["action"]));
    if (action != "principal" && action != "enable" && action != "disable")
      return jsonError("Invalid action. Must be principal, enable or disable", 400);
    if (!rights.has(req, policy::Right::Promote, topo, env)) return jsonError(auth::kInsufficientPermissions, 403);

    auto files = topology::iniPathsFor(*Topologies, topo, "environment-type");
    if (files.empty()) return jsonError("No INI files configured for this topology", 404);
    // Sorting makes the order of locking, writing and reporting independent of the order in the
    // configuration.
    std::sort(files.begin(), files.end());
    // Held from the first parse to the last write, so no writer sharing these locks can change a
    // file after it was judged.
    auto held = IniLocks->lock(files);

    // "enable" sets both flags, "disable" only the first and "principal" only the second. A file
    // with [HTTPREST] and no balance section is thus skipped for enable and disable but accepted
    // for principal, while one with [BALANCE_HTTP] as its only special section is accepted just
    // for disable.
    const bool typeChange = action == "enable" || action == "disable";
    const bool needsPlain = action == "principal" || action == "enable";
    std::vector<std::string> targets, skipped;
    for (const auto& path : files) {
      auto f = ini::Parse(path);
      if (!f) {
        logger::warn("set-environment-type: parse ini", {{"path", path}, {"err", f.message()}});
        continue;
      }
      // Such a file counts neither as target nor as skipped; if all are like this, the answer is
      // the 404 below.
      if (!f->SectionExists("general") || !f->SectionExists(env)) continue;
      bool balance = f->SectionExists("BALANCE_SMART_CLIENT_DESKTOP") || f->SectionExists("BALANCE_HTTP");
      if ((typeChange && (topology::isStandaloneFile(*f) || f->SectionExists("HTTPREST"))) ||
          (needsPlain && balance)) {
        skipped.push_back(path);
        continue;
      }
      targets.push_back(path);
    }
    // 409 means the environment was found but only in files that this action must not edit; 404
    // means no parsed file had both sections.
    if (targets.empty()) {
      if (!skipped.empty())
        return jsonError("Environment [" + env +
                             "] only exists in standalone/HTTPREST INI files; edit appserver.ini manually: " +
                             join(skipped, ", "),
                         409);
      return jsonError("No INI file with a [general] section contains the environment [" + env + "]", 404);
    }
    // All targets are tested before any is written, so one read-only file among three refuses the
    // request with none of them changed.
    for (const auto& path : targets)
      if (!openForAppend(path)) return jsonError("File " + path + " is not writable", 403);

    auto copies = ini::backupIniFiles(targets);
    for (const auto& path : targets) {
      // The first pass kept only paths, so each file is parsed again before it is edited.
      auto f = ini::Parse(path);
      if (!f) continue;
      topology::applyEnvType(*f, action, env);
      if (auto s = f->WriteFile(path, Write.Retries, Write.Delay); !s) {
        // The copies cover all targets, so files already written in this loop are handed to the
        // rollback along with the one that failed.
        ini::rollbackIniFiles(copies);
        return jsonError("An error occurred while updating environment type: " + s.message(), 500);
      }
    }

    saveFinishedRow(Log, req,
                    {{"user", auth::CurrentUser(req)},
                     {"tenant", topology::topologyName(*Topologies, topo)},
                     {"service", "Environment Type"},
                     {"origin", env},
                     {"destination", env},
                     {"action", "Set environment type (" + action + ") for " + env},
                     {"log_result", "Services must be restarted to apply the change"}});
    std::string msg = "Environment type updated successfully. Restart the services to apply.";
    if (!skipped.empty())
      msg += " Standalone/HTTPREST INI files were skipped — edit them manually: " + join(skipped, ", ");
    ordered_json o;
    o["message"] = msg;
    // null, not an empty array, when no file was skipped.
    o["skipped"] = skipped.empty() ? ordered_json(nullptr) : ordered_json(skipped);
    return jsonOK(o);
  }, policy::env(policy::Right::Promote, policy::inHandler));
}

}  // namespace bv::handlers
