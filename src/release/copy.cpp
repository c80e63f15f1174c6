/*
 * Copies single regular files through descriptors, asking the kernel to do the work first and
 * falling back to a read/write loop. copyImpl writes straight into the destination, so a failure
 * midway leaves a partial file there. copyPreserve fills a temporary sibling and renames it at the
 * end, so an existing destination stays whole until that last step. Both share kernelCopy and
 * plainLoop, which advance the same file positions and can therefore follow one another on one
 * pair of descriptors.
 */
#include "release/copy.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

namespace bv::release {

namespace {

// Closes its descriptor when the scope ends. Code that closes by hand must set fd to -1, or the
// destructor would close the same number again, perhaps after another thread has been given it.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

Error sysErr(const char* op, const std::string& path, int e) {
  return err(std::string(op) + " " + path + ": " + std::strerror(e), e);
}

// Copies from the current position of both descriptors to the end of the input, so it can start a
// copy or finish one. A write may take fewer bytes than asked; the inner loop then goes on from p
// with what is left.
Status plainLoop(int in, int out, const std::string& from, const std::string& to) {
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sysErr("read", from, errno);
    if (n == 0) return {};
    const char* p = buf.data();
    while (n > 0) {
      ssize_t w = ::write(out, p, size_t(n));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return sysErr("write", to, errno);
      p += w;
      n -= w;
    }
  }
}

// Kernel-side copy; false (with nothing written) when the kernel cannot do it here.
bool kernelCopy(int in, int out, off_t size, Status& st, const std::string& from, const std::string& to) {
  // A clone covers the whole file in one call, so success needs no loop over the size.
  if (::ioctl(out, FICLONE, in) == 0) return true;
  off_t done = 0;
  while (done < size) {
    // Null offsets make the call use and move the descriptors' own positions, which is what lets
    // plainLoop carry on at the right byte.
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(size - done), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      // Only a refusal before the first byte asks the caller to fall back. The same errno after
      // some progress becomes an error in st.
      if (done == 0 && (e == EXDEV || e == ENOSYS || e == EINVAL || e == EOPNOTSUPP || e == EBADF)) return false;
      st = sysErr("copy", to, e);
      return true;
    }
    if (n == 0) break;  // source shrank under us; copy what there is
    done += n;
  }
  // A source that grew while copying: the rest the plain way.
  if (done >= size) {
    // A reported size of 0, as many /proc files give, skips the loop above and has its content
    // copied here too.
    st = plainLoop(in, out, from, to);
  }
  return true;
}

Status copyImpl(const std::string& from, const std::string& to, bool allowKernel) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return sysErr("open", from, errno);
  struct stat st;
  if (::fstat(in.fd, &st) != 0) return sysErr("stat", from, errno);
  if (!S_ISREG(st.st_mode)) return err("copy " + from + ": not a regular file");
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (out.fd < 0) return sysErr("create", to, errno);
  Status s;
  // A true from kernelCopy means it dealt with the copy, not that it succeeded; s holds the
  // outcome.
  if (!allowKernel || !kernelCopy(in.fd, out.fd, st.st_size, s, from, to)) s = plainLoop(in.fd, out.fd, from, to);
  if (!s) return s;
  // Some file systems report a delayed write error only on close, so the result counts as part of
  // the copy.
  if (::close(out.fd) != 0) {
    out.fd = -1;
    return sysErr("close", to, errno);
  }
  out.fd = -1;
  return {};
}

}  // namespace

Status copyFileFast(const std::string& from, const std::string& to) { return copyImpl(from, to, true); }
Status copyFilePlain(const std::string& from, const std::string& to) { return copyImpl(from, to, false); }

// ---- copies that replace files in use ------------------------------------------

namespace {

// The temporary name stays in the destination's folder because rename cannot cross file systems.
// "/a/b.so" gives "/a/.b.so.bv-" plus 16 hex digits, and a bare "b.so" starts with "./".
std::string siblingTempName(const std::string& to) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  auto slash = to.rfind('/');
  std::string dir = slash == std::string::npos ? "." : to.substr(0, slash);
  std::string base = slash == std::string::npos ? to : to.substr(slash + 1);
  char tail[20];
  std::snprintf(tail, sizeof tail, "%016llx", static_cast<unsigned long long>(rng()));
  return dir + "/." + base + ".bv-" + tail;
}

}  // namespace

Status copyPreserve(const std::string& from, const std::string& to) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return sysErr("open", from, errno);
  struct stat st;
  if (::fstat(in.fd, &st) != 0) return sysErr("stat", from, errno);
  if (!S_ISREG(st.st_mode)) return err("copy " + from + ": not a regular file");
  auto parent = std::filesystem::path(to).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return err("mkdir " + parent.string() + ": " + ec.message(), ec.value());
  }
  struct stat old;
  // A symbolic link at the destination does not count as an old file: its owner is not taken over,
  // and rename replaces the link itself.
  bool hadOld = ::lstat(to.c_str(), &old) == 0 && S_ISREG(old.st_mode);

  std::string tmp;
  Fd out(-1);
  // O_EXCL makes a name collision fail with EEXIST, which draws a new name, up to 16 times; other
  // errors end the copy at once.
  for (int attempt = 0; attempt < 16 && out.fd < 0; ++attempt) {
    tmp = siblingTempName(to);
    out.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out.fd < 0 && errno != EEXIST) return sysErr("create", tmp, errno);
  }
  if (out.fd < 0) return sysErr("create", tmp, EEXIST);
  auto fail = [&](Status s) {
    ::unlink(tmp.c_str());
    return s;
  };
  Status s;
  if (!kernelCopy(in.fd, out.fd, st.st_size, s, from, tmp)) s = plainLoop(in.fd, out.fd, from, tmp);
  if (!s) return fail(s);
  // chown clears set-id bits, so the mode goes on after it.
  if (hadOld) (void)!::fchown(out.fd, old.st_uid, old.st_gid);
  // fchmod ignores the umask, so the source's bits arrive exactly.
  if (::fchmod(out.fd, st.st_mode & 07777) != 0) return fail(sysErr("chmod", tmp, errno));
  int closed = ::close(out.fd);
  out.fd = -1;
  if (closed != 0) return fail(sysErr("close", tmp, errno));
  if (::rename(tmp.c_str(), to.c_str()) != 0) return fail(sysErr("rename", to, errno));
  return {};
}

}  // namespace bv::release
