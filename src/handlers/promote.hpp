#pragma once
// The promotion family. Here: checking one INI file and repairing its
// character set and duplicated sections and keys.
#include <chrono>
#include <string>

#include "auth/permissions.hpp"
#include "handlers/response.hpp"
#include "auth/policy.hpp"
#include "http/router.hpp"
#include "ini/inifile.hpp"

namespace bv::handlers {

struct PromoteHandler {
  std::string ConfigPath;
  policy::Rights Rights;
  // Repairs replace the file in up to this many attempts, this far apart.
  int WriteAttempts = ini::kWriteRetries;
  std::chrono::milliseconds WriteDelay = ini::kWriteDelay;

  void Routes(policy::RouteGroup& g);

  Response ValidateINI(Request& req);
  Response FileToUTF8(Request& req);
  Response RemoveDuplicate(Request& req);
};

}  // namespace bv::handlers
