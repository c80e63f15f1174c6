/*
 * Sends each state as one datagram on a socket opened for that call, and reports trouble only
 * through a false result.
 */
#include "runtime/notify.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace bv::runtime {

ServiceNotifier ServiceNotifier::fromEnvironment() {
  const char* s = std::getenv("NOTIFY_SOCKET");
  // The string is copied before unsetenv, after which s may no longer be valid.
  ServiceNotifier n(s ? s : "");
  ::unsetenv("NOTIFY_SOCKET");
  return n;
}

bool ServiceNotifier::notify(std::string_view state) const {
  if (address_.empty() || (address_[0] != '/' && address_[0] != '@')) return false;
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (address_.size() >= sizeof sa.sun_path) return false;
  std::memcpy(sa.sun_path, address_.data(), address_.size());
  // An abstract name starts with a NUL byte and is not NUL-terminated.
  if (address_[0] == '@') sa.sun_path[0] = '\0';
  // Only the name's own bytes are counted: in an abstract name, trailing zeros would be part of
  // it.
  auto len = socklen_t(offsetof(sockaddr_un, sun_path) + address_.size());
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ssize_t n = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), len);
  ::close(fd);
  return n == ssize_t(state.size());
}

}  // namespace bv::runtime
