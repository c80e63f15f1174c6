/*
 * Serves the POST routes that run a promotion between environments and that check or repair one
 * INI file. Promote turns the body into a release::PromoteRequest, checks the right on the
 * destination and runs release::Promote inside panicGuard. The two repairs share one path:
 * openTarget checks, locks and reads the file, the text is decoded and changed in memory, backup
 * copies the file, and replaceWithRetries writes the result, with restore as the fallback. The
 * lock stays in the Target, so it is held until the repair has its answer. ValidateINI writes
 * nothing and takes no lock here.
 */
#include "handlers/promote.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "auth/tokens.hpp"
#include "core/logger.hpp"
#include "handlers/ini_access.hpp"
#include "handlers/ini_route_util.hpp"
#include "handlers/panic_guard.hpp"
#include "ini/encoding.hpp"
#include "ini/fsio.hpp"
#include "ini/iniops.hpp"
#include "ini/validate.hpp"
#include "release/promote.hpp"

namespace bv::handlers {

using namespace iniroute;

namespace {

json textList(const std::vector<std::string>& v) { return v.empty() ? json::array() : json(v); }

// The file a repair route names, checked and read.
struct Target {
  std::string path;
  std::string data;
  std::optional<Response> error;
  ini::FileLocks::Guard held;  // from the read to the write
};

// Stops at the first check that fails and leaves its answer in error; path and data may be used
// only when error is empty. The order of the checks decides the status a caller sees: 400, the
// access denial, 404, 403, 423, then 500.
Target openTarget(const PromoteHandler& h, Request& req) {
  Target t;
  auto body = decodeBody(req);
  std::string raw;
  if (!body || !textField(*body, "file_path", raw) || raw.empty()) {
    t.error = jsonError("Campo 'file_path' ausente no corpo da requisição", 400);
    return t;
  }
  t.path = ini::CleanPath(raw);
  // Access is judged on the cleaned path, the same string that is later locked, read and written.
  // It comes before the existence check, so a denied caller gets the denial and not a 404.
  if (auto denied = checkIniFileAccess(h.Rights, req, *h.Topologies, {t.path}, policy::TopologyRight::EditIni)) {
    t.error = std::move(denied);
    return t;
  }
  // Taken before the checks and the read, so another holder of this lock cannot change the file
  // between them and the write. The guard moves out with the Target and is released when the
  // handler's local goes out of scope.
  t.held = h.IniLocks->lock(t.path);
  if (!canExamine(t.path)) t.error = jsonError("Arquivo não existe: " + t.path, 404);
  else if (!opensForAppending(t.path)) t.error = jsonError("Arquivo não é gravável: " + t.path, 403);
  else if (ini::IsBlockedFile(t.path)) t.error = jsonError("Arquivo está bloqueado/travado: " + t.path, 423);
  else if (auto d = ini::fsio::ReadAll(t.path); !d) t.error = jsonError("Erro ao ler arquivo: " + d.message(), 500);
  else t.data = std::move(*d);
  return t;
}

// A copy in backup_ini, or empty when it could not be made.
std::string backup(const std::string& path) {
  auto b = ini::BkpIniFiles({path});
  if (!b.status) logger::warn("[promote] backup failed", {{"path", path}, {"err", b.status.message()}});
  // An empty result does not stop the repair: restore then does nothing and the answer carries an
  // empty backup_path.
  return b.paths.empty() ? std::string() : b.paths.front();
}

// Plain overwrite: the durable replace is what just failed.
void restore(const std::string& backupPath, const std::string& path, const char* logText) {
  if (backupPath.empty()) return;
  // The backup is read completely before the target is opened, because O_TRUNC empties the target
  // at once. An unreadable backup therefore leaves the target as it is.
  auto data = ini::fsio::ReadAll(backupPath);
  if (!data) return;
  // Without O_CREAT a target that has disappeared is not created again. Writing into the existing
  // file also keeps its owner and mode.
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return;
  const char* p = data->data();
  size_t left = data->size();
  bool ok = true;
  // write may take fewer bytes than asked: of 10000 bytes it may accept 4096, and the next round
  // then starts at offset 4096 with 5904 left. A call interrupted by a signal is simply repeated.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= size_t(n);
  }
  ::close(fd);
  if (ok) logger::warn(logText, {{"path", path}});
}

// Replaces the file in up to `attempts` tries; answers the error of the last one.
std::optional<std::string> replaceWithRetries(const PromoteHandler& h, const std::string& path,
                                              const std::string& content, const char* successText) {
  // Stays empty if WriteAttempts is below 1. The loop is then skipped and the returned optional
  // still holds a value, so callers treat it as a failure.
  std::string last;
  for (int attempt = 1; attempt <= h.WriteAttempts; ++attempt) {
    auto s = ini::SyncWriteFile(path, content);
    if (s) {
      logger::warn(successText, {{"path", path}, {"attempt", attempt}});
      // No value means success, which is why callers enter their failure branch with a plain test
      // of the result.
      return std::nullopt;
    }
    last = s.message();
    logger::warn("[promote] retry failed", {{"path", path}, {"attempt", attempt}, {"err", last}});
    // Waits between tries only, not after the last: three attempts sleep twice. The caller still
    // holds the file's lock during these waits.
    if (attempt < h.WriteAttempts && h.WriteDelay.count() > 0) std::this_thread::sleep_for(h.WriteDelay);
  }
  return last;
}

std::string allFailed(const PromoteHandler& h, const std::string& last) {
  return "Todas as " + std::to_string(h.WriteAttempts) + " tentativas falharam: " + last;
}

}  // namespace

void PromoteHandler::Routes(policy::RouteGroup& g) {
  // The environment is named in the body and not in the URL, so the policy leaves the check to the
  // handler; Promote calls Rights.require itself.
  g.post("/promote", [this](Request& r) { return Promote(r); },
         policy::env(policy::Right::Promote, policy::inHandler));
  g.post("/validate-ini", [this](Request& r) { return ValidateINI(r); }, policy::iniFiles);
  g.post("/file-to-utf8", [this](Request& r) { return FileToUTF8(r); }, policy::iniFilesEdit);
  g.post("/remove-duplicate", [this](Request& r) { return RemoveDuplicate(r); }, policy::iniFilesEdit);
}

Response PromoteHandler::Promote(Request& req) {
  auto body = decodeBody(req);
  if (!body) return jsonError("invalid request body", 400);
  release::PromoteRequest r;
  std::string type;
  if (!textField(*body, "origin_tenant", r.originTenant) || !textField(*body, "origin", r.origin) ||
      !textField(*body, "destination_tenant", r.destinationTenant) ||
      !textField(*body, "destination", r.destination) || !textField(*body, "promotion_type", type))
    return jsonError("invalid request body", 400);
  // Empty names get their own message here, apart from the general one for fields that textField
  // refuses. An empty promotion_type is allowed and becomes "both" below.
  if (r.originTenant.empty() || r.origin.empty() || r.destinationTenant.empty() || r.destination.empty())
    return jsonError("Missing required fields in request body", 400);
  r.type = type.empty() ? "both" : type;
  if (r.type != "standard" && r.type != "custom" && r.type != "both")
    return jsonError("promotion_type must be 'standard', 'custom', or 'both'", 400);
  if (auto denied = Rights.require(req, policy::Right::Promote, r.destinationTenant, r.destination)) return *denied;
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
  // Declared outside the guarded function because both panicGuard and release::Promote are handed
  // it.
  std::int64_t logId = 0;
  // A refusal by the job comes back as an ordinary answer with the job's own status. The last
  // function is for faults only, and sends an alert through the same context c, which lives until
  // the guard returns.
  return panicGuard(
      "[promote]", Log, logId,
      [&]() -> Response {
        auto out = release::Promote(c, r, logId);
        if (!out.ok()) return jsonError(out.error, out.status);
        return jsonOK(out.body);
      },
      [&](const std::string& fault) { release::sendAlert(c, "Internal error in promote_rpo: " + fault); });
}

// Each answer built here carries "valid", also the 400 for a missing path, so a client can read
// that field without looking at the status first. The access check names no edit right, unlike the
// one in openTarget.
Response PromoteHandler::ValidateINI(Request& req) {
  auto body = decodeBody(req);
  std::string raw;
  if (!body || !textField(*body, "ini_file_path", raw) || raw.empty())
    return jsonOK(json{{"error", "Campo 'ini_file_path' ausente no corpo da requisição"}, {"valid", false}}, 400);
  std::string path = ini::CleanPath(raw);
  if (auto denied = checkIniFileAccess(Rights, req, *Topologies, {path})) return *denied;
  auto r = ini::validateINIFileContent(path);
  return jsonOK(json{{"valid", r.valid},
                     {"errors", textList(r.errors)},
                     {"warnings", textList(r.warnings)},
                     {"file_path", r.file_path}},
                r.valid ? 200 : 422);
}

Response PromoteHandler::FileToUTF8(Request& req) {
  auto t = openTarget(*this, req);
  if (t.error) return *t.error;
  auto enc = ini::detectEncoding(t.data);
  if (!enc) return jsonError("Não foi possível detectar a codificação do arquivo: " + enc.message(), 422);
  logger::warn("[promote] encoding detected", {{"path", t.path}, {"encoding", enc->name}});
  // UTF-8 with a byte order mark does not stop here; it is rewritten to drop the mark.
  if (enc->isUTF8 && !enc->hasBOM)
    return jsonOK(json{{"message", "Arquivo já está em codificação UTF-8 sem BOM: " + t.path},
                       {"success", true},
                       {"original_encoding", enc->name},
                       {"converted", false}});
  std::string bkp = backup(t.path);
  // Conversion also strips the indentation of lines. A file that left above as plain UTF-8 keeps
  // its indentation.
  std::string content = ini::stripLineIndentation(enc->content);
  if (content.empty())
    return jsonError("Conteúdo convertido vazio — conversão abortada para não esvaziar o arquivo", 500);
  // The failure value is the last attempt's message. The backup is written back before answering,
  // while t still holds the lock.
  if (auto failed = replaceWithRetries(*this, t.path, content, "[promote] file converted to UTF-8")) {
    restore(bkp, t.path, "[promote] backup restored on conversion failure");
    return jsonError(allFailed(*this, *failed), 500);
  }
  return jsonOK(json{{"message", "Arquivo convertido para UTF-8 com sucesso: " + t.path},
                     {"success", true},
                     {"original_encoding", enc->name},
                     {"backup_path", bkp},
                     {"converted", true}});
}

Response PromoteHandler::RemoveDuplicate(Request& req) {
  auto t = openTarget(*this, req);
  if (t.error) return *t.error;
  auto enc = ini::detectEncoding(t.data);
  if (!enc) return jsonError("Não foi possível ler o arquivo com codificações suportadas: " + enc.message(), 422);
  // Works on the decoded text, the same form FileToUTF8 starts from. When duplicates are found the
  // whole file is rewritten from that text; when none are, its bytes stay untouched.
  auto d = ini::removeDuplicateLines(enc->content);
  // Filled before the early answer below, so both successful answers have the same
  // duplicates_removed shape, with empty arrays when nothing was found.
  json sections = json::array(), keys = json::array();
  for (const auto& s : d.sections) {
    logger::warn("[promote] duplicate section skipped", {{"section", s.section}, {"line", s.line}});
    sections.push_back({{"section", s.section}, {"line", s.line}});
  }
  for (const auto& k : d.keys) {
    logger::warn("[promote] duplicate key skipped", {{"key", k.key}, {"section", k.section}, {"line", k.line}});
    keys.push_back({{"section", k.section}, {"key", k.key}, {"line", k.line}});
  }
  if (d.removed() == 0)
    return jsonOK(json{{"message", "Nenhuma duplicata encontrada no arquivo: " + t.path},
                       {"success", true},
                       {"duplicates_removed", {{"sections", sections}, {"keys", keys}}},
                       {"changes_made", false}});
  std::string bkp = backup(t.path);
  // Checked after the backup but before any write, so an empty result leaves the file as it was.
  if (d.content.empty())
    return jsonError("Conteúdo sem duplicatas vazio — operação abortada para não esvaziar o arquivo", 500);
  if (auto failed = replaceWithRetries(*this, t.path, d.content, "[promote] duplicates removed successfully")) {
    restore(bkp, t.path, "[promote] backup restored on duplicate removal failure");
    return jsonError(allFailed(*this, *failed), 500);
  }
  return jsonOK(json{{"message", "Duplicatas removidas com sucesso do arquivo: " + t.path},
                     {"success", true},
                     {"duplicates_removed", {{"sections", sections}, {"keys", keys}}},
                     {"backup_path", bkp},
                     {"changes_made", true},
                     {"total_duplicates_removed", d.removed()}});
}

}  // namespace bv::handlers
