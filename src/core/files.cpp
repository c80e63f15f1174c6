/*
 * Replaces, copies and opens files through directory descriptors, so the steps of one replacement
 * stay in the same folder even if its path is renamed meanwhile. copyFile reads its source and
 * calls replaceFile, which opens the parent folder and calls replaceAt. There a temporary file is
 * created, given its mode and owner, filled, optionally checked, and renamed over the target.
 * Failures come back as errors that name the step and path.
 */
#include "core/files.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace bv::files {

namespace {

Error sysError(std::string_view op, const std::string& path, int e) {
  return err(std::string(op) + " " + path + ": " + std::strerror(e), e);
}

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir == ".") return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Gives 16 hex digits from 8 random bytes; getrandom may return fewer than asked or be
// interrupted, hence the loop.
std::string randomSuffix() {
  unsigned char b[8];
  size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // No entropy call: the exclusive create still refuses any name that exists.
      auto v = (unsigned long long)::getpid() ^ (unsigned long long)(uintptr_t)&got;
      for (; got < sizeof b; ++got, v >>= 8) b[got] = (unsigned char)v;
      break;
    }
    got += size_t(n);
  }
  static const char hex[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    s += hex[c >> 4];
    s += hex[c & 15];
  }
  return s;
}

// write() may take only part of the bytes, so the loop goes on from where it stopped and retries
// after a signal.
Status writeAll(int fd, std::string_view bytes, const std::string& path) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("write", path, errno);
    }
    p += n;
    left -= size_t(n);
  }
  return {};
}

// "a" gives {".", "a"}, "/a" gives {"/", "a"}, and "x/y/" gives an empty name, which replaceFile
// refuses.
std::pair<std::string, std::string> split(const std::string& path) {
  auto pos = path.find_last_of('/');
  if (pos == std::string::npos) return {".", path};
  return {pos == 0 ? "/" : path.substr(0, pos), path.substr(pos + 1)};
}

}  // namespace

std::optional<Owner> ownerOf(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Owner{unsigned(st.st_mode & 07777), unsigned(st.st_uid), unsigned(st.st_gid)};
}

Status replaceAt(int dirfd, const std::string& dirPath, const std::string& name, std::string_view bytes,
                 const ReplaceOptions& o) {
  std::optional<Owner> like = o.like;
  if (!like) {
    struct stat st{};
    // Flag 0 follows a link, so a link to a regular file passes on the mode and owner of its
    // target.
    if (::fstatat(dirfd, name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode))
      like = Owner{unsigned(st.st_mode & 07777), unsigned(st.st_uid), unsigned(st.st_gid)};
  }
  std::string tmpName, tmpPath;
  int fd = -1;
  // Only a name that is already taken leads to another try, with a fresh suffix; other errors end
  // at once.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmpName = name + o.tag + "." + randomSuffix();
    tmpPath = join(dirPath, tmpName);
    if (o.report) o.report->tmpPath = tmpPath;
    // Readable by nobody else until it carries its final mode.
    fd = ::openat(dirfd, tmpName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  like ? 0600 : o.mode);
    if (fd < 0 && errno != EEXIST) return sysError("open", tmpPath, errno);
  }
  if (fd < 0) return sysError("open", tmpPath, EEXIST);
  // Callers build the Error before fail runs, so the close and unlink here cannot disturb the
  // errno it reports.
  auto fail = [&](Error e) -> Status {
    if (fd >= 0) ::close(fd);
    ::unlinkat(dirfd, tmpName.c_str(), 0);
    return e;
  };
  // fchmod sets the mode exactly, whereas a mode passed to openat is cut by the umask. EPERM from
  // fchown is let pass, leaving the file with the owner it was created with.
  if (like) {
    // Ownership first: a change of owner clears set-id bits that fchmod then restores.
    if (::fchown(fd, like->uid, like->gid) != 0 && errno != EPERM) return fail(sysError("chown", tmpPath, errno));
    if (::fchmod(fd, like->mode) != 0) return fail(sysError("chmod", tmpPath, errno));
  }
  if (auto s = writeAll(fd, bytes, tmpPath); !s) return fail(s.error());
  // Flushed before the rename, so that after a crash the target name does not stand for unwritten
  // content.
  if (o.sync && ::fsync(fd) != 0) return fail(sysError("sync", tmpPath, errno));
  int c = ::close(fd);
  // Marks the descriptor as gone, so fail does not close it twice.
  fd = -1;
  if (c != 0) return fail(sysError("close", tmpPath, errno));
  if (o.check)
    if (auto s = o.check(tmpPath); !s) return fail(s.error());
  if (::renameat(dirfd, tmpName.c_str(), dirfd, name.c_str()) != 0) {
    int e = errno;
    if (o.report) o.report->renameFailed = true;
    return fail(err("rename " + tmpPath + " " + join(dirPath, name) + ": " + std::strerror(e), e));
  }
  // The replacement has already happened, so a failed folder flush is not reported.
  if (o.sync) (void)::fsync(dirfd);
  return {};
}

Status replaceFile(const std::string& path, std::string_view bytes, const ReplaceOptions& o) {
  auto [dir, name] = split(path);
  if (name.empty()) return sysError("open", path, EISDIR);
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) {
    // Named after the temporary file, since that is what could not be made.
    if (o.report) o.report->tmpPath = path + o.tag;
    return sysError("open", path + o.tag, errno);
  }
  Status s = replaceAt(dfd, dir == "." && path.find('/') == std::string::npos ? "" : dir, name, bytes, o);
  ::close(dfd);
  return s;
}

Result<int> openSubdir(const std::string& parent, const std::string& name, unsigned mode, bool create) {
  int pfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (pfd < 0) return sysError("open", parent, errno);
  const std::string path = join(parent, name);
  // An existing entry is no error yet; the openat below decides whether it is a real folder.
  if (create && ::mkdirat(pfd, name.c_str(), mode) != 0 && errno != EEXIST) {
    int e = errno;
    ::close(pfd);
    return sysError("mkdir", path, e);
  }
  int fd = ::openat(pfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int e = errno;
  ::close(pfd);
  // O_NOFOLLOW can report a link as ELOOP; it is turned into ENOTDIR, so a link reads like any
  // other non-folder.
  if (fd < 0) return sysError("open", path, e == ELOOP ? ENOTDIR : e);
  return fd;
}

Status copyFile(const std::string& from, const std::string& to, ReplaceOptions o) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return sysError("open", from, errno);
  struct stat st{};
  if (::fstat(in, &st) != 0) {
    int e = errno;
    ::close(in);
    return sysError("stat", from, e);
  }
  std::string data;
  // The size is only a hint for the buffer; reading goes on to end of file, so a file that grew is
  // still taken whole.
  if (st.st_size > 0) data.reserve(size_t(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(in);
      return sysError("read", from, e);
    }
    if (n == 0) break;
    data.append(buf, size_t(n));
  }
  ::close(in);
  // Filling like here keeps replaceAt from taking the mode and owner of the file being
  // overwritten.
  if (!o.like) o.like = Owner{unsigned(st.st_mode & 07777), unsigned(st.st_uid), unsigned(st.st_gid)};
  return replaceFile(to, data, o);
}

}  // namespace bv::files
