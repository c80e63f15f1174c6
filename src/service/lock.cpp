#include "service/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "core/strings.hpp"

namespace bv::service {

Lock& Lock::operator=(Lock&& o) noexcept {
  if (this != &o) {
    release();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

void Lock::release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

Result<Lock> AcquireLock(const std::string& path, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // A fresh open each try: flock belongs to the open file, so two holders
    // in this process exclude each other as two processes do.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return err("lock " + quote(path) + ": open " + path + ": " + std::strerror(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Lock(fd);
    int e = errno;
    ::close(fd);
    if (e != EWOULDBLOCK && e != EINTR) return err("lock " + quote(path) + ": " + std::strerror(e));
    if (std::chrono::steady_clock::now() >= deadline)
      return err("timeout acquiring lock " + quote(path) + " after " + formatDuration(timeout));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace bv::service
