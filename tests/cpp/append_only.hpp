#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace bvtest {

// Sets an inode flag on a file or folder for its lifetime (needs root and a
// file system with inode flags; root is not exempt from them).
template <int Flag>
class InodeFlag {
 public:
  explicit InodeFlag(std::string path) : path_(std::move(path)) { EXPECT_TRUE(set(true)) << "inode flag " << path_; }
  InodeFlag(InodeFlag&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  InodeFlag& operator=(InodeFlag&&) = delete;
  ~InodeFlag() { release(); }
  void release() {
    if (!path_.empty()) set(false);
    path_.clear();
  }

 private:
  bool set(bool on) {
    int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | Flag) : (flags & ~Flag);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
  }
  std::string path_;
};

// A file that still reads and opens for appending, but that nothing can
// replace, rename or remove, so every durable replace of it fails.
using AppendOnly = InodeFlag<FS_APPEND_FL>;
// A folder in which nothing can be created, renamed or removed.
using Immutable = InodeFlag<FS_IMMUTABLE_FL>;

}  // namespace bvtest
