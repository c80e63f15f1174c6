/*
 * Wraps the POSIX file calls so that failures come back as an error with the operation, path and
 * errno, or as a plain false for the two probes. The read and write loops retry after a signal and
 * carry on after partial transfers.
 */
#include "ini/fsio.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace bv::ini::fsio {

bv::Error SysError(std::string_view op, const std::string& path, int errnum) {
  std::string msg;
  msg.reserve(op.size() + path.size() + 40);
  msg.append(op).append(" ").append(path).append(": ").append(std::strerror(errnum));
  return bv::err(std::move(msg), errnum);
}

bv::Result<std::string> ReadAll(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SysError("open", path, errno);
  std::string out;
  struct stat st;
  // The size only saves reallocations; reading goes on until read returns 0, so a file that grows
  // or reports no size is still read to its end.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.reserve(size_t(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may change errno.
      int e = errno;
      ::close(fd);
      return SysError("read", path, e);
    }
    if (n == 0) break;
    out.append(buf, size_t(n));
  }
  ::close(fd);
  return out;
}

// Truncation happens at open, so the old content is gone before the first byte is written and a
// reader can see a partial file.
bv::Status WriteWhole(const std::string& path, std::string_view bytes, unsigned mode, bool sync, bool keepOnFailure) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return SysError("open", path, errno);
  auto fail = [&](std::string_view op, int e) {
    ::close(fd);
    if (!keepOnFailure) ::unlink(path.c_str());
    return SysError(op, path, e);
  };
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    p += n;
    left -= size_t(n);
  }
  if (sync && ::fsync(fd) != 0) return fail("sync", errno);
  // Some file systems report a delayed write error only at close, so its result counts as well. It
  // is not called again, since the descriptor may already be reused by another thread.
  if (::close(fd) != 0) {
    int e = errno;
    if (!keepOnFailure) ::unlink(path.c_str());
    return SysError("close", path, e);
  }
  return {};
}

// "a.ini" gives ".", "/a.ini" gives "/" and "/x/a.ini" gives "/x".
std::string ParentDir(const std::string& path) {
  auto pos = path.find_last_of('/');
  if (pos == std::string::npos) return ".";
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

// A new or renamed entry is recorded in the folder, so syncing the file alone may not preserve its
// name after a crash.
void SyncParentDir(const std::string& path) {
  int fd = ::open(ParentDir(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// The first error is kept, and a later failure of close does not replace it. A failed copy leaves
// the partial target in place, and nothing is synced.
bv::Status CopyFile(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return SysError("open", from, errno);
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return SysError("open", to, e);
  }
  char buf[65536];
  bv::Status s;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      s = SysError("read", from, errno);
      break;
    }
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out, buf + off, size_t(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        s = SysError("write", to, errno);
        break;
      }
      off += w;
    }
    // The break in the write loop leaves only that loop; this one ends the copy.
    if (!s) break;
  }
  ::close(in);
  if (::close(out) != 0 && s) s = SysError("close", to, errno);
  return s;
}

bv::Result<std::vector<std::string>> SortedNames(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return SysError("open", dir, errno);
  std::vector<std::string> names;
  while (auto* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

bool Opens(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// stat follows links, so a link whose target is gone counts as missing, as does a path that cannot
// be reached for lack of permission.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace bv::ini::fsio
