#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace bvtest {

// Marks a file append-only for its lifetime (needs root and a file system
// with inode flags): it still reads and opens for appending, but nothing can
// replace, rename or remove it, so every durable replace of it fails.
class AppendOnly {
 public:
  explicit AppendOnly(std::string path) : path_(std::move(path)) { EXPECT_TRUE(set(true)) << "append-only " << path_; }
  AppendOnly(AppendOnly&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  AppendOnly& operator=(AppendOnly&&) = delete;
  ~AppendOnly() { release(); }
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
    flags = on ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
  }
  std::string path_;
};

}  // namespace bvtest
