#pragma once
// Operation locks: long operations (promotion, patching, binary updates,
// dictionary updates) exclude each other through an exclusive advisory lock
// on a named file in the working folder.
#include <chrono>
#include <string>

#include "core/result.hpp"

namespace bv::service {

// A held lock. Releasing (explicitly or by destruction) unlocks the file;
// the lock also ends with the process.
class Lock {
 public:
  Lock() = default;
  explicit Lock(int fd) : fd_(fd) {}
  Lock(Lock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Lock& operator=(Lock&& o) noexcept;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  ~Lock() { release(); }

  void release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Takes the lock on path (created when missing), trying every 100 ms until
// timeout has passed. Errors: "lock %q: %w", "timeout acquiring lock %q after %v".
Result<Lock> AcquireLock(const std::string& path, std::chrono::milliseconds timeout);

}  // namespace bv::service
