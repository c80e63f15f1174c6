/*
 * Answers requests for service logs, files named in a topology's configuration and shared folders,
 * and turns what can be refused up front into a JSON error. Handlers check their parameters,
 * resolve the topology, folder or service, and then act on the disk. Downloads, zips and the
 * keyword search place a callback in res.stream that runs after the handler has returned, so it
 * captures copies or shared pointers instead of locals of the handler. By then the status is
 * settled: trouble inside a callback can only shorten the body, leave an entry out or travel as an
 * event.
 */
#include "handlers/log_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/json.hpp"
#include "core/logger.hpp"
#include "core/process.hpp"
#include "core/strings.hpp"
#include "files/cleanup.hpp"
#include "files/confined.hpp"
#include "files/log_search.hpp"
#include "files/shared_folders.hpp"
#include "files/zip_stream.hpp"
#include "handlers/topology_rights.hpp"
#include "ini/inifile.hpp"
#include "ini/unicase.hpp"
#include "release/ops.hpp"
#include "service/locate.hpp"
#include "service/service.hpp"

namespace bv::handlers {

namespace {

using policy::TopologyRight;

// 32 * 1,048,576 = 33,554,432, handed to req.multipart when SharedFolderUpload parses its form.
constexpr std::uint64_t kFormMemory = 32ull << 20;

// Formats in the server's own time zone. strftime writes the offset without a colon, so the tail
// is patched afterwards: +0200 becomes +02:00, and +0000 becomes first +00:00 and then Z.
std::string localRfc3339(std::int64_t secs) {
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&t, &tm);
  char b[40];
  // A four-digit year gives 24 characters and the terminator, which fits in the 40 bytes of b.
  std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%S%z", &tm);
  std::string s = b;  // +hhmm -> +hh:mm
  if (s.size() >= 5) s.insert(s.size() - 2, ":");
  // Has to follow the colon insertion, because it looks for the six-character form with the colon.
  if (s.size() >= 6 && s.compare(s.size() - 6, 6, "+00:00") == 0) s.replace(s.size() - 6, 6, "Z");
  return s;
}

// Only the forward slash separates. A path that ends in a slash gives an empty string, which
// SharedFolderUpload refuses as a file name.
std::string lastElement(const std::string& p) {
  auto i = p.find_last_of('/');
  return i == std::string::npos ? p : p.substr(i + 1);
}

// The shared folder of the request's path, or the 404 answer.
struct Folder {
  // Exactly one of the two members is set. Callers test error first and dereference dir only when
  // it is empty.
  std::optional<files::ConfinedDir> dir;
  std::optional<Response> error;
};

// Reads both ids from the route, so it fits only routes that have {id} and {folder_id}. A lookup
// failure becomes a 404 with the lookup's own message.
Folder folderOf(const topology::ConfigStore& store, const Request& req) {
  auto path = files::getSharedFolderPath(store, req.param("id"), req.param("folder_id"));
  if (!path) return {std::nullopt, jsonError(path.message(), 404)};
  return {files::ConfinedDir(*path), std::nullopt};
}

// Copies an open file to the answer as it is read.
void streamFile(int fd, http::StreamWriter& w) {
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // The test of n comes first: it stops at end of file and on a read error, and keeps a negative
    // count from turning into a huge size_t. A false from write ends the copy early, so the rest
    // of a large file is not read for nothing.
    if (n <= 0 || !w.write(std::string_view(buf, std::size_t(n)))) return;
  }
}

// The topology of a route parameter, or the answer that refuses it.
struct Found {
  // As in Folder, one member is set and the other is empty, and error is the one to test first.
  std::optional<topology::Record> rec;
  std::optional<Response> error;
};

// The caller supplies the 404 text because the handlers word it differently. Failure to load the
// configuration is a 500, since no id could have succeeded.
Found findTopology(const topology::ConfigStore& store, const std::string& id, const std::string& notFound) {
  auto all = store.load();
  if (!all)
    return {std::nullopt,
            jsonError(all.error().code == topology::kInvalidConfig ? "invalid config.json" : "config.json not found", 500)};
  const topology::Record* rec = topology::findText(**all, id);
  if (!rec) return {std::nullopt, jsonError(notFound, 404)};
  // The record is copied into the result, so callers can keep it after the loaded configuration
  // held by all is released.
  return {*rec, std::nullopt};
}

std::optional<std::string> readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

// The error_code overload does not throw, so a missing or unreachable path simply counts as no
// file. Symbolic links are followed: a link to a regular file passes.
bool isFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// For content that is already in memory, which here means logs fetched from another host. Local
// files are streamed instead.
Response attachment(std::string content, const std::string& name, const char* contentType) {
  Response res(200, std::move(content), contentType);
  res.set("Content-Disposition", "attachment; filename=" + quote(name));
  return res;
}

// The console log of a local service folder: console.log, else the INI's consolefile.
std::string localLogOf(const std::string& dir) {
  // The order matters: an existing console.log wins even when the INI names another file. An empty
  // result means neither exists, and GetLog and DeleteLog turn that into a 404.
  std::string console = dir + "/console.log";
  if (isFile(console)) return console;
  std::string named = service::logFileFromINI(dir);
  return !named.empty() && isFile(named) ? named : std::string();
}

// Brings hand-written configuration values to comparable text. Null becomes empty, strings are
// trimmed, and other types go through jsonio::plainText, so an id stored as a number can be
// matched with text from a URL.
std::string textOf(const json& v) {
  return v.is_null() ? std::string() : trim(v.is_string() ? v.get<std::string>() : jsonio::plainText(v));
}

}  // namespace

// The lambdas capture this, so the handler object must stay alive and at the same address for as
// long as the routes can be called.
void LogFilesHandler::Routes(policy::RouteGroup& g) {
  using policy::ServiceRight;
  g.get("/get-log/{service_name}", [this](Request& r) { return GetLog(r); }, policy::service(ServiceRight::View));
  // Clearing a service's log is maintenance of the service, as a restart is.
  g.del("/delete-log/{service_name}", [this](Request& r) { return DeleteLog(r); },
        policy::service(ServiceRight::Restart));
  g.get("/search-logs/{tenantId}", [this](Request& r) { return SearchLogs(r); },
        policy::topology(TopologyRight::View, policy::path("tenantId")));
  g.get("/list-files/{id}", [this](Request& r) { return ListFiles(r); },
        policy::topology(TopologyRight::View, policy::path("id")));
  g.get("/download-file/{id}/{id_file}", [this](Request& r) { return DownloadFile(r); },
        policy::topology(TopologyRight::View, policy::path("id")));
  // Clean-up deletes files from the environment's tree, so it asks for OperateServices where the
  // reading routes of a topology ask for View.
  g.del("/cleanup-files/{id}", [this](Request& r) { return CleanupFiles(r); },
        policy::topology(TopologyRight::OperateServices, policy::path("id")));
  g.get("/download-rpo/{id}/{environment}", [this](Request& r) { return DownloadRPO(r); },
        policy::topology(TopologyRight::View, policy::path("id")));

  // A shared folder belongs to its topology: seeing the topology is the right to use it.
  const auto view = policy::topology(TopologyRight::View, policy::path("id"));
  g.get("/shared-folder-files/{id}/{folder_id}", [this](Request& r) { return SharedFolderList(r); }, view);
  g.post("/shared-folder-files/{id}/{folder_id}", [this](Request& r) { return SharedFolderUpload(r); }, view);
  g.handle("DELETE", "/shared-folder-files/{id}/{folder_id}", [this](Request& r) { return SharedFolderDelete(r); },
           view);
  g.handle("PATCH", "/shared-folder-files/{id}/{folder_id}", [this](Request& r) { return SharedFolderRename(r); },
           view);
  g.get("/shared-folder-download/{id}/{folder_id}", [this](Request& r) { return SharedFolderDownload(r); }, view);
  g.post("/shared-folder-download-zip/{id}/{folder_id}", [this](Request& r) { return SharedFolderDownloadZip(r); },
         view);
  g.handle("PUT", "/shared-folder-dir/{id}/{folder_id}", [this](Request& r) { return SharedFolderMakeDir(r); }, view);
}

Response LogFilesHandler::SharedFolderList(Request& req) {
  auto f = folderOf(*Topologies, req);
  if (f.error) return *f.error;
  auto sub = files::resolveSharedPath(req.query("subpath"));
  if (!sub) return jsonError("invalid subpath", 400);
  auto entries = f.dir->list(*sub);
  if (!entries) {
    // EXDEV gets the same 400 as a subpath that resolveSharedPath refuses, so the client sees one
    // answer for a bad path. Other errors keep their system text and become a 500.
    if (entries.error().code == EXDEV) return jsonError("invalid subpath", 400);
    return jsonError("failed to read folder: " + entries.message(), 500);
  }
  // Starting from an explicit array makes an empty folder answer [] and not null.
  ordered_json out = ordered_json::array();
  for (const auto& e : *entries)
    out.push_back({{"name", e.name}, {"size", e.size}, {"modTime", localRfc3339(e.modTime)}, {"isDir", e.isDir}});
  return jsonOK(out);
}

Response LogFilesHandler::SharedFolderUpload(Request& req) {
  auto f = folderOf(*Topologies, req);
  if (f.error) return *f.error;
  std::string subpath = req.query("subpath");
  auto sub = files::resolveSharedPath(subpath);
  if (!sub) return jsonError("invalid subpath", 400);
  // The form is parsed only after the folder and the subpath have been accepted, so a request with
  // a wrong target is refused before that work.
  auto form = req.multipart(kFormMemory);
  if (!form) return jsonError("failed to parse multipart form: " + form.message(), 400);
  const http::UploadedFile* file = form->file("file");
  if (!file) return jsonError("file field missing: http: no such file", 400);
  // The file name comes from the client and may carry folders: docs/a.txt is stored as a.txt.
  // Where the file lands is decided by subpath alone.
  std::string name = lastElement(file->filename);
  // The names . and .. would point at the target directory itself or its parent, and an empty one
  // would name nothing.
  if (name.empty() || name == "." || name == ".." || name == "/") return jsonError("invalid filename", 400);
  auto target = *sub;
  // The name is added as one more path element after the checks. With subpath a/b and file c.txt,
  // store receives a, b, c.txt.
  target.push_back(name);
  if (auto s = f.dir->store(target, file->tempPath); !s) {
    if (s.error().code == EXDEV) return jsonError("invalid subpath", 400);
    return jsonError("failed to create file: " + s.message(), 500);
  }
  logger::info("[shared-folder] uploaded",
               {{"topology", req.param("id")}, {"folder", req.param("folder_id")}, {"subpath", subpath}, {"file", name}});
  return jsonOK(ordered_json{{"message", "File uploaded successfully"}, {"filename", name}});
}

Response LogFilesHandler::SharedFolderDownload(Request& req) {
  // Checked before the folder is looked up, so a request without the parameter gets a 400 even
  // when the folder is unknown.
  std::string rel = req.query("file");
  if (rel.empty()) return jsonError("file query param required", 400);
  auto f = folderOf(*Topologies, req);
  if (f.error) return *f.error;
  auto elems = files::resolveSharedPath(rel);
  if (!elems) return jsonError("invalid file path", 400);
  auto fd = f.dir->open(*elems, O_RDONLY);
  if (!fd) {
    if (fd.error().code == EXDEV) return jsonError("invalid file path", 400);
    return jsonError("failed to read file: " + fd.message(), 404);
  }
  struct stat st {};
  // Opening a directory for reading succeeds on Linux, so this test is what refuses one. It asks
  // the open descriptor and not the path, so the file checked is the file sent even if the name is
  // replaced in between.
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode))
    return jsonError("failed to read file: read " + f.dir->full(*elems) + ": is a directory", 404);
  // Empty elements stand for the shared folder's own path. Calling back() on them would be
  // undefined, so the name is then taken from the root.
  std::string name = elems->empty() ? lastElement(f.dir->root()) : elems->back();
  Response res;
  res.set("Content-Disposition", "attachment; filename=" + quote(name));
  res.set("Content-Type", "application/octet-stream");
  res.set("Cache-Control", "no-store");
  // The shared pointer keeps the descriptor object alive until the last copy of the callback is
  // gone, and lets the callback be copied although the descriptor is moved in.
  res.stream = [fd = std::make_shared<files::Fd>(std::move(*fd))](http::StreamWriter& w) { streamFile(fd->get(), w); };
  return res;
}

Response LogFilesHandler::SharedFolderDownloadZip(Request& req) {
  auto body = decodeBody(req);
  // The tests run from left to right and each relies on the one before: contains and the index are
  // reached only once the body is known to be an object.
  if (!body || !body->is_object() || !body->contains("files") || !(*body)["files"].is_array() ||
      (*body)["files"].empty())
    return jsonError("files array required", 400);
  auto f = folderOf(*Topologies, req);
  if (f.error) return *f.error;
  std::vector<std::string> wanted;
  // An entry that is not a string becomes an empty string and keeps its place, so the logged count
  // is the number of entries asked for, which can exceed the number of files zipped.
  for (const auto& v : (*body)["files"]) wanted.push_back(v.is_string() ? v.get<std::string>() : std::string());
  logger::info("[shared-folder] downloaded zip",
               {{"topology", req.param("id")}, {"folder", req.param("folder_id")}, {"count", wanted.size()}});
  Response res;
  res.set("Content-Disposition", "attachment; filename=\"download.zip\"");
  res.set("Content-Type", "application/zip");
  res.set("Cache-Control", "no-store");
  // The folder is copied and the list moved into the callback, because f and wanted are locals of
  // this function. The writer w is captured by reference one level deeper, where it lives as long
  // as the zip.
  res.stream = [dir = *f.dir, wanted = std::move(wanted)](http::StreamWriter& w) {
    files::ZipStream zip([&w](std::string_view chunk) { return w.write(chunk); });
    for (const auto& rel : wanted) {
      auto elems = files::resolveSharedPath(rel);
      // From here on an unusable entry is left out without a message, because the answer has
      // already started. Empty elements would mean the whole folder, which is no file to add.
      if (!elems || elems->empty()) continue;
      auto fd = dir.open(*elems, O_RDONLY);
      if (!fd) continue;
      struct stat st {};
      if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      // The entry is named by its last path element, so a/x.txt appears as x.txt. A failed add
      // does not stop the others unless the client has gone; then finish is skipped too, as no one
      // would read the zip's ending.
      if (!zip.add(elems->back(), fd->get()) && zip.sinkGone()) return;
    }
    (void)zip.finish();
  };
  return res;
}

Response LogFilesHandler::SharedFolderDelete(Request& req) {
  std::string rel = req.query("file");
  if (rel.empty()) return jsonError("file query param required", 400);
  auto f = folderOf(*Topologies, req);
  if (f.error) return *f.error;
  auto elems = files::resolveSharedPath(rel);
  // Empty elements stand for the shared folder itself, and refusing them keeps a request from
  // removing its root.
  if (!elems || elems->empty()) return jsonError("invalid file path", 400);
  if (auto s = f.dir->remove(*elems); !s) {
    if (s.error().code == EXDEV) return jsonError("invalid file path", 400);
    return jsonError("failed to delete: " + s.message(), 500);
  }
  logger::info("[shared-folder] deleted",
               {{"topology", req.param("id")}, {"folder", req.param("folder_id")}, {"file", rel}});
  return jsonOK(ordered_json{{"message", "Deleted successfully"}});
}

// Renames within one directory: old_name may be a path below the shared folder, while new_name is
// only the last element.
Response LogFilesHandler::SharedFolderRename(Request& req) {
  auto body = decodeBody(req);
  if (!body || !body->is_object()) return jsonError("invalid JSON body", 400);
  // A missing field, one of another type and one of blanks all come back empty, so a single test
  // below covers them.
  auto text = [&](const char* k) {
    auto it = body->find(k);
    return it != body->end() && it->is_string() ? trim(it->get<std::string>()) : std::string();
  };
  std::string oldName = text("old_name"), newName = text("new_name");
  if (oldName.empty() || newName.empty()) return jsonError("old_name and new_name are required", 400);
  // A separator or a dot name would turn the rename into a move to another directory. The
  // backslash is refused as well, although it is an ordinary character in Linux file names.
  if (newName.find('/') != std::string::npos || newName.find('\\') != std::string::npos || newName == "." ||
      newName == "..")
    return jsonError("new_name must be a plain filename with no path separators", 400);
  auto f = folderOf(*Topologies, req);
  if (f.error) return *f.error;
  auto from = files::resolveSharedPath(oldName);
  if (!from || from->empty()) return jsonError("invalid old_name path", 400);
  // For a/b/c.txt this opens a/b, and for a plain name the list is empty, which stands for the
  // root. The subtraction is valid because an empty from was refused above. O_PATH suffices since
  // the descriptor only anchors the fstatat calls, and it needs no read permission on the
  // directory.
  auto parent = f.dir->open(std::vector<std::string>(from->begin(), from->end() - 1), O_PATH | O_DIRECTORY);
  if (!parent && parent.error().code == EXDEV) return jsonError("invalid file path", 400);
  struct stat st {};
  // Any other failure to open the parent counts as not found, and the short circuit keeps parent
  // from being used then. AT_SYMLINK_NOFOLLOW looks at the link itself, so a link with a missing
  // target can still be renamed.
  if (!parent || ::fstatat(parent->get(), from->back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return jsonError("not found: " + oldName, 404);
  // Success means the name is taken, also by a dangling link. Giving the old name again ends here
  // too, because the entry finds itself.
  if (::fstatat(parent->get(), newName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    return jsonError(newName + " already exists", 409);
  if (auto s = f.dir->rename(*from, newName); !s) {
    // The name can be created by someone else after the check above, so EEXIST from the rename
    // itself gets the same 409.
    if (s.error().code == EEXIST) return jsonError(newName + " already exists", 409);
    return jsonError("failed to rename: " + s.message(), 500);
  }
  logger::info("[shared-folder] renamed",
               {{"topology", req.param("id")}, {"folder", req.param("folder_id")}, {"old", oldName}, {"new", newName}});
  return jsonOK(ordered_json{{"message", "Renamed successfully"}, {"filename", newName}});
}

Response LogFilesHandler::SharedFolderMakeDir(Request& req) {
  auto body = decodeBody(req);
  std::string path;
  // An unreadable body, one that is no object, a missing path and a path of another type all leave
  // path empty and share the 400 below.
  if (body && body->is_object())
    if (auto it = body->find("path"); it != body->end() && it->is_string()) path = trim(it->get<std::string>());
  if (path.empty()) return jsonError("field 'path' is required", 400);
  auto f = folderOf(*Topologies, req);
  if (f.error) return *f.error;
  auto elems = files::resolveSharedPath(path);
  if (!elems) return jsonError("invalid path", 400);
  // Three outcomes are told apart: EXDEV is a bad path (400), EEXIST a conflict the user can
  // resolve (409), and anything else a server error (500).
  if (auto s = f.dir->makeDir(*elems); !s) {
    if (s.error().code == EXDEV) return jsonError("invalid path", 400);
    if (s.error().code == EEXIST) return jsonError("directory already exists", 409);
    return jsonError("failed to create directory: " + s.message(), 500);
  }
  logger::info("[shared-folder] created dir",
               {{"topology", req.param("id")}, {"folder", req.param("folder_id")}, {"path", path}});
  return jsonOK(ordered_json{{"message", "Directory created successfully"}, {"path", path}});
}


// An empty result means the caller may go on; a value is the answer to send back. The
// configuration is loaded at each call, so the check works on what the store returns at that
// moment.
std::optional<Response> LogFilesHandler::serviceAccess(Request& req, const std::string& name,
                                                      policy::ServiceRight right) const {
  auto list = Topologies->load();
  if (!list) return jsonError("config.json not found", 500);
  return checkListedService(Rights, req, **list, name, right);
}

Response LogFilesHandler::GetLog(Request& req) {
  std::string name = req.param("service_name");
  if (name.empty()) return jsonError("service_name required", 400);
  if (auto denied = serviceAccess(req, name, policy::ServiceRight::View)) return *denied;
  const bool win = Cfg->get()->IsWindows;
  auto& runner = process::systemRunner();
  auto loc = service::getExecutablePath(runner, name, win);
  if (loc.dir.empty()) return jsonError(service::execNotFoundMsg(name), 404);
  // A host means the service runs elsewhere: its log is fetched whole into memory, where a local
  // one is streamed. The search order is that of localLogOf, console.log first and then the file
  // the INI names.
  if (!loc.host.empty()) {
    // For svc@host this gives svc. Without an @ find returns npos, and substr then yields the
    // whole name.
    std::string base = name.substr(0, name.find('@'));
    // Backslashes become forward slashes, so a folder D:\srv\app gives D:/srv/app/console.log.
    auto console = service::getRemoteFileContent(runner, replaceAll(loc.dir + "/console.log", "\\", "/"), loc.host, win);
    if (console) return attachment(std::move(*console), "console_" + base + "_" + loc.host + ".log", "text/plain; charset=utf-8");
    std::string named = service::logFileFromINIRemote(runner, loc.dir, loc.host, win);
    if (!named.empty())
      if (auto data = service::getRemoteFileContent(runner, replaceAll(named, "\\", "/"), loc.host, win))
        return attachment(std::move(*data), "log_" + base + "_" + loc.host + ".log", "text/plain; charset=utf-8");
    return jsonError("log file not found", 404);
  }
  std::string path = localLogOf(loc.dir);
  if (path.empty()) return jsonError("log file not found", 404);
  // Logs grow large: sent as they are read.
  files::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // The file can vanish or be unreadable after localLogOf saw it, so a failed open gets the same
  // 404 as no log at all.
  if (fd.get() < 0) return jsonError("log file not found", 404);
  std::string fileName = path == loc.dir + "/console.log" ? "console.log" : std::filesystem::path(path).filename().string();
  Response res;
  res.set("Content-Type", "text/plain; charset=utf-8");
  res.set("Content-Disposition", "attachment; filename=" + quote(fileName));
  res.set("Cache-Control", "no-store");
  res.stream = [f = std::make_shared<files::Fd>(std::move(fd))](http::StreamWriter& w) { streamFile(f->get(), w); };
  return res;
}

// Tries to remove the log first and falls back to overwriting it, so success has two messages.
// Remote services are refused once the lookup has shown that they have a host.
Response LogFilesHandler::DeleteLog(Request& req) {
  std::string name = req.param("service_name");
  if (name.empty()) return jsonError("service_name required", 400);
  if (auto denied = serviceAccess(req, name, policy::ServiceRight::Restart)) return *denied;
  auto loc = service::getExecutablePath(process::systemRunner(), name, Cfg->get()->IsWindows);
  if (loc.dir.empty()) return jsonError(service::execNotFoundMsg(name), 404);
  if (!loc.host.empty()) return jsonError("remote log deletion not supported", 400);
  std::string path = localLogOf(loc.dir);
  if (path.empty()) return jsonError("log file not found", 404);
  std::error_code ec;
  // remove returns false without an error when the file was already gone, so both the result and
  // ec are needed to know that this call deleted it.
  if (std::filesystem::remove(path, ec) && !ec) return jsonOK(ordered_json{{"message", "log file deleted"}});
  // The application server holds it open: leave one space in its place.
  std::string last = ec ? ec.message() : "not removed";
  // Five attempts with a pause before each but the first, so a log that stays locked holds the
  // request for at least four seconds before the 500.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt) std::this_thread::sleep_for(std::chrono::seconds(1));
    files::ReplaceOptions o;
    o.mode = 0644;
    o.tag = ".tmp";
    // A success returns at once. Otherwise last keeps the newest reason, which is the one the
    // final error shows.
    if (auto s = files::replaceFile(path, " ", o); s) return jsonOK(ordered_json{{"message", "log file cleared (could not delete)"}});
    else last = s.message();
  }
  return jsonError("failed to delete or clear log: " + last, 500);
}

// Answers as a stream of server-sent events: skipped, truncated and match for the services, then
// one done. Checks that need a proper status code come before the stream is set up.
Response LogFilesHandler::SearchLogs(Request& req) {
  std::string q = trim(req.query("q"));
  if (q.empty()) return jsonError("q (keyword) is required", 400);
  // The keyword is lowered once here and handed to searchLogFile in that form, so ERROR and error
  // search for the same thing.
  std::string keyword = ini::ToLower(q);
  auto t = findTopology(*Topologies, req.param("tenantId"), "tenant not found");
  if (t.error) return *t.error;
  std::vector<std::string> services;
  for (const auto& s : t.rec->services)
    if (!s.empty()) services.push_back(s);
  if (services.empty()) return jsonError("no services configured for this topology", 404);
  Response res;
  res.set("Content-Type", "text/event-stream");
  res.set("Cache-Control", "no-cache");
  // Asks a reverse proxy that honours this header not to buffer, so matches reach the browser as
  // they are found.
  res.set("X-Accel-Buffering", "no");
  // A client that asked for the connection to be closed is not told keep-alive. The header is
  // lowered first, so Close matches as well.
  if (toLowerAscii(req.header("Connection")).find("close") == std::string::npos) res.set("Connection", "keep-alive");
  const bool win = Cfg->get()->IsWindows;
  // SearchWidth is copied through its own capture, so the callback holds no pointer to the
  // handler.
  res.stream = [services, keyword, win, width = SearchWidth](http::StreamWriter& w) {
    // One mutex guards both gone and the writer. The jobs run at the same time, and without it the
    // bytes of two events could mix.
    std::mutex mu;
    bool gone = false;
    auto alive = [&] {
      std::lock_guard lk(mu);
      return !gone;
    };
    // Writes one event as a data line followed by the blank line that ends it. The first failed
    // write sets gone for good; later calls return false without touching the writer.
    auto send = [&](const ordered_json& ev) {
      std::lock_guard lk(mu);
      if (gone) return false;
      if (!w.write("data: " + jsonio::marshal(ev) + "\n\n")) gone = true;
      return !gone;
    };
    std::vector<std::function<void()>> jobs;
    // Each job has its own copy of svc but only references to mu, gone, w and the two lambdas, so
    // runBounded must not return before every job has ended.
    for (const auto& svc : services)
      jobs.push_back([&, svc] {
        if (!alive()) return;
        // Reports why one service yields nothing; the other jobs carry on.
        auto skipped = [&](const char* why) { send(ordered_json{{"type", "skipped"}, {"service", svc}, {"reason", why}}); };
        // A name with an @ is refused before any lookup. The host test below still catches a plain
        // name that turns out to live on another host.
        if (svc.find('@') != std::string::npos) return skipped("remote service not supported");
        auto loc = service::getExecutablePath(process::systemRunner(), svc, win);
        if (loc.dir.empty() || !loc.host.empty()) return skipped("service not found or is remote");
        std::string path = localLogOf(loc.dir);
        if (path.empty()) return skipped("log file not found");
        // alive is passed along so that a long search can learn that the client has gone.
        auto found = files::searchLogFile(path, keyword, alive);
        if (!found.skipped.empty()) return skipped(found.skipped.c_str());
        // The notice goes out ahead of the service's matches, so the browser knows they are only
        // the last ones before it shows them.
        if (found.truncated &&
            !send(ordered_json{{"type", "truncated"}, {"service", svc}, {"file", path},
                               {"message", "showing last " + std::to_string(files::kMaxMatches) + " matches"}}))
          return;
        // Events of different services can arrive interleaved, which is why each carries its
        // service and file. A false from send ends the job, as the remaining matches have no
        // reader.
        for (const auto& m : found.matches)
          if (!send(ordered_json{{"type", "match"}, {"service", svc}, {"file", path}, {"line", m.line},
                                 {"contextStart", m.contextStart}, {"snippet", m.snippet}}))
            return;
      });
    service::runBounded(jobs, width);
    // Sent after runBounded, so the browser can take it as the end of all services, also when
    // every one was skipped.
    send(ordered_json{{"type", "done"}});
  };
  return res;
}

Response LogFilesHandler::ListFiles(Request& req) {
  std::string id = req.param("id");
  auto t = findTopology(*Topologies, id, "tenant " + id + " not found");
  if (t.error) return *t.error;
  ordered_json out = ordered_json::array();
  // A missing path_to_files, or one that is no array, gives an empty list here, while DownloadFile
  // answers 404 for it.
  auto list = t.rec->raw.find("path_to_files");
  if (list != t.rec->raw.end() && list->is_array())
    for (const auto& e : *list) {
      if (!e.is_object()) continue;
      std::string name = textOf(e.value("name", json()));
      if (name.empty()) continue;
      // The id keeps its JSON type, or is null when absent. The path is not included; the browser
      // sends the id back and DownloadFile looks the path up.
      out.push_back({{"id", e.value("id", json())}, {"name", name}});
    }
  return jsonOK(out);
}

Response LogFilesHandler::DownloadFile(Request& req) {
  std::string id = req.param("id"), fileId = req.param("id_file");
  auto t = findTopology(*Topologies, id, "tenant " + id + " not found");
  if (t.error) return *t.error;
  auto list = t.rec->raw.find("path_to_files");
  if (list == t.rec->raw.end() || !list->is_array() || list->empty())
    return jsonError("path_to_files not configured", 404);
  for (const auto& e : *list) {
    // Ids are compared as text. The first match decides: if it has no path the answer is a 404,
    // and later entries with the same id are not tried.
    if (!e.is_object() || textOf(e.value("id", json())) != fileId) continue;
    std::string path = textOf(e.value("path", json()));
    if (path.empty()) return jsonError("file path not configured", 404);
    std::string name = textOf(e.value("name", json()));
    path = files::cleanPath(path);
    // Without a configured name the path supplies one: /data/out/report.csv is offered as
    // report.csv.
    if (name.empty()) name = std::filesystem::path(path).filename().string();
    files::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    // The descriptor is tested before fstat uses it. A path that opens but is no regular file is
    // reported with the text of EISDIR, whatever kind it is.
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
      return jsonError("failed to read file: open " + path + ": " + std::strerror(fd.get() < 0 ? errno : EISDIR), 500);
    Response res;
    res.set("Content-Disposition", "attachment; filename=" + quote(name));
    res.set("Content-Type", "application/octet-stream");
    res.set("Cache-Control", "no-store");
    res.stream = [f = std::make_shared<files::Fd>(std::move(fd))](http::StreamWriter& w) { streamFile(f->get(), w); };
    return res;
  }
  return jsonError("file " + fileId + " not found in tenant " + id, 404);
}

Response LogFilesHandler::CleanupFiles(Request& req) {
  std::string mode = req.query("mode");
  // An unknown mode is recognised by its empty pattern list, so the accepted modes are defined in
  // cleanupPatterns and only named in the message here.
  const auto& patterns = files::cleanupPatterns(mode);
  if (patterns.empty()) return jsonError("mode must be 'all' or 'tsk'", 400);
  std::string id = req.param("id");
  auto t = findTopology(*Topologies, id, "tenant " + id + " not found");
  if (t.error) return *t.error;
  auto inis = t.rec->listText("path_to_ini");
  if (inis.empty()) return jsonError("path_to_ini not configured for this topology", 404);
  auto envs = t.rec->listText("environments");
  if (envs.empty()) return jsonError("environments not configured for this topology", 404);
  // Only the first INI and the first environment are used. With environments prod and test, the
  // rootpath is read from the prod section and nothing is cleaned for test.
  std::string iniPath = trim(inis.front()), env = trim(envs.front());
  auto doc = ini::Parse(iniPath);
  if (!doc) return jsonError("failed to read INI file: " + doc.message(), 500);
  auto root = doc->Get(env, "rootpath");
  // The value is the root of the tree that gets deleted from, so a blank one is refused and never
  // reaches cleanupTree.
  if (!root || trim(*root).empty()) return jsonError("RootPath not found in [" + env + "] section of INI file", 404);
  std::string rootPath = files::cleanPath(trim(*root));
  // Files that could not be deleted do not fail the request; they are counted in failed beside
  // deleted, under a 200.
  auto count = files::cleanupTree(rootPath, patterns);
  return jsonOK(ordered_json{{"deleted", count.deleted}, {"failed", count.failed}, {"rootpath", rootPath}});
}

Response LogFilesHandler::DownloadRPO(Request& req) {
  std::string id = req.param("id"), env = req.param("environment");
  if (id.empty() || env.empty()) return jsonError("id and environment required", 400);
  auto paths = release::apGetEnvPaths(*Topologies, id, env);
  if (!paths) return jsonError(paths.message(), 404);
  std::string source = paths->SourcePath;
  std::error_code ec;
  // Checked before the stream is set up, while a 404 can still be sent.
  if (!std::filesystem::is_directory(source, ec)) return jsonError("sourcepath folder not found: " + source, 404);
  std::string custom = trim(paths->RPOCustom);
  // A relative custom path is taken from the source folder: with source /srv/rpo, my.rpo becomes
  // /srv/rpo/my.rpo. One that starts with a slash stays as it is.
  if (!custom.empty() && custom.front() != '/') custom = (std::filesystem::path(source) / custom).string();
  Response res;
  res.set("Content-Disposition", "attachment; filename=" + quote(env + "_rpo.zip"));
  res.set("Content-Type", "application/zip");
  res.set("Cache-Control", "no-store");
  res.stream = [source, custom, id, env](http::StreamWriter& w) {
    files::ZipStream zip([&w](std::string_view chunk) { return w.write(chunk); });
    int written = 0;
    std::error_code wec;
    namespace fs = std::filesystem;
    // Both the constructor and increment report through wec and do not throw. An error ends the
    // walk, and the zip then holds what was added up to that point. Folders without permission are
    // passed over, and links to directories are not entered.
    for (fs::recursive_directory_iterator it(source, fs::directory_options::skip_permission_denied, wec), end;
         !wec && it != end; it.increment(wec)) {
      std::error_code sec;
      if (!it->is_regular_file(sec) || sec) continue;
      files::Fd fd(::open(it->path().c_str(), O_RDONLY | O_CLOEXEC));
      if (fd.get() < 0) continue;
      // Entry names are relative to the source: /srv/rpo/a/b.rpo is stored as sourcepath/a/b.rpo.
      auto s = zip.add("sourcepath/" + it->path().lexically_relative(source).string(), fd.get());
      if (zip.sinkGone()) return;
      if (s) ++written;
    }
    // The custom file is optional and is left out when it does not exist. If it lies inside the
    // source folder it is in the zip twice, under each of the two prefixes.
    if (!custom.empty() && isFile(custom)) {
      files::Fd fd(::open(custom.c_str(), O_RDONLY | O_CLOEXEC));
      if (fd.get() >= 0 && zip.add("rpocustom/" + fs::path(custom).filename().string(), fd.get())) ++written;
      if (zip.sinkGone()) return;
    }
    (void)zip.finish();
    // Logged at the end because written is known only now. A download the client broke off returns
    // earlier and leaves no such line.
    logger::info("[download-rpo] zipped", {{"topology", id}, {"environment", env}, {"sourcepath", source},
                                            {"rpocustom", custom}, {"files", written}});
  };
  return res;
}

}  // namespace bv::handlers
