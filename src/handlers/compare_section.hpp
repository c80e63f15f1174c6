#pragma once
// One environment section compared, changed and searched across a
// topology's INI files (or the files a request names).
#include <memory>
#include <chrono>
#include <string>
#include <vector>

#include "auth/permissions.hpp"
#include "db/actionlog.hpp"
#include "handlers/response.hpp"
#include "auth/policy.hpp"
#include "http/router.hpp"
#include "ini/inifile.hpp"
#include "ini/file_locks.hpp"
#include "topology/config_store.hpp"

namespace bv::handlers {

struct CompareSectionHandler {
  std::shared_ptr<topology::ConfigStore> Topologies;
  std::shared_ptr<ini::FileLocks> IniLocks = std::make_shared<ini::FileLocks>();  // shared by every INI writer
  policy::Rights Rights;
  actionlog::Store Log;
  int WriteRetries = ini::kWriteRetries;
  std::chrono::milliseconds WriteDelay = ini::kWriteDelay;

  void Routes(policy::RouteGroup& g);

  Response CompareSection(Request& req);
  Response CompareSectionSummary(Request& req);
  Response GetINIPath(Request& req);
  Response UpdateSection(Request& req);
  Response RemoveSection(Request& req);
  Response RemoveKey(Request& req);
  Response SearchINI(Request& req);
};

// The key-by-key comparison of one section over files, in list order.
json csSectionCompare(const std::vector<std::string>& files, const std::string& section);

}  // namespace bv::handlers
