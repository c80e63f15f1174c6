#pragma once
// Start-up and stop reported to the service manager: systemd's Type=notify
// reads "READY=1" and "STOPPING=1" from the datagram socket it names in
// NOTIFY_SOCKET. Plain sockets, so the server needs no libsystemd.
#include <string>
#include <string_view>

namespace bv::runtime {

class ServiceNotifier {
 public:
  // Takes NOTIFY_SOCKET out of the environment, so that the programs the
  // server starts (init scripts and the daemons they leave running) cannot
  // report for it. Changes the environment: call before any thread starts.
  static ServiceNotifier fromEnvironment();

  ServiceNotifier() = default;
  // A socket path, or "@name" for a name in the abstract namespace.
  explicit ServiceNotifier(std::string address) : address_(std::move(address)) {}

  bool enabled() const { return !address_.empty(); }
  // Sends one datagram such as "READY=1"; false without a socket or when
  // the send fails (the server runs on either way).
  bool notify(std::string_view state) const;

 private:
  std::string address_;
};

}  // namespace bv::runtime
