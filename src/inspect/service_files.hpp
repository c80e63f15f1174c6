#pragma once
// Each service's executable and own INI file, looked up once per report when
// first asked. Services of different hosts may be asked from different
// threads; one service is asked from one thread at a time.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ini/inifile.hpp"
#include "inspect/host_runner.hpp"
#include "service/locate.hpp"

namespace bv::inspect {

struct ServiceLookup {
  service::ExecLocation exec;      // dir empty: not found
  std::string iniPath;             // empty when the executable was not found
  std::shared_ptr<ini::File> ini;  // null when it could not be read or parsed
  std::string unreachable;         // the host did not answer: why
};

class ServiceFiles {
 public:
  ServiceFiles(HostRunner& runner, bool isWindows) : runner_(runner), isWindows_(isWindows) {}

  const ServiceLookup& get(const std::string& service);

  static std::string hostOf(const std::string& service);

 private:
  ServiceLookup lookup(const std::string& service);

  HostRunner& runner_;
  bool isWindows_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<const ServiceLookup>> done_;
};

}  // namespace bv::inspect
