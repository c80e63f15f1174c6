/*
 * Applies uploaded patch files to one environment of a topology and answers only when the work has
 * ended. ApplyPatch checks the whole form first, so a refusal there leaves no log row and sends no
 * alert. It then packs the files into a release::ApplyRequest and the handler's own members into a
 * JobContext, and hands both to release::runApply. The action-log row is opened before the run,
 * and its id goes into it. Everything from the row onward runs inside panicGuard.
 */
#include "handlers/apply_patch.hpp"

#include "auth/tokens.hpp"
#include "core/logger.hpp"
#include "core/strings.hpp"
#include "handlers/panic_guard.hpp"
#include "release/apply_patch.hpp"

namespace bv::handlers {

namespace {

constexpr std::uint64_t kFormMemory = 524288000;  // 500 MiB
constexpr size_t kMaxFiles = 50;

// The record's name when it is non-empty text, else the id (also when config.json cannot be read).
std::string topologyName(const topology::ConfigStore& topologies, const std::string& tenant) {
  // A failed load is not an error here: the name only labels the log row, so the id serves as
  // well.
  auto list = topologies.load();
  if (!list) return tenant;
  const topology::Record* rec = topology::findText(**list, tenant);
  if (!rec) return tenant;
  auto it = rec->raw.find("name");
  // The raw JSON decides, not rec->name alone: for tenant "7", a record whose name is a number or
  // "" gives "7".
  if (it != rec->raw.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) return rec->name;
  return tenant;
}

}  // namespace

void ApplyPatchHandler::Routes(policy::RouteGroup& g) {
  // The topology and environment arrive in the form body, so the route leaves the rights check to
  // ApplyPatch.
  g.post("/apply-patch", [this](Request& r) { return ApplyPatch(r); },
         policy::env(policy::Right::Compile, policy::inHandler));
}

Response ApplyPatchHandler::ApplyPatch(Request& req) {
  auto form = req.multipart(kFormMemory);
  if (!form) return jsonError("failed to parse multipart form", 400);
  std::string tenant = trim(form->value("tenant"));
  std::string environment = trim(form->value("environment"));
  bool defrag = toLowerAscii(trim(form->value("runDefrag"))) == "true";
  if (tenant.empty() || environment.empty()) return jsonError("tenant and environment are required", 400);
  // This is the check the route postponed. It uses the same trimmed values that the job receives,
  // so the pair that is authorised is the pair that is changed.
  if (auto denied = Rights.require(req, policy::Right::Compile, tenant, environment)) return *denied;

  release::ApplyRequest r{tenant, environment, defrag, {}};
  size_t count = 0;
  // Counting comes first, so no file name is examined when there are 0 files or 51; exactly 50
  // pass. Parts under other field names are neither counted nor refused.
  for (const auto& f : form->files)
    if (f.field == "patchFiles") ++count;
  if (count == 0) return jsonError("no files uploaded", 400);
  if (count > kMaxFiles) return jsonError("too many files; maximum is 50", 400);
  std::vector<std::string> names;
  for (const auto& f : form->files) {
    if (f.field != "patchFiles") continue;
    if (f.filename.empty()) return jsonError("a file has no name", 400);
    if (!release::allowedPatchFile(f.filename))
      return jsonError("invalid file type: " + f.filename + "; only .ptm/.upd/.pak allowed", 400);
    // The type check reads the name as sent, while the job and the log get the name returned here.
    // tempPath stays usable because form remains in scope until the run has ended.
    std::string safe = release::securePatchFilename(f.filename);
    r.files.push_back({f.tempPath, safe});
    names.push_back(safe);
  }

  release::JobContext c;
  c.topologies = Topologies;
  c.iniLocks = IniLocks;
  c.lockDir = LockDir;
  c.log = Log;
  c.user = auth::CurrentUser(req);
  c.send = Send;
  c.runner = Runner;
  c.write = {WriteAttempts, WriteDelay};
  c.lockTimeout = LockTimeout;
  auto cfg = Settings ? Settings->get() : std::make_shared<const config::AppConfig>();
  release::ApplySettings s;
  s.windows = cfg->IsWindows;
  s.limits.timeout = std::chrono::seconds(cfg->ApplyTimeout);
  s.limits.hardExtra = HardExtra;

  std::string name = topologyName(*Topologies, tenant);
  // Stays 0 when the row cannot be written; the patch is applied all the same.
  std::int64_t logId = 0;
  return panicGuard(
      "[patch]", Log, logId,
      [&]() -> Response {
        auto row = actionlog::SaveLogStart(Log, c.user,
                                           release::logFields({{"tenant", name},
                                                               {"service", "Patch Apply"},
                                                               {"action", "Apply"},
                                                               {"origin", " "},
                                                               {"destination", environment},
                                                               {"origin_tenant", join(names, " ")},
                                                               {"destination_tenant", name},
                                                               {"log_result", "Aplicando patch..."}}));
        if (row)
          logId = *row;
        else
          logger::error("[patch] SaveLogStart failed", {{"err", row.message()}});
        release::sendAlert(c, "Início de aplicação de patch...");
        auto res = release::runApply(c, s, r, logId);
        // Sent before the status is looked at, so the closing alert follows a failed run too.
        release::sendAlert(c, "Final de aplicação de patch...");
        if (!res.status)
          return jsonOK(json{{"error", "An error occurred while processing the patches: " + res.status.message()},
                             {"log", ""},
                             {"details", ""}},
                        500);
        return jsonOK(json{{"message", "Patches applied successfully and environment updated."},
                           {"log", join(res.logs, "\n")},
                           {"new_destination", res.newDestination}});
      },
      [&](const std::string& fault) { release::sendAlert(c, "Internal error in apply_patch: " + fault); });
}

}  // namespace bv::handlers
