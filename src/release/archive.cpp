/*
 * Unpacks an uploaded zip or gzip-compressed tar into one folder and returns the paths written
 * there. Extract picks the reader from the file name, passes each entry name through safeJoin,
 * makes the parent folders, then writes the contents through a pending file that is committed
 * before its path is listed. Two running totals cover the whole archive and stop it at the entry
 * or byte limit. Flatten works on the resulting path list alone and moves nothing on disk.
 */
#include "release/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "core/strings.hpp"
#include "files/confined.hpp"

namespace bv::release {

namespace fs = std::filesystem;

namespace {

bool endsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Empty and "." elements are dropped, so the destination folder itself, whose relative path is
// ".", gives an empty list.
std::vector<std::string> elementsOf(const std::string& rel) {
  std::vector<std::string> out;
  for (auto& e : split(rel, '/'))
    if (!e.empty() && e != ".") out.push_back(e);
  return out;
}

struct Reader {
  archive* a = archive_read_new();
  ~Reader() { archive_read_free(a); }
  std::string error() const {
    const char* e = archive_error_string(a);
    return e ? e : "unknown error";
  }
};

}  // namespace

bool IsArchive(const std::string& name) {
  std::string l = toLowerAscii(name);
  return endsWith(l, ".zip") || endsWith(l, ".tar.gz") || endsWith(l, ".tgz");
}

// Backslashes become slashes first, so "a\..\b" is split and refused just like "a/../b". A ".."
// element is refused even where the path would end up inside dest. An empty name passes and yields
// dest itself.
Result<std::string> safeJoin(const std::string& dest, const std::string& name) {
  std::string n = replaceAll(name, "\\", "/");
  if (!n.empty() && n.front() == '/') return err("illegal absolute path in archive: " + name);
  for (const auto& e : split(n, '/'))
    if (e == "..") return err("illegal path in archive (zip-slip): " + name);
  fs::path target = (fs::path(dest) / n).lexically_normal();
  std::string rel = target.lexically_relative(fs::path(dest).lexically_normal()).string();
  if (rel.empty() || rel == ".." || rel.rfind("../", 0) == 0) return err("illegal path in archive (zip-slip): " + name);
  std::string t = target.string();
  if (t.size() > 1 && t.back() == '/') t.pop_back();
  return t;
}

Result<std::vector<std::string>> Extract(const std::string& archivePath, const std::string& dest,
                                         ExtractLimits limits) {
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return err("cannot create dest dir " + dest + ": " + ec.message());
  const std::string lower = toLowerAscii(archivePath);
  const bool zip = endsWith(lower, ".zip");
  const bool tgz = endsWith(lower, ".tar.gz") || endsWith(lower, ".tgz");
  const std::string base = fs::path(archivePath).filename().string();
  if (!zip && !tgz) return err("unsupported archive type: " + base);

  Reader r;
  if (zip) {
    archive_read_support_format_zip_seekable(r.a);  // central-directory order
  } else {
    archive_read_support_filter_gzip(r.a);
    archive_read_support_format_tar(r.a);
  }
  if (archive_read_open_filename(r.a, archivePath.c_str(), 1 << 16) != ARCHIVE_OK)
    return err((zip ? "cannot open zip " : "cannot gunzip ") + base + ": " + r.error());

  files::ConfinedDir root(fs::path(dest).lexically_normal().string());
  const std::string destClean = root.root();
  std::vector<std::string> written;
  std::uint64_t entries = 0, bytes = 0;
  // Folders this extraction already made or found: most entries share them.
  // Each file is still opened through its folder beneath the root.
  std::set<std::string> madeDirs;
  auto makeDirs = [&](const std::vector<std::string>& elems) -> Status {
    std::string key = join(elems, "/");
    if (madeDirs.count(key)) return {};
    if (auto s = root.makeDirs(elems); !s) return s;
    madeDirs.insert(std::move(key));
    return {};
  };
  for (;;) {
    archive_entry* e = nullptr;
    int rc = archive_read_next_header(r.a, &e);
    if (rc == ARCHIVE_EOF) break;
    // A warning still leaves a usable entry; only codes below ARCHIVE_WARN, failed or fatal, end
    // the extraction.
    if (rc < ARCHIVE_WARN) return err((zip ? "zip read error: " : "tar read error: ") + r.error());
    // Folders and skipped links count too, since the total rises before the type is looked at.
    if (++entries > limits.maxEntries)
      return err("archive has more than " + std::to_string(limits.maxEntries) + " entries");
    const char* rawName = archive_entry_pathname(e);
    std::string name = rawName ? rawName : "";
    auto target = safeJoin(destClean, name);
    if (!target) return target.error();
    std::string rel = fs::path(*target).lexically_relative(destClean).string();
    auto elems = elementsOf(rel);
    const auto type = archive_entry_filetype(e);
    // A folder may be marked only by a trailing separator in its name, so the raw name is tested
    // as well as the type.
    const bool dir = type == AE_IFDIR || (!name.empty() && (name.back() == '/' || name.back() == '\\'));
    if (dir) {
      if (auto s = makeDirs(elems); !s) return s.error();
      continue;
    }
    // Links, devices and the like are not unpacked (a zip entry is a file unless it is a folder).
    if (type != AE_IFREG && !(zip && type == 0)) continue;
    // An entry that names the destination itself has no file name; without this, end() - 1 below
    // would step before the start of an empty vector.
    if (elems.empty()) continue;
    if (auto s = makeDirs(std::vector<std::string>(elems.begin(), elems.end() - 1)); !s) return s.error();
    mode_t mode = archive_entry_perm(e) & 07777;
    // With no permission bits at all, the file could not be opened by an ordinary user afterwards.
    if (mode == 0) mode = 0644;
    auto out = root.begin(elems, mode);
    if (!out) return out.error();
    const void* buf = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    la_int64_t at = 0;
    for (;;) {
      int d = archive_read_data_block(r.a, &buf, &size, &offset);
      if (d == ARCHIVE_EOF) break;
      if (d < ARCHIVE_WARN) return err("read " + name + ": " + r.error());
      bytes += size;
      // Counts data as it is expanded, across all files, and is checked before the block is
      // written.
      if (bytes > limits.maxBytes) return err("archive expands beyond " + std::to_string(limits.maxBytes) + " bytes");
      // Sparse tar members come in pieces with holes between them.
      if (offset != at && ::lseek(out->fd(), offset, SEEK_SET) < 0) return err("seek " + out->path() + ": failed");
      const char* p = static_cast<const char*>(buf);
      for (size_t done = 0; done < size;) {
        ssize_t w = ::write(out->fd(), p + done, size - done);
        if (w < 0) return err("write " + out->path() + ": " + std::strerror(errno), errno);
        done += size_t(w);
      }
      at = offset + la_int64_t(size);
    }
    // Seeking alone does not lengthen a file, so the final size is set here. A block of 512 bytes
    // at 0 followed by an empty one at 4096 leaves "at" at 4096, and the file grows to that size
    // with zeros.
    if (::ftruncate(out->fd(), at) != 0) return err("truncate " + out->path() + ": " + std::strerror(errno), errno);
    // One flush of the file system at the end: a flush per file costs more
    // than the whole extraction of an archive of many small files.
    if (auto s = out->commit(files::PendingFile::Flush::Later); !s) return s.error();
    written.push_back(rel);
  }
  // The commits above put their flushing off, so this one syncfs has to succeed before the files
  // are reported as written.
  files::Fd destFd(::open(destClean.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (destFd.get() < 0 || ::syncfs(destFd.get()) != 0)
    return err("sync " + destClean + ": " + std::strerror(errno), errno);
  return written;
}

Flattened Flatten(const std::string& dest, const std::vector<std::string>& paths) {
  if (paths.empty()) return {dest, paths};
  std::string top;
  for (const auto& p : paths) {
    auto slash = p.find('/');
    if (slash == std::string::npos || slash == 0) return {dest, paths};
    std::string first = p.substr(0, slash);
    if (top.empty()) top = first;
    if (first != top) return {dest, paths};
  }
  Flattened out{(fs::path(dest) / top).string(), {}};
  // With top "app", "app/bin/x" loses four characters, the name and its slash, and becomes
  // "bin/x".
  for (const auto& p : paths) out.paths.push_back(p.substr(top.size() + 1));
  return out;
}

}  // namespace bv::release
