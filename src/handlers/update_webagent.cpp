/*
 * Does a web agent update in two halves joined by a shared Session. The request half checks the
 * form, the topology and the compiler folder, takes the lock, writes the start row and saves the
 * uploads in a temporary folder; the pooled half runs the work and reports its result. The Session
 * carries the lock, the log row and the temporary folder from one half to the other. Once it holds
 * the lock, each way out closes it in the same order: finish for the log row, then end for the
 * folder and the lock.
 */
#include "handlers/update_webagent.hpp"

#include <filesystem>

#include "auth/tokens.hpp"
#include "core/logger.hpp"
#include "core/strings.hpp"
#include "core/workers.hpp"
#include "handlers/panic_guard.hpp"
#include "ini/fsio.hpp"
#include "release/job.hpp"
#include "release/webagent.hpp"
#include "service/lock.hpp"
#include "topology/config_file.hpp"

namespace bv::handlers {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kFormMemory = 1ull << 30;
constexpr const char* kLabel = "Atualizar WebAgent";

// Splits on both separators, so "C:\pkg\agent.exe" and "pkg/agent.exe" both give "agent.exe". A
// name that ends in a separator gives an empty string, which the upload loop refuses.
std::string lastPathElement(const std::string& name) {
  auto i = name.find_last_of("/\\");
  return i == std::string::npos ? name : name.substr(i + 1);
}

// One update from its start row to the end of its work.
struct Session {
  actionlog::Store log;
  std::function<void(nlohmann::json)> send;
  std::int64_t logId = 0;
  service::Lock lock;
  std::string tmpDir;

  void finish(bool ok, const std::string& text) const {
    // The id is 0 when the start row could not be written, and then there is no row to close. A
    // failed write below is ignored, so logging does not change the update's outcome.
    if (logId <= 0) return;
    auto st = actionlog::now();
    (void)actionlog::SaveLogFinish(log, logId,
                                   {{"finish_date", st.date}, {"finish_time", st.time}, {"log_result", text}}, ok);
  }
  void message(const std::string& text) const {
    if (send) send(release::alertMessage(text));
  }
  void progress(const std::string& text) const {
    if (logId > 0) (void)actionlog::UpdateLogResult(log, logId, text);
    message(text);
    logger::debug("[update] progress", {{"msg", text}});
  }
  // The folder is removed while the lock is still held, so cleaning up is part of the locked work.
  // The error code overload keeps a file system error from throwing past the release. tmpDir is
  // empty when the refusal came before the folder was made.
  void end() {
    if (!tmpDir.empty()) {
      std::error_code ec;
      fs::remove_all(tmpDir, ec);
    }
    lock.release();
  }
};

}  // namespace

void UpdateWebAgentHandler::Routes(policy::RouteGroup& g) {
  g.post(
      "/update/webagent", [this](Request& r) { return UpdateWebAgent(r); }, policy::admin);
}

Response UpdateWebAgentHandler::UpdateWebAgent(Request& req) {
  auto form = req.multipart(kFormMemory);
  if (!form) return jsonError("failed to parse multipart form", 400);
  std::string topologyId = trim(form->value("topology"));
  if (topologyId.empty()) return jsonError("topology is required", 400);
  auto list = Topologies->load();
  if (!list)
    return jsonError(
        (list.error().code == topology::kInvalidConfig ? "invalid config.json: " : "cannot read config.json: ") +
            list.message(),
        404);
  const topology::Record* rec = topology::findText(**list, topologyId);
  if (!rec) return jsonError("topology '" + topologyId + "' not found", 404);
  std::string compilerPath = trim(rec->pathToCompiler);
  if (compilerPath.empty()) return jsonError("path_to_compiler não configurado para esta topologia", 400);
  std::string compilerDir = ini::fsio::ParentDir(compilerPath);
  std::error_code ec;
  if (!fs::is_directory(compilerDir, ec)) return jsonError("pasta do compiler inexistente: " + compilerDir, 400);

  // Shared because the pooled job goes on using it after this function has returned.
  auto session = std::make_shared<Session>();
  session->log = Log;
  session->send = Send;
  // Taken before the start row is written, so a request answered with 429 leaves no row in the
  // log.
  auto lk = service::AcquireLock(release::joinPath(LockDir, "brimvale_update.lck"), LockTimeout);
  if (!lk) return jsonError("Outro processo de atualização está em execução. Aguarde...", 429);
  session->lock = std::move(*lk);
  std::string name = trim(rec->name);
  if (name.empty()) name = topologyId;
  auto row = actionlog::SaveLogStart(Log, auth::CurrentUser(req),
                                     release::logFields({{"tenant", name},
                                                         {"service", "Atualização"},
                                                         {"action", kLabel},
                                                         {"origin", " "},
                                                         {"destination", " "},
                                                         {"origin_tenant", name},
                                                         {"destination_tenant", name},
                                                         {"log_result", std::string(kLabel) + " em andamento..."}}));
  if (row)
    session->logId = *row;
  else
    logger::error("[update] SaveLogStart failed", {{"err", row.message()}});
  // For every refusal from here on: it closes the row as failed, cleans up and answers. The
  // earlier checks return directly because they have neither a row nor a lock to give back.
  auto refuse = [&](const std::string& text, int status) {
    session->finish(false, text);
    session->end();
    return jsonError(text, status);
  };

  // Checked only after the start row, so a missing or unusable target folder also shows in the log
  // as a failed update.
  std::string target = trim(form->value("targetFolder"));
  if (target.empty()) return refuse("pasta de destino (targetFolder) é obrigatória", 400);
  if (auto s = release::mkdirAll(target); !s || !fs::is_directory(target, ec))
    return refuse(
        "não foi possível criar/acessar a pasta de destino: " + (s ? std::string("not a folder") : s.message()), 400);

  // The clock's nanosecond count names a subfolder for this run, which keeps its uploads apart
  // from whatever an earlier run left under _update_tmp.
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  std::string tmp = release::joinPath(release::joinPath(compilerDir, "_update_tmp"), std::to_string(ns.count()));
  if (auto s = release::mkdirAll(tmp); !s) return refuse("falha ao criar pasta temporária: " + s.message(), 500);
  // Set only once the folder exists; from now on end() deletes this subfolder, while its parent
  // _update_tmp stays.
  session->tmpDir = tmp;
  std::vector<std::string> uploads;
  std::string saveError;
  // Errors leave the loop through saveError, so one refuse below covers a bad name, a failed save
  // and an empty upload. Empty, "." and ".." are turned away because joined to tmp they would name
  // a folder, not a file.
  for (const auto& f : form->files) {
    if (f.field != "file") continue;
    std::string base = lastPathElement(f.filename);
    if (base.empty() || base == "." || base == "..") {
      saveError = "nome de arquivo inválido";
      break;
    }
    if (auto s = release::saveMPFile(f.tempPath, release::joinPath(tmp, base)); !s) {
      saveError = s.message();
      break;
    }
    uploads.push_back(base);
  }
  if (saveError.empty() && uploads.empty()) saveError = "nenhum arquivo enviado";
  if (!saveError.empty()) return refuse(saveError, 400);

  release::WebAgentWork w;
  w.compilerDir = compilerDir;
  w.targetFolder = target;
  w.tmpDir = tmp;
  w.uploads = uploads;
  w.iniPaths = rec->pathToIni;
  // Without Settings the work is done as for a system other than Windows.
  w.windows = Settings && Settings->get()->IsWindows;
  w.write = {WriteAttempts, WriteDelay};
  w.iniLocks = IniLocks.get();
  // The work struct holds only a raw pointer to the INI locks; capturing the shared pointer as
  // well keeps them alive until the job is done. Exceptions are caught inside, so the row is
  // closed as failed and control still reaches the end() call.
  auto job = [session, w, locks = IniLocks]() {
    try {
      auto res = release::runWebAgentWork(w, [&](const std::string& t) { session->progress(t); });
      if (!res) {
        session->finish(false, "Erro: " + res.message());
        session->message("Erro: " + res.message());
      } else {
        session->finish(true, *res);
        session->message(*res);
      }
    } catch (const std::exception& e) {
      logger::error("[update] panic recovered", {{"panic", e.what()}, {"stack", stackTrace()}});
      session->finish(false, std::string("Erro interno (panic): ") + e.what());
      session->message("Erro interno na atualização");
    } catch (...) {
      logger::error("[update] panic recovered", {{"panic", "unknown"}, {"stack", stackTrace()}});
      session->finish(false, "Erro interno (panic): unknown");
      session->message("Erro interno na atualização");
    }
    // Reached after success, a reported error or an exception alike; without it the temporary
    // folder would remain.
    session->end();
  };
  // A null Pool counts as a full queue. The job will not run then, so refuse closes the session
  // here.
  if (!Pool || !Pool->post(job)) return refuse("fila de tarefas cheia", 503);
  return jsonOK(json{{"log_id", session->logId},
                     {"message", "Atualização iniciada. Acompanhe o progresso pelo log."},
                     {"async", true}},
                202);
}

}  // namespace bv::handlers
