/*
 * Finds a service's executable through the runner, then reads its INI file locally or from the
 * service's host. get keeps each result in a map under the service name, so later calls cost no
 * command.
 */
#include "inspect/service_files.hpp"

namespace bv::inspect {

std::string ServiceFiles::hostOf(const std::string& service) {
  auto at = service.find('@');
  return at == std::string::npos ? "" : service.substr(at + 1);
}

ServiceLookup ServiceFiles::lookup(const std::string& name) {
  ServiceLookup out;
  out.exec = service::getExecutablePath(runner_, name, isWindows_);
  // The located host takes precedence over the one in the name: "app@srv1" falls back to "srv1".
  const std::string& host = out.exec.host.empty() ? hostOf(name) : out.exec.host;
  if (!out.exec.dir.empty()) {
    std::string svc = name.substr(0, name.find('@'));
    auto where = service::resolveINIPath(runner_, svc, out.exec.dir, out.exec.exe, host, isWindows_);
    out.iniPath = where.path;
    if (host.empty()) {
      if (auto f = ini::Parse(where.path)) out.ini = std::make_shared<ini::File>(std::move(*f));
    } else if (auto text = service::getRemoteFileContent(runner_, where.path, host, isWindows_)) {
      if (auto f = ini::ParseBytes(*text)) out.ini = std::make_shared<ini::File>(std::move(*f));
    }
  }
  // Asked last, once the commands above have had their chance to fail.
  if (!host.empty()) out.unreachable = runner_.unreachable(host);
  return out;
}

const ServiceLookup& ServiceFiles::get(const std::string& service) {
  {
    std::lock_guard lk(mu_);
    if (auto it = done_.find(service); it != done_.end()) return *it->second;
  }
  // Looked up without the lock, so a slow host does not hold up other services.
  auto found = std::make_shared<const ServiceLookup>(lookup(service));
  std::lock_guard lk(mu_);
  return *done_.emplace(service, std::move(found)).first->second;
}

}  // namespace bv::inspect
