#include "handlers/log_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "core/logger.hpp"
#include "core/strings.hpp"
#include "files/confined.hpp"
#include "files/shared_folders.hpp"
#include "files/zip_stream.hpp"

namespace bv::handlers {

namespace {

using policy::TopologyRight;

constexpr std::uint64_t kFormMemory = 32ull << 20;

std::string localRfc3339(std::int64_t secs) {
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&t, &tm);
  char b[40];
  std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%S%z", &tm);
  std::string s = b;  // +hhmm -> +hh:mm
  if (s.size() >= 5) s.insert(s.size() - 2, ":");
  if (s.size() >= 6 && s.compare(s.size() - 6, 6, "+00:00") == 0) s.replace(s.size() - 6, 6, "Z");
  return s;
}

std::string lastElement(const std::string& p) {
  auto i = p.find_last_of('/');
  return i == std::string::npos ? p : p.substr(i + 1);
}

// The shared folder of the request's path, or the 404 answer.
struct Folder {
  std::optional<files::ConfinedDir> dir;
  std::optional<Response> error;
};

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
    if (n <= 0 || !w.write(std::string_view(buf, std::size_t(n)))) return;
  }
}

}  // namespace

void LogFilesHandler::Routes(policy::RouteGroup& g) {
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
    if (entries.error().code == EXDEV) return jsonError("invalid subpath", 400);
    return jsonError("failed to read folder: " + entries.message(), 500);
  }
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
  auto form = req.multipart(kFormMemory);
  if (!form) return jsonError("failed to parse multipart form: " + form.message(), 400);
  const http::UploadedFile* file = form->file("file");
  if (!file) return jsonError("file field missing: http: no such file", 400);
  std::string name = lastElement(file->filename);
  if (name.empty() || name == "." || name == ".." || name == "/") return jsonError("invalid filename", 400);
  auto target = *sub;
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
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode))
    return jsonError("failed to read file: read " + f.dir->full(*elems) + ": is a directory", 404);
  std::string name = elems->empty() ? lastElement(f.dir->root()) : elems->back();
  Response res;
  res.set("Content-Disposition", "attachment; filename=" + quote(name));
  res.set("Content-Type", "application/octet-stream");
  res.set("Cache-Control", "no-store");
  res.stream = [fd = std::make_shared<files::Fd>(std::move(*fd))](http::StreamWriter& w) { streamFile(fd->get(), w); };
  return res;
}

Response LogFilesHandler::SharedFolderDownloadZip(Request& req) {
  auto body = decodeBody(req);
  if (!body || !body->is_object() || !body->contains("files") || !(*body)["files"].is_array() ||
      (*body)["files"].empty())
    return jsonError("files array required", 400);
  auto f = folderOf(*Topologies, req);
  if (f.error) return *f.error;
  std::vector<std::string> wanted;
  for (const auto& v : (*body)["files"]) wanted.push_back(v.is_string() ? v.get<std::string>() : std::string());
  logger::info("[shared-folder] downloaded zip",
               {{"topology", req.param("id")}, {"folder", req.param("folder_id")}, {"count", wanted.size()}});
  Response res;
  res.set("Content-Disposition", "attachment; filename=\"download.zip\"");
  res.set("Content-Type", "application/zip");
  res.set("Cache-Control", "no-store");
  res.stream = [dir = *f.dir, wanted = std::move(wanted)](http::StreamWriter& w) {
    files::ZipStream zip([&w](std::string_view chunk) { return w.write(chunk); });
    for (const auto& rel : wanted) {
      auto elems = files::resolveSharedPath(rel);
      if (!elems || elems->empty()) continue;
      auto fd = dir.open(*elems, O_RDONLY);
      if (!fd) continue;
      struct stat st {};
      if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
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
  if (!elems || elems->empty()) return jsonError("invalid file path", 400);
  if (auto s = f.dir->remove(*elems); !s) {
    if (s.error().code == EXDEV) return jsonError("invalid file path", 400);
    return jsonError("failed to delete: " + s.message(), 500);
  }
  logger::info("[shared-folder] deleted",
               {{"topology", req.param("id")}, {"folder", req.param("folder_id")}, {"file", rel}});
  return jsonOK(ordered_json{{"message", "Deleted successfully"}});
}

Response LogFilesHandler::SharedFolderRename(Request& req) {
  auto body = decodeBody(req);
  if (!body || !body->is_object()) return jsonError("invalid JSON body", 400);
  auto text = [&](const char* k) {
    auto it = body->find(k);
    return it != body->end() && it->is_string() ? trim(it->get<std::string>()) : std::string();
  };
  std::string oldName = text("old_name"), newName = text("new_name");
  if (oldName.empty() || newName.empty()) return jsonError("old_name and new_name are required", 400);
  if (newName.find('/') != std::string::npos || newName.find('\\') != std::string::npos || newName == "." ||
      newName == "..")
    return jsonError("new_name must be a plain filename with no path separators", 400);
  auto f = folderOf(*Topologies, req);
  if (f.error) return *f.error;
  auto from = files::resolveSharedPath(oldName);
  if (!from || from->empty()) return jsonError("invalid old_name path", 400);
  auto parent = f.dir->open(std::vector<std::string>(from->begin(), from->end() - 1), O_PATH | O_DIRECTORY);
  if (!parent && parent.error().code == EXDEV) return jsonError("invalid file path", 400);
  struct stat st {};
  if (!parent || ::fstatat(parent->get(), from->back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return jsonError("not found: " + oldName, 404);
  if (::fstatat(parent->get(), newName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    return jsonError(newName + " already exists", 409);
  if (auto s = f.dir->rename(*from, newName); !s) {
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
  if (body && body->is_object())
    if (auto it = body->find("path"); it != body->end() && it->is_string()) path = trim(it->get<std::string>());
  if (path.empty()) return jsonError("field 'path' is required", 400);
  auto f = folderOf(*Topologies, req);
  if (f.error) return *f.error;
  auto elems = files::resolveSharedPath(path);
  if (!elems) return jsonError("invalid path", 400);
  if (auto s = f.dir->makeDir(*elems); !s) {
    if (s.error().code == EXDEV) return jsonError("invalid path", 400);
    if (s.error().code == EEXIST) return jsonError("directory already exists", 409);
    return jsonError("failed to create directory: " + s.message(), 500);
  }
  logger::info("[shared-folder] created dir",
               {{"topology", req.param("id")}, {"folder", req.param("folder_id")}, {"path", path}});
  return jsonOK(ordered_json{{"message", "Directory created successfully"}, {"path", path}});
}

}  // namespace bv::handlers
