/*
 * Reads and replaces INI files as text over HTTP, addressed either by service name or by path.
 * Requests by name check the caller's right to that service, then resolve the name to a host and
 * an INI path; requests by path check the path itself. An empty host means a file on this machine,
 * anything else goes through the command runner. A local write holds the file's lock from IniLocks
 * while it reads the old text, writes the new one and stores the action-log row, so the logged
 * diff describes exactly that write.
 */
#include "handlers/service_ini.hpp"

#include <cerrno>
#include <set>

#include "auth/tokens.hpp"
#include "core/logger.hpp"
#include "core/strings.hpp"
#include "handlers/ini_access.hpp"
#include "handlers/ini_route_util.hpp"
#include "handlers/topology_rights.hpp"
#include "ini/fsio.hpp"
#include "ini/iniops.hpp"
#include "ini/service_edit.hpp"
#include "ini/unicase.hpp"
#include "service/ini_path.hpp"
#include "service/locate.hpp"

namespace bv::handlers {

namespace {

// Not a listed service but the name that selects the compiler branch, compared without regard to
// ASCII case in locate and checkServiceAccess.
constexpr const char* kPatchApplyFile = "PATCHAPPLYFILE";
constexpr const char* kTextPlain = "text/plain; charset=utf-8";

// Returns its own copy, which lets callers assign the result back to the string it was cut from.
std::string trimmed(std::string_view s) { return std::string(ini::TrimSpace(s)); }

// The part of a service name before its "@host".
std::string displayName(const std::string& name) { return name.substr(0, name.find('@')); }

// Matches ".." only as a whole element between slashes: "/a/../b.ini" is caught, "/a/x..y.ini" is
// not.
bool hasDotDot(const std::string& path) {
  for (const auto& elem : split(path, '/'))
    if (elem == "..") return true;
  return false;
}

Response textAnswer(std::string body) { return Response(200, std::move(body), kTextPlain); }

// Where the edit happens, or the answer when it cannot be found.
struct Located {
  std::string execDir;
  std::string execFile;
  // Empty for this machine. The handlers choose by it between direct file access and the runner.
  std::string host;
  // Has forward slashes, except when a GET asks for the compiler's file.
  std::string iniPath;
  std::string iniFile;
  // When set, the other members are still empty, so callers must return it before using them.
  std::optional<Response> error;
};

// The compiler's executable from the topology's path_to_compiler.
std::optional<service::ExecLocation> compilerExec(const topology::ConfigStore& topologies, const std::string& tenant,
                                                  bool isWindows) {
  // A failed lookup, an unknown tenant and an empty compiler path all end as nullopt, which locate
  // answers with one 404.
  auto rec = topologies.findText(tenant);
  if (!rec || !*rec || (*rec)->pathToCompiler.empty()) return std::nullopt;
  const std::string& p = (*rec)->pathToCompiler;
  // On Windows both separators count, so "C:\tools/bin\c.exe" splits into "C:\tools/bin" and
  // "c.exe". Elsewhere a backslash is an ordinary character of a file name and must not cut it.
  auto cut = p.find_last_of(isWindows ? "/\\" : "/");
  // A bare file name is taken as lying in the current directory.
  if (cut == std::string::npos) return service::ExecLocation{".", p, ""};
  // A separator at position 0 is the root itself and is kept: "/comp" gives "/" and "comp", where
  // a plain cut would leave an empty directory.
  return service::ExecLocation{cut == 0 ? p.substr(0, 1) : p.substr(0, cut), p.substr(cut + 1), ""};
}

// The topology that lists the INI file; empty when none does or config.json can't be read.
std::string iniTopologyName(const topology::ConfigStore& topologies, const std::string& iniPath) {
  auto list = topologies.load();
  return list ? topology::nameForIniPath(**list, iniPath) : std::string();
}

// Locates the INI file of a route's service. forGet: the GET route's
// messages and, for the compiler, the path as located.
Located locate(process::CommandRunner& runner, const topology::ConfigStore& topologies, const Request& req,
               const std::string& name, bool isWindows, bool forGet) {
  Located l;
  const bool compiler = iequalsAscii(name, kPatchApplyFile);
  std::string tenant;
  service::ExecLocation exec;
  if (compiler) {
    // The compiler belongs to a topology, so the tenant parameter decides whose path_to_compiler
    // is used.
    tenant = req.query("tenant");
    if (tenant.empty()) {
      l.error = jsonError("tenant required for PATCHAPPLYFILE", 400);
      return l;
    }
    auto c = compilerExec(topologies, tenant, isWindows);
    if (!c) {
      l.error = jsonError("compiler path not found for tenant " + tenant, 404);
      return l;
    }
    exec = *c;
  } else {
    exec = service::getExecutablePath(runner, name, isWindows);
    if (exec.dir.empty() || exec.exe.empty()) {
      // Only the GET route tells a known directory without an executable apart; the PUT route
      // answers both cases with the general not-found message.
      bool unknownFile = forGet && !exec.dir.empty();
      l.error = jsonError(unknownFile ? "executable file unknown" : service::execNotFoundMsg(name), 404);
      return l;
    }
  }
  // The name goes in without its "@host" part because the host is a separate argument: for
  // "app@srv1" the locator gets "app" as the name.
  auto ini = service::resolveINIPath(runner, displayName(name), exec.dir, exec.exe, exec.host, isWindows);
  l.execDir = exec.dir;
  l.execFile = exec.exe;
  l.host = exec.host;
  l.iniFile = ini.fileName;
  // PutINI hands this spelling to the lock, the topology lookup and the action log, so
  // "C:\app\x.ini" appears there as "C:/app/x.ini".
  l.iniPath = forGet && compiler ? ini.path : replaceAll(ini.path, "\\", "/");
  if (forGet) {
    if (compiler)
      logger::info("[get-ini] resolved path", {{"service", name}, {"tenant", tenant}, {"exec_dir", l.execDir},
                                               {"exec_file", l.execFile}, {"remote", l.host}, {"ini_path", l.iniPath}});
    else
      logger::info("[get-ini] resolved path", {{"service", name}, {"exec_dir", l.execDir}, {"exec_file", l.execFile},
                                               {"remote", l.host}, {"ini_path", l.iniPath}});
  }
  return l;
}

// The error code of the result is an HTTP status, not an errno: GetINI passes it straight to
// jsonError. Only ENOENT becomes 404; other failures, such as a refused permission, become 500.
Result<std::string> readLocalIni(const std::string& path) {
  auto data = ini::fsio::ReadAll(path);
  if (data) return data;
  if (data.error().code == ENOENT) return err("INI file not found: " + path, 404);
  return err("failed to read INI file: " + data.message(), 500);
}

// The previous text for the edit log; empty when the file cannot be read.
std::string previousText(const std::string& path) {
  // Line ends are made uniform here as they are in the new text, so that the diff shows changed
  // content and not lines that differ only in their ending. A file that does not exist yet is
  // compared with empty text.
  auto data = ini::fsio::ReadAll(path);
  return data ? ini::uniformLineEnds(*data) : std::string();
}

// Call it only after the write succeeded, since the row states "Success" unconditionally. The one
// stamp, taken when the handler began, fills both the start and the finish columns.
void saveEditRow(const actionlog::Store& log, Request& req, const actionlog::Stamp& at, const std::string& tenant,
                 const std::string& iniPath, const std::string& text, const char* tag) {
  actionlog::Fields f = {{"date", at.date},
                         {"time", at.time},
                         {"finish_date", at.date},
                         {"finish_time", at.time},
                         {"tenant", tenant},
                         {"origin_tenant", ""},
                         {"destination_tenant", ""},
                         {"service", "INI Edit"},
                         {"action", "Edit INI"},
                         {"origin", iniPath},
                         {"destination", ""},
                         {"result", "Success"},
                         {"log_result", text}};
  // By now the file is already changed, so a failed insert is only logged and the request still
  // succeeds.
  if (auto id = actionlog::SaveLog(log, auth::CurrentUser(req), f); !id)
    logger::error(std::string(tag) + " audit log insert failed",
                  {{"iniPath", iniPath}, {"tenant", tenant}, {"err", id.message()}});
}

}  // namespace

process::CommandRunner& ServiceIniHandler::runner() const { return Runner ? *Runner : process::systemRunner(); }

// Without settings the server counts as not being Windows. Settings are read at each call, which
// is why GetINI and PutINI keep the answer in a local variable and work with one value throughout.
bool ServiceIniHandler::isWindows() const { return Settings && Settings->get()->IsWindows; }

void ServiceIniHandler::Routes(policy::RouteGroup& g) {
  using policy::ServiceRight;
  // The route's policy names the kind of right; the handler then checks it for the service
  // actually named.
  g.get("/get-ini/{service_name}", [this](Request& r) { return GetINI(r); }, policy::service(ServiceRight::View));
  // A POST although it only reads, because the path and the server come in the body.
  g.post("/get-ini-file", [this](Request& r) { return GetINIFile(r); }, policy::iniFiles);
  g.put("/put-ini/{service_name}", [this](Request& r) { return PutINI(r); },
        policy::service(ServiceRight::EditIni));
  g.put("/put-ini-file", [this](Request& r) { return PutINIFile(r); }, policy::iniFilesEdit);
  g.get("/list-ini-backups/{service_name}", [this](Request& r) { return ListINIBackups(r); },
        policy::service(ServiceRight::View));
  g.get("/get-ini-backup/{service_name}", [this](Request& r) { return GetINIBackup(r); },
        policy::service(ServiceRight::View));
}

Response ServiceIniHandler::GetINI(Request& req) {
  std::string name = req.param("service_name");
  if (name.empty()) return jsonError("service_name required", 400);
  // Must come before locate, which may run commands and whose messages would tell a caller without
  // the right what exists.
  if (auto deny = checkServiceAccess(req, name, policy::ServiceRight::View)) return std::move(*deny);
  const bool win = isWindows();
  auto& r = runner();
  Located l = locate(r, *Topologies, req, name, win, true);
  if (l.error) return std::move(*l.error);
  // checkRegular looks at this machine's file system, so it says nothing about a path on another
  // host.
  if (l.host.empty())
    if (auto deny = checkRegular(req, l.iniPath)) return std::move(*deny);

  std::string fileName = l.iniFile;
  std::string content;
  if (!l.host.empty()) {
    auto data = service::getRemoteFileContent(r, l.iniPath, l.host, win);
    // Every failure of a remote read is answered 404, whereas the local branch separates 404 from
    // 500.
    if (!data) return jsonError(data.message(), 404);
    content = std::move(*data);
    // Keeps downloads from several hosts apart: "app.ini" from "srv1" is offered as
    // "app.ini_srv1".
    fileName += "_" + l.host;
  } else {
    auto data = readLocalIni(l.iniPath);
    if (!data) return jsonError(data.message(), data.error().code);
    content = std::move(*data);
  }
  Response res = textAnswer(std::move(content));
  res.set("Content-Disposition", "attachment; filename=" + quote(fileName));
  // Tells the client which file the service name resolved to, as the body holds only the text.
  res.set("X-Ini-Path", l.iniPath);
  if (l.host.empty()) res.set("Cache-Control", "no-store");
  return res;
}

// nullopt means the caller may go on; a Response is the refusal to send. The checks run from cheap
// to costly: administrator, then the installation's INI files by path, then the files located for
// each visible service.
std::optional<Response> ServiceIniHandler::checkReadAccess(Request& req, const std::string& path,
                                                           const std::string& server) {
  policy::Rights::markChecked(req);
  if (Rights.isAdmin(req)) return std::nullopt;
  // Stays in place when the list cannot be loaded, so the loop below then has no service that
  // could grant access.
  topology::ConfigStore::Snapshot list = std::make_shared<const topology::Records>();
  if (auto l = Topologies->load()) list = std::move(*l);
  if (server.empty() && iniFileAllowed(path, false, installationIniFiles(*list)))
    return checkIniFileAccess(Rights, req, *list, {path}, policy::TopologyRight::View);
  // Last, because it runs commands per service: the INI files the locators
  // find for the services on that host that the caller may see.
  if (!hasDotDot(path)) {
    // Several topologies may list the same service, and locating it runs commands, so each name is
    // located once at most.
    std::set<std::string> tried;
    for (const auto& rec : *list) {
      const std::string& topo = rec.idText;
      for (const auto& svc : rec.services) {
        auto at = svc.find('@');
        // "app@srv1" yields "srv1"; a name without "@" yields an empty host, which matches a
        // request that names no server.
        std::string host = at == std::string::npos ? "" : svc.substr(at + 1);
        if (svc.empty() || host != server || tried.count(svc)) continue;
        if (!Rights.has(req, policy::ServiceRight::View, topo, svc)) continue;
        // Recorded only after the rights check, so a service refused under one topology is still
        // tried under another that may grant it.
        tried.insert(svc);
        // A service that cannot be located is passed over, and the search goes on with the next
        // one.
        auto found = service::resolveServiceINIPath(runner(), svc, isWindows());
        if (found && iniFileAllowed(path, false, {found->path}))
          return server.empty() ? checkRegular(req, path) : std::nullopt;
      }
    }
  }
  return jsonError(kIniAccessDenied + path, 403);
}

// nullopt lets the handler continue. It also comes back for the compiler without a tenant, so a
// handler must still deal with that case itself.
std::optional<Response> ServiceIniHandler::checkServiceAccess(Request& req, const std::string& name,
                                                              policy::ServiceRight right) {
  policy::Rights::markChecked(req);
  if (Rights.isAdmin(req)) return std::nullopt;
  if (iequalsAscii(name, kPatchApplyFile)) {
    std::string tenant = req.query("tenant");
    if (tenant.empty()) return std::nullopt;  // answered 400 by the locator
    // The compiler has no service entry to hold a right, so the service right is translated:
    // EditIni asks for the topology's EditIni, anything else for its View.
    auto need = right == policy::ServiceRight::EditIni ? policy::TopologyRight::EditIni : policy::TopologyRight::View;
    return Rights.require(req, need, tenant);
  }
  // Used when the list cannot be loaded. As a static object it lets both arms of the conditional
  // below be references, so the records are not copied.
  static const topology::Records none;
  auto list = Topologies->load();
  return checkListedService(Rights, req, list ? **list : none, name, right);
}

// Refuses only what exists and is not a regular file. A missing file passes, which leaves the read
// or write that follows to give its own answer.
std::optional<Response> ServiceIniHandler::checkRegular(Request& req, const std::string& localPath) {
  if (Rights.isAdmin(req) || !existsButNotRegular(localPath)) return std::nullopt;
  return Rights.refuse(req, kIniNotRegular + localPath, "Acesso negado: não é um arquivo comum (" + localPath + ")");
}

Response ServiceIniHandler::GetINIFile(Request& req) {
  const char* required = "field 'ini_file_path' is required";
  auto body = decodeBody(req);
  std::string path, server;
  if (!body || !iniroute::textField(*body, "ini_file_path", path) || !iniroute::textField(*body, "server", server))
    return jsonError(required, 400);
  // Trimmed before the access check, so that the path checked is the very one opened.
  path = trimmed(path);
  server = trimmed(server);
  if (path.empty()) return jsonError(required, 400);
  if (auto deny = checkReadAccess(req, path, server)) return std::move(*deny);

  if (!server.empty()) {
    auto data = service::getRemoteFileContent(runner(), path, server, isWindows());
    if (!data) return jsonError(data.message(), 404);
    return textAnswer(std::move(*data));
  }
  auto data = ini::fsio::ReadAll(path);
  // Here each failed read is a 404, without the distinction readLocalIni makes.
  if (!data) return jsonError("INI file not found: " + path, 404);
  return textAnswer(std::move(*data));
}

Response ServiceIniHandler::PutINI(Request& req) {
  // Taken first, so the row carries the time the request came in, not the time after waiting for
  // the lock.
  const auto at = actionlog::now();
  std::string name = req.param("service_name");
  if (name.empty()) return jsonError("service_name required", 400);
  auto body = req.bodyText();
  // Blank text is refused, so an edit cannot empty a file by mistake.
  if (!body || ini::TrimSpace(*body).empty()) return jsonError("empty INI content provided", 400);
  // This same text is written and compared with the old one, which keeps the diff true to the
  // file.
  const std::string text = ini::uniformLineEnds(*body);
  if (auto deny = checkServiceAccess(req, name, policy::ServiceRight::EditIni)) return std::move(*deny);

  const bool win = isWindows();
  auto& r = runner();
  Located l = locate(r, *Topologies, req, name, win, false);
  if (l.error) return std::move(*l.error);
  if (l.host.empty())
    if (auto deny = checkRegular(req, l.iniPath)) return std::move(*deny);

  const std::string display = displayName(name);
  const std::string fileName = ini::lastElement(l.iniPath);
  std::string tenant = iniTopologyName(*Topologies, l.iniPath);
  // A file that no topology lists is logged under the service's name, so the row's tenant column
  // still says where it belongs.
  if (tenant.empty()) tenant = display;

  // The remote branch returns before the lock and reads no previous text, so its row says the old
  // content is not available instead of holding a diff.
  if (!l.host.empty()) {
    if (auto st = service::writeRemoteFileContent(r, l.iniPath, text, l.host, win); !st)
      return jsonError(st.message(), 500);
    saveEditRow(Log, req, at, tenant, l.iniPath,
                "INI '" + fileName + "' editado (servi\u00e7o '" + display + "') no servidor remoto '" + l.host +
                    "'. Conte\u00fado anterior indispon\u00edvel para diff.",
                "[put-ini]");
    return jsonOK(json{{"message", "INI file for service '" + display + "' updated successfully on server '" +
                                       l.host + "'."}});
  }

  // Held until the handler returns. Another writer that takes the same lock cannot change the file
  // between reading the old text and writing the new one.
  auto held = IniLocks->lock(l.iniPath);
  const std::string before = previousText(l.iniPath);
  // Has to run before the write, while the file still holds the old content. A failed backup is a
  // warning and does not stop the edit.
  if (auto b = ini::BkpIniFiles({l.iniPath}); !b.status)
    logger::warn("[put-ini] backup before edit failed", {{"iniPath", l.iniPath}, {"err", b.status.message()}});
  // Returning here leaves no action-log row for an edit that failed.
  if (auto st = ini::writeAndVerify(l.iniPath, text, " (UAC VirtualStore?)"); !st)
    return jsonError(st.message(), 500);
  saveEditRow(Log, req, at, tenant, l.iniPath,
              "INI '" + fileName + "' editado (servi\u00e7o '" + display + "').\n" + ini::iniEditDiff(before, text),
              "[put-ini]");
  return jsonOK(json{{"message", "INI file for service '" + display + "' updated successfully."},
                     {"path", l.iniPath}});
}

Response ServiceIniHandler::PutINIFile(Request& req) {
  const auto at = actionlog::now();
  const char* required = "field 'ini_file_path' is required";
  auto body = decodeBody(req);
  std::string path, content;
  if (!body || !iniroute::textField(*body, "ini_file_path", path) || !iniroute::textField(*body, "content", content))
    return jsonError(required, 400);
  path = trimmed(path);
  if (path.empty()) return jsonError(required, 400);
  if (ini::TrimSpace(content).empty()) return jsonError("field 'content' is required and must not be empty", 400);
  const std::string text = ini::uniformLineEnds(content);
  // Others than administrators need the topology's EditIni right for this path; being able to read
  // it is not enough.
  if (!Rights.isAdmin(req))
    if (auto deny = checkIniFileAccess(Rights, req, *Topologies, {path}, policy::TopologyRight::EditIni))
      return std::move(*deny);

  // The same IniLocks as in PutINI, so edits by path and by service name wait for each other when
  // they lock the same path.
  auto held = IniLocks->lock(path);
  const std::string before = previousText(path);
  if (auto st = ini::writeAndVerify(path, text, ""); !st) return jsonError(st.message(), 500);
  const std::string fileName = ini::lastElement(path);
  std::string tenant = iniTopologyName(*Topologies, path);
  // With no service name at hand, the file's own name fills the tenant column.
  if (tenant.empty()) tenant = fileName;
  saveEditRow(Log, req, at, tenant, path, "INI '" + fileName + "' editado.\n" + ini::iniEditDiff(before, text),
              "[put-ini-file]");
  return jsonOK(json{{"message", "INI file '" + fileName + "' updated successfully."}, {"path", path}});
}

Response ServiceIniHandler::ListINIBackups(Request& req) {
  std::string name = req.param("service_name");
  if (name.empty()) return jsonError("service_name required", 400);
  if (auto deny = checkServiceAccess(req, name, policy::ServiceRight::View)) return std::move(*deny);
  auto found = service::resolveServiceINIPath(runner(), name, isWindows());
  if (!found) return jsonError(found.message(), 404);
  json out = json::array();
  // A remote service gets an empty list rather than an error, while GetINIBackup answers 400 for
  // it.
  if (!found->host.empty()) return jsonOK(out);
  // "all" adds the ".bkp" copy that multi-file writes leave beside the file.
  const bool all = req.query("all") == "1";
  for (const auto& b : all ? ini::listIniCopies(found->path) : ini::listIniBackups(found->path))
    out.push_back({{"file", b.file}, {"date_time", b.dateTime}, {"size", b.size}});
  return jsonOK(out);
}

Response ServiceIniHandler::GetINIBackup(Request& req) {
  std::string name = req.param("service_name");
  if (name.empty()) return jsonError("service_name required", 400);
  std::string file = trimmed(req.query("file"));
  if (file.empty()) return jsonError("file query param required", 400);
  if (auto deny = checkServiceAccess(req, name, policy::ServiceRight::View)) return std::move(*deny);
  // Locating comes after the parameter and access checks because it may run commands.
  auto found = service::resolveServiceINIPath(runner(), name, isWindows());
  if (!found) return jsonError(found.message(), 404);
  if (!found->host.empty()) return jsonError("backups not available for remote services", 400);
  // The name comes from the client, so it must be a valid copy name for this INI file before
  // anything is read.
  if (!ini::validCopyName(found->path, file)) return jsonError("invalid backup file", 400);
  auto data = ini::readIniCopy(found->path, file);
  if (!data) return jsonError("backup file not found: " + file, 404);
  Response res = textAnswer(std::move(*data));
  res.set("Cache-Control", "no-store");
  return res;
}

}  // namespace bv::handlers
