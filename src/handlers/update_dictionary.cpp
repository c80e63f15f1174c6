/*
 * Takes a form with a tenant, an environment, credentials and dictionary files, and refuses bad
 * input before a log row exists. Once the topology record is found, it builds the job context,
 * writes the start row, lets udPrepare do the part that must succeed before the answer, and posts
 * the rest to the pool. The log id links the start row, the preparation and the 202 answer, and
 * panicGuard surrounds all the steps from the start row on.
 */
#include "handlers/update_dictionary.hpp"

#include "auth/tokens.hpp"
#include "core/logger.hpp"
#include "core/strings.hpp"
#include "core/workers.hpp"
#include "handlers/panic_guard.hpp"
#include "release/dictionary.hpp"
#include "topology/config_file.hpp"

namespace bv::handlers {

namespace {

constexpr std::uint64_t kFormMemory = 100ull << 20;
constexpr size_t kMaxFiles = 4;

// Looks only at the part after the last '/', and keeps the dot: "a.b/SDFBRA.TXT" gives ".txt",
// while "a.b/file" gives an empty string because the folder's dot does not count.
std::string extensionAfterSlash(const std::string& name) {
  std::string last = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
  auto dot = last.rfind('.');
  return dot == std::string::npos ? "" : toLowerAscii(last.substr(dot));
}

}  // namespace

void UpdateDictionaryHandler::Routes(policy::RouteGroup& g) {
  g.post(
      "/update-dictionary", [this](Request& r) { return UpdateDictionary(r); }, policy::admin);
}

Response UpdateDictionaryHandler::UpdateDictionary(Request& req) {
  auto form = req.multipart(kFormMemory);
  if (!form) return jsonError("failed to parse multipart form", 400);
  std::string tenant = trim(form->value("tenant"));
  std::string environment = trim(form->value("environment"));
  if (tenant.empty() || environment.empty()) return jsonError("tenant and environment are required", 400);
  release::DictRequest r;
  r.tenant = tenant;
  r.environment = environment;
  auto& p = r.params;
  p.user = form->value("user");
  p.password = form->value("password");
  if (p.user.empty()) return jsonError("user is required", 400);
  if (p.password.empty()) return jsonError("password is required", 400);
  p.simulacao = form->value("simulacao");
  p.localizacao = form->value("localizacao");
  p.sixexclusive = form->value("sixexclusive");
  p.empresas = form->value("empresas");
  p.logprocess = form->value("logprocess");
  p.logatualizacao = form->value("logatualizacao");
  p.logwarning = form->value("logwarning");
  p.loginclusao = form->value("loginclusao");
  p.logcritical = form->value("logcritical");
  p.oktoall = form->value("oktoall");
  p.deletebkp = form->value("deletebkp");
  p.keeplog = form->value("keeplog");
  p.typeenviroment = form->value("typeenviroment");

  size_t count = 0;
  // Counted ahead of the per-file checks, so five files get the "too many" answer whatever their
  // names are. Files sent under other field names are ignored here and in the loop below.
  for (const auto& f : form->files)
    if (f.field == "sdfFile") ++count;
  if (count == 0) return jsonError("No dictionary files provided", 400);
  if (count > kMaxFiles) return jsonError("Too many files; maximum is 4", 400);
  std::vector<std::string> names;
  bool hasSdfbra = false;
  for (const auto& f : form->files) {
    if (f.field != "sdfFile") continue;
    if (f.filename.empty()) return jsonError("a file has no name", 400);
    std::string ext = extensionAfterSlash(f.filename);
    if (ext != ".txt" && ext != ".sdf")
      return jsonError("invalid file type: " + f.filename + "; only .txt and .sdf allowed", 400);
    // From here on the cleaned name is used for the job, the log row and the search for the
    // required file. That search ignores ASCII case, so "SDFBRA.TXT" satisfies it.
    std::string safe = release::securePatchFilename(f.filename);
    if (iequalsAscii(safe, "sdfbra.txt")) hasSdfbra = true;
    r.files.push_back({f.tempPath, safe});
    names.push_back(safe);
  }
  if (!hasSdfbra) return jsonError("The file sdfbra.txt is required for dictionary updates.", 400);

  auto list = Topologies->load();
  if (!list)
    return jsonError(list.error().code == topology::kInvalidConfig ? "invalid config.json" : "config.json not found",
                     500);
  const topology::Record* rec = nullptr;
  // The first match wins. Ids are compared by their text, and the type test passes over a record
  // whose id is, say, null or an object, whatever text it was given.
  for (const auto& t : **list)
    if (t.idText == tenant && (t.id.is_string() || t.id.is_number())) {
      rec = &t;
      break;
    }
  if (!rec) return jsonError("No tenant found with id " + tenant, 404);
  // The name is only for the log row; a missing, non-string or empty one falls back to the tenant
  // id, so the row names something.
  std::string name = rec->raw.contains("name") && rec->raw["name"].is_string() ? rec->name : tenant;
  if (name.empty()) name = tenant;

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
  // Without Settings a default AppConfig stands in, so IsWindows takes its default value.
  auto cfg = Settings ? Settings->get() : std::make_shared<const config::AppConfig>();
  release::DictSettings s;
  s.windows = cfg->IsWindows;
  s.timeout = RunTimeout;

  // Stays 0 when the start row cannot be written. The update still goes on, and the 202 answer
  // then carries log_id 0.
  std::int64_t logId = 0;
  return panicGuard(
      "[dict]", Log, logId,
      [&]() -> Response {
        auto row =
            actionlog::SaveLogStart(Log, c.user,
                                    release::logFields({{"tenant", name},
                                                        {"service", "Dictionary Update"},
                                                        {"action", "UPDDISTR"},
                                                        {"origin", " "},
                                                        {"destination", environment},
                                                        {"origin_tenant", join(names, ", ")},
                                                        {"destination_tenant", name},
                                                        {"log_result", "Atualização de dicionário iniciada..."}}));
        if (row)
          logId = *row;
        else
          logger::error("[dict] SaveLogStart failed", {{"err", row.message()}});
        auto prepared = release::udPrepare(c, r, logId);
        // 202 is the only status that lets the run continue; anything else is answered as an error
        // and nothing is posted.
        if (prepared.status != 202) return jsonError(prepared.error, prepared.status);
        auto run = prepared.run;
        // The closure copies c and s because it may run after this function has returned. It
        // copies run too instead of moving it, since a failed post still needs *run for udAbandon
        // below.
        bool posted = Pool && Pool->post([c, s, run]() mutable { release::udRunBackground(c, s, std::move(run)); });
        // A null Pool takes the same path as a full queue. The job is already prepared by now, so
        // it has to be given up through udAbandon before the 503.
        if (!posted) {
          release::udAbandon(c, *run, "Falha na preparação. Fila de tarefas cheia.");
          return jsonError("background queue is full", 503);
        }
        return jsonOK(
            json{{"message", "Dictionary update started. Monitor progress via the console."}, {"log_id", logId}}, 202);
      },
      [&](const std::string& fault) {
        if (c.send) c.send(release::dictionaryMessage("Internal error in update_dictionary: " + fault));
      });
}

}  // namespace bv::handlers
