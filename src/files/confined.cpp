/*
 * Reduces user paths to lists of elements and works on them through descriptors opened beneath a
 * root folder. Operations on a name open its parent folder first and then act on the last element
 * relative to that descriptor, so a folder moved or replaced meanwhile does not redirect them.
 * That element goes straight to the system call, so elements must be single names, as confine
 * yields them. New content is started by begin, written to the descriptor and put in place by
 * commit; without a commit the temporary file is removed.
 */
#include "files/confined.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

namespace bv::files {

namespace {

std::string sysText(int e) { return std::strerror(e); }

Error sysErr(const std::string& op, const std::string& path, int e) { return err(op + " " + path + ": " + sysText(e), e); }

int openBeneath(int dirfd, const std::string& rel, int flags, mode_t mode) {
  open_how how{};
  how.flags = std::uint64_t(flags | O_CLOEXEC);
  // openat2 refuses a mode that is not zero unless a file may be created.
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    long fd = ::syscall(SYS_openat2, dirfd, rel.c_str(), &how, sizeof how);
    // The kernel answers EAGAIN when a rename or mount elsewhere disturbed the resolution of a
    // ".."; asking again is the remedy.
    if (fd >= 0 || errno != EAGAIN) return int(fd);
  }
}

std::string joinRel(const std::vector<std::string>& elems, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += (i ? "/" : "") + elems[i];
  // No elements means the root itself, which has to be opened as "." because an empty path is an
  // error.
  return out.empty() ? "." : out;
}

std::string randomSuffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  // Sixteen hex digits and the terminating zero.
  char b[17];
  std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(rng()));
  return b;
}

}  // namespace

Fd& Fd::operator=(Fd&& o) noexcept {
  // Without this test, moving an object onto itself would close the descriptor it is meant to
  // keep.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

// Empty and "." elements vanish, so "/a//./b/" gives {a, b}; a leading slash has no meaning here.
// "a/../../b" is refused: the first ".." removes a, the second finds nothing left to remove.
std::optional<std::vector<std::string>> confine(std::string_view rel) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i <= rel.size()) {
    std::size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    std::string_view e = rel.substr(i, j - i);
    if (e == "..") {
      if (out.empty()) return std::nullopt;
      out.pop_back();
    } else if (!e.empty() && e != ".") {
      out.emplace_back(e);
    }
    i = j + 1;
  }
  return out;
}

// Unlike confine, this keeps a ".." that has nothing to cancel in a relative path: "../a/../../b"
// becomes "../../b". An absolute path drops it, so "/../a" is "/a", and "a/.." ends as ".".
std::string cleanPath(std::string_view path) {
  if (path.empty()) return {};
  bool abs = path.front() == '/';
  std::vector<std::string> elems;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view e = path.substr(i, j - i);
    if (e == "..") {
      if (!elems.empty() && elems.back() != "..")
        elems.pop_back();
      else if (!abs)
        elems.emplace_back("..");
    } else if (!e.empty() && e != ".") {
      elems.emplace_back(e);
    }
    i = j + 1;
  }
  std::string out = abs ? "/" : "";
  for (std::size_t k = 0; k < elems.size(); ++k) out += (k ? "/" : "") + elems[k];
  return out.empty() ? "." : out;
}

std::string ConfinedDir::full(const std::vector<std::string>& elems) const {
  std::string out = root_;
  for (const auto& e : elems) out += "/" + e;
  return out;
}

Result<Fd> ConfinedDir::open(const std::vector<std::string>& elems, int flags, mode_t mode) const {
  // O_PATH gives a mere starting point for the resolution and needs no read permission on the
  // root. The root is opened anew on each call, so its path is looked up each time.
  int rootfd = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (rootfd < 0) return sysErr("open", root_, errno);
  Fd root(rootfd);
  int fd = openBeneath(root.get(), joinRel(elems, elems.size()), flags, mode);
  if (fd < 0) return sysErr("open", full(elems), errno);
  return Fd(fd);
}

Result<Fd> ConfinedDir::parentOf(const std::vector<std::string>& elems) const {
  // With no elements the parent is the root itself, which avoids stepping back from an empty
  // range.
  std::vector<std::string> parent(elems.begin(), elems.end() - (elems.empty() ? 0 : 1));
  return open(parent, O_PATH | O_DIRECTORY);
}

Result<std::vector<Entry>> ConfinedDir::list(const std::vector<std::string>& elems) const {
  auto dir = open(elems, O_RDONLY | O_DIRECTORY);
  if (!dir) return dir.error();
  DIR* d = ::fdopendir(dir->get());
  if (!d) return sysErr("open", full(elems), errno);
  // Ownership passes to the DIR only once fdopendir has succeeded; before that the Fd still closes
  // the descriptor on an error return.
  dir->release();  // closedir closes it
  std::vector<Entry> out;
  while (dirent* de = ::readdir(d)) {
    std::string name = de->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Links are described as themselves, so a link to a folder has isDir false. An entry deleted
    // since it was read fails here and is skipped.
    if (::fstatat(::dirfd(d), de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    out.push_back({name, std::int64_t(st.st_size), std::int64_t(st.st_mtim.tv_sec), S_ISDIR(st.st_mode)});
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

PendingFile::~PendingFile() {
  // A moved-from object holds descriptor -1 and so removes nothing. The body runs before the
  // members are destroyed, so dir_ is still open for the unlink.
  if (!done_ && dir_.get() >= 0 && !tmp_.empty()) ::unlinkat(dir_.get(), tmp_.c_str(), 0);
}

Status PendingFile::commit(Flush flush) {
  struct stat old {};
  // Looks at the name without following a link: a link found here is replaced itself, and its
  // target's mode and owner are not taken over.
  if (::fstatat(dir_.get(), name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(old.st_mode)) return sysErr("open", full_, EISDIR);
    if (S_ISREG(old.st_mode)) {
      if (::fchmod(file_.get(), old.st_mode & 07777) != 0) return sysErr("chmod", full_, errno);
      // EPERM is tolerated because a process without the privilege cannot give files away; the new
      // file then keeps the owner it was created with.
      if (::fchown(file_.get(), old.st_uid, old.st_gid) != 0 && errno != EPERM) return sysErr("chown", full_, errno);
    }
  }
  // Flushed before the rename, so that after a crash the final name does not stand for contents
  // that never reached the disk.
  if (flush == Flush::Now && ::fsync(file_.get()) != 0) return sysErr("sync", full_, errno);
  if (::renameat(dir_.get(), tmp_.c_str(), dir_.get(), name_.c_str()) != 0) return sysErr("rename", full_, errno);
  // Set only after the rename; every earlier return leaves the temporary file for the destructor
  // to remove.
  done_ = true;
  return {};
}

Result<PendingFile> ConfinedDir::begin(const std::vector<std::string>& elems, mode_t mode) const {
  if (elems.empty()) return err("invalid filename", EINVAL);
  auto parent = parentOf(elems);
  if (!parent) return parent.error();
  // O_PATH descriptors cannot create: reopen the folder for that.
  Fd dir(::openat(parent->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return sysErr("open", full(std::vector<std::string>(elems.begin(), elems.end() - 1)), errno);
  // The temporary file sits in the target's own folder because a rename cannot cross file systems.
  // The additions take 23 bytes, which count towards the file system's limit on name length.
  std::string tmp = "." + elems.back() + ".part." + randomSuffix();
  // O_EXCL makes a clash with an existing name fail instead of writing into that file.
  Fd file(::openat(dir.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (file.get() < 0) return sysErr("open", full(elems), errno);
  return PendingFile(std::move(dir), std::move(tmp), elems.back(), full(elems), std::move(file));
}

Status ConfinedDir::makeDirs(const std::vector<std::string>& elems) const {
  // For {a, b, c} this makes a, then a/b, then a/b/c, since makeDir needs the parent to exist.
  for (std::size_t n = 1; n <= elems.size(); ++n) {
    std::vector<std::string> upTo(elems.begin(), elems.begin() + long(n));
    auto s = makeDir(upTo);
    if (!s && s.error().code != EEXIST) return s;
    if (!s) {  // taken: it must be a folder beneath the root
      // The name may belong to a file or to a link leading outside; opening it as a folder beneath
      // the root rejects both.
      auto d = open(upTo, O_PATH | O_DIRECTORY);
      if (!d) return d.error();
    }
  }
  return {};
}

Status ConfinedDir::store(const std::vector<std::string>& elems, const std::string& srcPath) const {
  Fd src(::open(srcPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (src.get() < 0) return sysErr("open", srcPath, errno);
  auto out = begin(elems, 0666);
  if (!out) return out.error();
  for (;;) {
    // Null offsets make the call advance both descriptors' own positions, so the loop needs no
    // counting and the plain copy below carries on where this one stopped.
    ssize_t n = ::copy_file_range(src.get(), nullptr, out->fd(), nullptr, 1 << 30, 0);
    if (n == 0) break;
    if (n > 0) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
      return sysErr("write", out->path(), errno);
    // Across file systems without in-kernel copies: plain reads and writes.
    char buf[1 << 16];
    for (;;) {
      ssize_t r = ::read(src.get(), buf, sizeof buf);
      if (r < 0) return sysErr("read", srcPath, errno);
      if (r == 0) break;
      // A write may take only part of the buffer; off moves on until all r bytes are out.
      for (ssize_t off = 0; off < r;) {
        ssize_t w = ::write(out->fd(), buf + off, std::size_t(r - off));
        if (w < 0) return sysErr("write", out->path(), errno);
        off += w;
      }
    }
    break;
  }
  return out->commit();
}

Status ConfinedDir::remove(const std::vector<std::string>& elems) const {
  if (elems.empty()) return err("remove " + root_ + ": the shared folder itself", EINVAL);
  auto dir = parentOf(elems);
  if (!dir) return dir.error();
  const char* name = elems.back().c_str();
  if (::unlinkat(dir->get(), name, 0) == 0) return {};
  int e = errno;
  // Linux reports EISDIR when a plain unlink meets a folder. The second attempt removes it only if
  // it is empty.
  if (e == EISDIR) {
    if (::unlinkat(dir->get(), name, AT_REMOVEDIR) == 0) return {};
    e = errno;
  }
  return sysErr("remove", full(elems), e);
}

Status ConfinedDir::rename(const std::vector<std::string>& from, const std::string& newName) const {
  if (from.empty()) return err("rename " + root_ + ": the shared folder itself", EINVAL);
  auto dir = parentOf(from);
  if (!dir) return dir.error();
  // Built for the error message alone; the rename itself works on the two names within the parent.
  std::vector<std::string> to(from.begin(), from.end() - 1);
  to.push_back(newName);
  // Never over an existing name, even one that appeared a moment ago.
  if (::renameat2(dir->get(), from.back().c_str(), dir->get(), newName.c_str(), RENAME_NOREPLACE) != 0)
    return err("rename " + full(from) + " " + full(to) + ": " + sysText(errno), errno);
  return {};
}

Status ConfinedDir::makeDir(const std::vector<std::string>& elems) const {
  // The root counts as a name already taken. makeDirs does not run into this, as it starts with
  // one element.
  if (elems.empty()) return sysErr("mkdir", root_, EEXIST);
  auto dir = parentOf(elems);
  // Wrapped again so the message names the mkdir, while the original errno stays as the code.
  if (!dir) return sysErr("mkdir", full(elems), dir.error().code);
  if (::mkdirat(dir->get(), elems.back().c_str(), 0755) != 0) return sysErr("mkdir", full(elems), errno);
  return {};
}

}  // namespace bv::files
