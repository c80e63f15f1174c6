/*
 * Installs uploaded packages into a topology's services and manages the backups of earlier
 * updates. Each upload route runs the same sequence: Ctx::begin reads the form, takes the update
 * lock and opens a log row; prepUpload stages the file; runAsync posts the work to the pool and
 * answers 202. From begin onward the session owns a lock and perhaps a row, so every exit must end
 * both, through refuse, the job or by hand. The routes differ in the checks between these steps
 * and in the release function they run. The listing routes take no lock.
 */
#include "handlers/binary_update.hpp"

#include <cstdio>
#include <filesystem>
#include <map>
#include <variant>

#include "auth/tokens.hpp"
#include "core/logger.hpp"
#include "core/strings.hpp"
#include "core/workers.hpp"
#include "handlers/panic_guard.hpp"
#include "release/archive.hpp"
#include "release/copy.hpp"
#include "service/locate.hpp"
#include "service/lock.hpp"
#include "service/service.hpp"

namespace bv::handlers {

namespace fs = std::filesystem;

namespace {

// File parts go to disk at once: packages run to gigabytes.
constexpr std::uint64_t kFormMemory = 1 << 20;

const char* const kStarted = "Atualização iniciada. Acompanhe o progresso pelo log.";

// Both separators count, as some clients send a full path: "C:\pkg\app.zip" and "pkg/app.zip" both
// give "app.zip".
std::string lastElement(const std::string& name) {
  auto pos = name.find_last_of("/\\");
  return pos == std::string::npos ? name : name.substr(pos + 1);
}

// When refusal is set the record is empty and must not be used.
struct Loaded {
  topology::Record record;
  std::optional<Response> refusal;
};

// The caller picks the status, and it covers both an unreadable configuration and an unknown
// topology: 404 for updates and the service list, 400 for the backup routes.
Loaded loadTenant(const topology::ConfigStore& store, const std::string& id, int status) {
  auto found = store.findText(id);
  if (!found) return {{}, jsonError(release::configLoadText(found.error()) + ": " + found.message(), status)};
  if (!*found) return {{}, jsonError("topology '" + id + "' not found", status)};
  return {**found, std::nullopt};
}

// The setting names a file and the folder is its parent: "/srv/bin/tool" gives "/srv/bin". A blank
// setting gives "".
std::string compilerFolder(const topology::Record& rec) {
  std::string p = trim(rec.pathToCompiler);
  if (p.empty()) return "";
  return fs::path(p).parent_path().string();
}

std::string tenantName(const topology::Record& rec, const std::string& id) {
  std::string n = trim(rec.name);
  return n.empty() ? id : n;
}

// One update from its start to the end of its work; the lock and the
// action-log row go with it into the background task.
struct Session {
  std::string tenantId, tenantName, compiler, label;
  topology::Record tenant;
  // 0 means that no row could be written; the update still runs, and Reporter then leaves the log
  // alone.
  std::int64_t logId = 0;
  std::shared_ptr<service::Lock> lock;
  std::string user;
};

// With refusal set, only that answer may be used. Without it, form has a value and s.lock is held.
struct Begun {
  std::optional<http::FormData> form;
  Session s;
  std::optional<Response> refusal;
};

}  // namespace

// ---- session, staging, background run -----------------------------------------------

namespace {

// What the background work reports through; copied into it, so it needs nothing of the request.
struct Reporter {
  actionlog::Store log;
  std::function<void(nlohmann::json)> send;

  // Closes the row for good with the outcome and the final text; progress only replaces the text
  // of a row still open.
  void finish(const Session& s, bool ok, const std::string& text) const {
    if (s.logId <= 0) return;
    if (auto st = actionlog::SaveLogFinish(log, s.logId, {{"log_result", text}}, ok); !st)
      logger::error("[update] SaveLogFinish failed", {{"err", st.message()}});
  }
  void message(const std::string& text) const {
    if (send) send(release::alertMessage(text));
  }
  void progress(const Session& s, const std::string& text) const {
    // A lost progress text is ignored on purpose: the next one replaces it, and it must not abort
    // the update.
    if (s.logId > 0) (void)actionlog::UpdateLogResult(log, s.logId, text);
    message(text);
    logger::debug("[update] progress", {{"text", text}});
  }
};

// Refers to the handler and lives on the request's stack, so the background job must not capture
// it; it gets a copy from reporter() instead.
struct Ctx {
  const UpdateTopologyHandler& h;

  Reporter reporter() const { return {h.Log, h.Send}; }
  void finish(const Session& s, bool ok, const std::string& text) const { reporter().finish(s, ok, text); }
  // A refusal after the row exists: the row ends with the text, the lock is let go.
  Response refuse(Session& s, const std::string& text, int status) const {
    // The row is ended before the lock is released, so the next update cannot start while this one
    // still shows as running.
    finish(s, false, text);
    if (s.lock) s.lock->release();
    return jsonError(text, status);
  }

  // Checks run from cheap to costly, and the lock comes before the row: a request refused earlier,
  // or one that finds another update running, leaves no trace in the log. Once it returns without
  // a refusal, the caller must end the session.
  Begun begin(Request& req, const std::string& label) const {
    Begun b;
    auto form = req.multipart(kFormMemory);
    if (!form) {
      b.refusal = jsonError("failed to parse multipart form", 400);
      return b;
    }
    b.form = std::move(*form);
    Session& s = b.s;
    s.label = label;
    s.tenantId = trim(b.form->value("topology"));
    if (s.tenantId.empty()) {
      b.refusal = jsonError("topology is required", 400);
      return b;
    }
    auto loaded = loadTenant(*h.Topologies, s.tenantId, 404);
    if (loaded.refusal) {
      b.refusal = std::move(loaded.refusal);
      return b;
    }
    s.tenant = std::move(loaded.record);
    if (trim(s.tenant.pathToCompiler).empty()) {
      b.refusal = jsonError("path_to_compiler não configurado para esta topologia", 400);
      return b;
    }
    s.compiler = compilerFolder(s.tenant);
    std::error_code ec;
    // Also catches a bare file name: "tool" has an empty parent, which is not a directory.
    if (!fs::is_directory(s.compiler, ec)) {
      b.refusal = jsonError("pasta do compiler inexistente: " + s.compiler, 400);
      return b;
    }
    // The lock name does not depend on the topology, so updates of different topologies exclude
    // each other too, as does DeleteBackups. After LockTimeout the client is told to wait.
    auto lk = service::AcquireLock(release::joinPath(h.LockDir, release::kUpdateLockName), h.LockTimeout);
    if (!lk) {
      b.refusal = jsonError("Outro processo de atualização está em execução. Aguarde...", 429);
      return b;
    }
    // Shared, because the session is copied into the hooks and the job: all copies must refer to
    // the one lock, and a release through one holds for all.
    s.lock = std::make_shared<service::Lock>(std::move(*lk));
    s.tenantName = tenantName(s.tenant, s.tenantId);
    s.user = auth::CurrentUser(req);
    auto row = actionlog::SaveLogStart(h.Log, s.user,
                                       release::logFields({{"tenant", s.tenantName},
                                                           {"service", "Atualização"},
                                                           {"action", label},
                                                           {"origin", " "},
                                                           {"destination", " "},
                                                           {"origin_tenant", s.tenantName},
                                                           {"destination_tenant", s.tenantName},
                                                           {"log_result", label + " em andamento..."}}));
    if (row)
      s.logId = *row;
    else
      logger::error("[update] SaveLogStart failed", {{"err", row.message()}});
    return b;
  }

  // The first `file` part moved (or copied) into a fresh temporary folder.
  std::variant<release::StagedUpload, Response> prepUpload(Session& s, const http::FormData& form) const {
    auto tmp = release::updTmpDir(s.compiler);
    if (!tmp) return refuse(s, "falha ao criar pasta temporária: " + tmp.message(), 500);
    // For errors once the temporary folder exists: it removes the folder first, while the lock is
    // still held, then refuses.
    auto fail = [&](const std::string& text) -> Response {
      std::error_code ec;
      fs::remove_all(*tmp, ec);
      return refuse(s, text, 400);
    };
    const http::UploadedFile* f = form.file("file");
    if (!f) return fail("nenhum arquivo enviado");
    std::string name = lastElement(f->filename);
    // These names would make dest the temporary folder itself or its parent: "x/.." is reduced to
    // ".." and refused here.
    if (name.empty() || name == "." || name == "..") return fail("nome de arquivo inválido");
    std::string dest = *tmp + "/" + name;
    // A rename is instant even for huge packages but fails across file systems; the copy covers
    // that case.
    if (std::rename(f->tempPath.c_str(), dest.c_str()) != 0)
      if (auto c = release::copyFileFast(f->tempPath, dest); !c) return fail(c.message());
    return release::StagedUpload{dest, name, *tmp};
  }

  // Builds the callbacks through which the work reports, finds service folders and stops services.
  // They outlive the request, so they hold copies, except for the runner and the INI lock table,
  // which are raw pointers and must outlive the job.
  release::UpdateHooks hooks(const Session& s) const {
    auto cfg = h.Settings ? h.Settings->get() : std::make_shared<const config::AppConfig>();
    process::CommandRunner* runner = h.Runner ? h.Runner : &process::systemRunner();
    bool windows = cfg->IsWindows;
    // Read once here, so a settings change during the update does not affect it.
    int timeout = cfg->KillServiceTimeout;
    release::UpdateHooks hk;
    hk.windows = windows;
    hk.write = h.Write;
    hk.iniLocks = h.IniLocks.get();
    Reporter rep = reporter();
    hk.progress = [rep, s](const std::string& t) { rep.progress(s, t); };
    hk.message = [rep](const std::string& t) { rep.message(t); };
    hk.resolveDir = [runner, windows](const std::string& svc) -> Result<std::string> {
      // A name such as "svc@host" is refused without running a command; the second test catches
      // services whose definition turns out to name a host.
      if (svc.find('@') != std::string::npos)
        return err("serviço remoto '" + svc + "' não suportado (apenas serviços locais)");
      auto loc = service::getExecutablePath(*runner, svc, windows);
      if (!loc.host.empty()) return err("serviço remoto '" + svc + "' não suportado (apenas serviços locais)");
      if (loc.dir.empty()) return err("não foi possível resolver a pasta do serviço '" + svc + "'");
      return loc.dir;
    };
    // Succeeds at once when the service is not running. Otherwise the result of the stop command
    // is ignored and a second query decides, so a stop that reports an error yet works is
    // accepted, and one that reports success without effect is not.
    hk.stopIfRunning = [rep, runner, windows, timeout](const std::string& svc) -> Status {
      auto running = [&] {
        return service::QueryService(*runner, svc, windows, timeout).Status.find("Running") != std::string::npos;
      };
      if (!running()) return {};
      rep.message("Parando serviço " + svc + "...");
      (void)service::ExecuteServiceAction(*runner, svc, "stop", windows, timeout);
      if (running())
        return err("não foi possível parar o serviço '" + svc +
                   "' (ainda em execução) — atualização abortada para evitar substituir um binário em uso");
      return {};
    };
    return hk;
  }

  using Work = std::function<Result<std::string>(const release::UpdateHooks&)>;

  // Answers 202 at once; the work, its row and the clean-up run on the pool.
  Response runAsync(Session& s, const release::StagedUpload& up, Work work) const {
    // Built before the job and copied into it, because neither the request nor this Ctx exists
    // once the work runs.
    auto hk = hooks(s);
    auto job = [c = reporter(), s, up, hk, work = std::move(work)]() mutable {
      // Every outcome ends the row and sends a message. An exception is caught here so that it
      // neither reaches the pool nor skips the clean-up below.
      try {
        auto r = work(hk);
        if (r) {
          c.finish(s, true, *r);
          c.message(*r);
        } else {
          c.finish(s, false, "Erro: " + r.message());
          c.message("Erro: " + r.message());
        }
      } catch (const std::exception& e) {
        logger::error("[update] panic recovered", {{"panic", e.what()}, {"stack", stackTrace(4096)}});
        c.finish(s, false, std::string("Erro interno (panic): ") + e.what());
        c.message("Erro interno na atualização");
      } catch (...) {
        logger::error("[update] panic recovered", {{"panic", "unknown"}, {"stack", stackTrace(4096)}});
        c.finish(s, false, "Erro interno (panic): unknown");
        c.message("Erro interno na atualização");
      }
      // Outside the try block, so it runs after success, error and exception alike. The lock goes
      // last: the next update cannot begin while this one's files are still being removed.
      std::error_code ec;
      fs::remove_all(up.tmpDir, ec);
      if (s.lock) s.lock->release();
    };
    // With no pool, or one that refuses the job, the job never runs, so its clean-up is done here
    // and the client may retry.
    if (!h.Pool || !h.Pool->post(job)) {
      std::error_code ec;
      fs::remove_all(up.tmpDir, ec);
      return refuse(s, "servidor ocupado; tente novamente", 503);
    }
    // 202 says only that the work was accepted; its outcome reaches the client through the log row
    // and the messages. log_id is 0 if the row could not be written.
    return jsonOK(ordered_json{{"log_id", s.logId}, {"message", kStarted}, {"async", true}}, 202);
  }
};

// Collects a field sent several times. Blank entries are dropped: "a", " " and "b" give two names.
std::vector<std::string> repeated(const http::FormData& form, const std::string& field) {
  std::vector<std::string> out;
  auto [a, b] = form.values.equal_range(field);
  for (auto it = a; it != b; ++it)
    if (auto v = trim(it->second); !v.empty()) out.push_back(v);
  return out;
}

}  // namespace

// ---- routes ------------------------------------------------------------------------------

void UpdateTopologyHandler::Routes(policy::RouteGroup& g) {
  // The administrator routes refuse on the headers, before a package is read.
  policy::RouteGroup admins = g.with([rights = g.rights()](Request& req, const http::Handler& next) -> Response {
    if (req.headersOnly)
      if (auto refused = rights.requireAdmin(req)) return std::move(*refused);
    return next(req);
  });
  g.get(
      "/update/services/{topology}", [this](Request& r) { return ListServices(r); }, policy::signedIn);
  g.get(
      "/update/backups/{topology}", [this](Request& r) { return ListBackups(r); }, policy::signedIn);
  admins.del(
      "/update/backups/{topology}", [this](Request& r) { return DeleteBackups(r); }, policy::admin);
  // route points to a string literal, so capturing the pointer is enough for a handler that
  // outlives this loop.
  for (const char* route : {"binarios", "webapp", "printer"})
    admins.post(
        std::string("/update/") + route, [this, route](Request& r) { return MultiService(r, route); }, policy::admin);
  admins.post(
      "/update/dbaccess", [this](Request& r) { return DbAccess(r); }, policy::admin);
  admins.post(
      "/update/tss", [this](Request& r) { return Tss(r); }, policy::admin);
  // Registered on g, not admins, because a user with the Promote right need not be an
  // administrator. The environment is in the form, so Rpo makes the check.
  g.post(
      "/update/rpo", [this](Request& r) { return Rpo(r); }, policy::env(policy::Right::Promote, policy::inHandler));
}

Response UpdateTopologyHandler::MultiService(Request& req, const std::string& route) {
  // The flag says whether services are stopped before their files are replaced: yes for
  // "binarios", no for the other two. at() throws for an unknown key, so a route added in Routes
  // needs an entry here.
  static const std::map<std::string, std::pair<std::string, bool>> kRoutes = {
      {"binarios", {"Atualizar Binários", true}},
      {"webapp", {"Atualizar WebApp", false}},
      {"printer", {"Atualizar Printer", false}}};
  const auto& [label, stopFirst] = kRoutes.at(route);
  Ctx c{*this};
  auto b = c.begin(req, label);
  if (b.refusal) return std::move(*b.refusal);
  auto staged = c.prepUpload(b.s, *b.form);
  // prepUpload has already ended the row, released the lock and removed its folder, so the answer
  // is passed on as it is.
  if (auto* r = std::get_if<Response>(&staged)) return std::move(*r);
  auto up = std::get<release::StagedUpload>(staged);
  release::MultiServiceJob job{repeated(*b.form, "services"), stopFirst, nullptr, route};
  std::string compiler = b.s.compiler;
  return c.runAsync(b.s, up, [compiler, up, job](const release::UpdateHooks& hk) {
    return release::multiServiceWork(hk, compiler, up, job);
  });
}

Response UpdateTopologyHandler::DbAccess(Request& req) {
  Ctx c{*this};
  auto b = c.begin(req, "Atualizar DbAccess");
  if (b.refusal) return std::move(*b.refusal);
  std::string svc = trim(b.form->value("service"));
  // Checked after begin because the name comes from the form, hence refuse: the row exists and the
  // lock is held. It precedes the staging, so there is no folder to remove.
  if (svc.empty()) return c.refuse(b.s, "serviço DbAccess (service) é obrigatório", 400);
  auto staged = c.prepUpload(b.s, *b.form);
  if (auto* r = std::get_if<Response>(&staged)) return std::move(*r);
  auto up = std::get<release::StagedUpload>(staged);
  std::string compiler = b.s.compiler;
  return c.runAsync(b.s, up, [compiler, up, svc](const release::UpdateHooks& hk) {
    // Built inside the work because the validator needs hk.windows. It looks at the destination
    // folder and ignores the package's file list; the one in Tss does the reverse.
    release::MultiServiceJob job{{svc},
                                 true,
                                 [windows = hk.windows](const std::string& folder, const std::vector<std::string>&) {
                                   return release::validateDbAccessDest(folder, windows);
                                 },
                                 "dbaccess"};
    return release::multiServiceWork(hk, compiler, up, job);
  });
}

Response UpdateTopologyHandler::Tss(Request& req) {
  Ctx c{*this};
  auto b = c.begin(req, "Atualizar TSS");
  if (b.refusal) return std::move(*b.refusal);
  std::string svc = trim(b.form->value("service"));
  if (svc.empty()) return c.refuse(b.s, "serviço TSS (service) é obrigatório", 400);
  std::string action = toLowerAscii(trim(b.form->value("tssAction")));
  // An unknown action is refused before staging, so the last branch below can only see
  // "repositorio", "urls" or "schemas".
  if (action != "repositorio" && action != "urls" && action != "binarios" && action != "schemas")
    return c.refuse(b.s, "tssAction deve ser 'repositorio', 'urls', 'binarios' ou 'schemas'", 400);
  auto staged = c.prepUpload(b.s, *b.form);
  if (auto* r = std::get_if<Response>(&staged)) return std::move(*r);
  auto up = std::get<release::StagedUpload>(staged);
  std::string compiler = b.s.compiler;
  // Binaries go the same way as the other service updates, stopping the service first; the
  // remaining actions are left to tssFolderWork.
  if (action == "binarios")
    return c.runAsync(b.s, up, [compiler, up, svc](const release::UpdateHooks& hk) {
      release::MultiServiceJob job{{svc},
                                   true,
                                   [](const std::string&, const std::vector<std::string>& files) {
                                     return release::validateAppserverPackage(files);
                                   },
                                   "tss-binarios"};
      return release::multiServiceWork(hk, compiler, up, job);
    });
  return c.runAsync(b.s, up, [compiler, up, svc, action](const release::UpdateHooks& hk) {
    return release::tssFolderWork(hk, compiler, up, svc, action);
  });
}

Response UpdateTopologyHandler::Rpo(Request& req) {
  Ctx c{*this};
  auto b = c.begin(req, "Atualizar RPO");
  if (b.refusal) return std::move(*b.refusal);
  std::string env = trim(b.form->value("environment"));
  if (env.empty()) return c.refuse(b.s, "environment é obrigatório", 400);
  // The right depends on the topology and environment in the form, so it can only be checked after
  // begin. The answer of Rights is returned unchanged, which is why the row and lock are ended by
  // hand instead of through refuse.
  if (auto denied = Rights.require(req, policy::Right::Promote, b.s.tenantId, env)) {
    c.finish(b.s, false, "Acesso negado");
    b.s.lock->release();
    return std::move(*denied);
  }
  std::vector<std::string> inis;
  for (const auto& p : b.s.tenant.pathToIni)
    if (!trim(p).empty()) inis.push_back(trim(p));
  // Blank entries do not count: a topology with only " " configured has no INI file to update and
  // is refused before staging.
  if (inis.empty()) return c.refuse(b.s, "nenhum caminho INI configurado para esta topologia", 400);
  auto staged = c.prepUpload(b.s, *b.form);
  if (auto* r = std::get_if<Response>(&staged)) return std::move(*r);
  auto up = std::get<release::StagedUpload>(staged);
  if (!endsWith(toLowerAscii(up.name), ".rpo")) {
    // The upload is staged by now and refuse knows nothing of its folder, so it is removed here
    // first.
    std::error_code ec;
    fs::remove_all(up.tmpDir, ec);
    return c.refuse(b.s, "arquivo deve ter extensão .rpo: " + up.name, 400);
  }
  return c.runAsync(b.s, up,
                    [up, inis, env](const release::UpdateHooks& hk) { return release::rpoWork(hk, up, inis, env); });
}

// Looks up each configured service while the client waits, so the answer takes longer as the list
// grows.
Response UpdateTopologyHandler::ListServices(Request& req) {
  auto loaded = loadTenant(*Topologies, req.param("topology"), 404);
  if (loaded.refusal) return std::move(*loaded.refusal);
  auto cfg = Settings ? Settings->get() : std::make_shared<const config::AppConfig>();
  process::CommandRunner& runner = Runner ? *Runner : process::systemRunner();
  ordered_json out = ordered_json::array();
  for (const auto& name : loaded.record.services) {
    if (name.empty()) continue;
    auto loc = service::getExecutablePath(runner, name, cfg->IsWindows);
    // The same two tests as in the resolveDir hook: "svc@host" is listed as remote and not
    // resolved, and an update would refuse it. A local service is resolved only when its folder
    // was found.
    bool remote = !loc.host.empty() || name.find('@') != std::string::npos;
    out.push_back(ordered_json{{"name", name},
                               {"exec_dir", loc.dir},
                               {"remote", remote},
                               {"resolved", !remote && !loc.dir.empty()},
                               {"dbaccess", toLowerAscii(name).find("dbaccess") != std::string::npos ||
                                                toLowerAscii(loc.exe).find("dbaccess") != std::string::npos},
                               {"tss", toLowerAscii(name).find("tss") != std::string::npos}});
  }
  return jsonOK(out);
}

namespace {
struct CompilerDir {
  std::string dir, name;
  std::optional<Response> refusal;
};
// Unlike begin, it does not test that the folder exists; it refuses only a missing topology or a
// blank path.
CompilerDir resolveCompilerDir(const topology::ConfigStore& store, const std::string& id) {
  auto loaded = loadTenant(store, id, 400);
  if (loaded.refusal) return {"", "", std::move(loaded.refusal)};
  std::string dir = compilerFolder(loaded.record);
  if (dir.empty()) return {"", "", jsonError("path_to_compiler não configurado para esta topologia", 400)};
  return {dir, tenantName(loaded.record, id), std::nullopt};
}
}  // namespace

Response UpdateTopologyHandler::ListBackups(Request& req) {
  auto c = resolveCompilerDir(*Topologies, req.param("topology"));
  if (c.refusal) return std::move(*c.refusal);
  ordered_json out = ordered_json::array();
  for (const auto& e : release::listUpdateBackups(c.dir))
    out.push_back(ordered_json{{"name", e.name}, {"modified", e.modified}, {"size_bytes", e.sizeBytes}});
  return jsonOK(out);
}

Response UpdateTopologyHandler::DeleteBackups(Request& req) {
  std::string id = req.param("topology");
  auto c = resolveCompilerDir(*Topologies, id);
  if (c.refusal) return std::move(*c.refusal);
  // Takes the lock the updates hold, so a backup is not deleted while an update may be writing or
  // reading it. It waits by its own timeout.
  auto lk = service::AcquireLock(release::joinPath(LockDir, release::kUpdateLockName), DeleteLockTimeout);
  if (!lk) return jsonError("Uma atualização está em execução. Aguarde...", 429);
  auto out = release::removeUpdateBackups(c.dir, trim(req.query("name")));
  if (!out.ok()) return jsonError(out.error, out.status);
  std::string message = out.body["message"];
  // The deletion is already over, so a single finished row is written, with one reading as both
  // start and end.
  auto stamp = actionlog::now();
  if (auto row = actionlog::SaveLog(Log, auth::CurrentUser(req),
                                    {{"date", stamp.date},
                                     {"time", stamp.time},
                                     {"finish_date", stamp.date},
                                     {"finish_time", stamp.time},
                                     {"tenant", c.name},
                                     {"service", "Atualização"},
                                     {"action", "Eliminar Backups"},
                                     {"result", "Success"},
                                     {"log_result", message}});
      !row)
    logger::error("[update] SaveLog failed", {{"err", row.message()}});
  // Success is reported even if the log row failed: the backups are gone, and an error would
  // invite a pointless retry.
  return jsonOK(ordered_json{{"message", message}});
}

}  // namespace bv::handlers
