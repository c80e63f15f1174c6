#pragma once
// An environment's keys, read and written in all of a topology's INI files.
#include <chrono>
#include <string>

#include "db/actionlog.hpp"
#include "db/database.hpp"
#include "handlers/response.hpp"
#include "auth/policy.hpp"
#include "http/router.hpp"
#include "ini/inifile.hpp"

namespace bv::handlers {

struct PropertiesHandler {
  std::string ConfigPath;
  actionlog::Store Log;
  int WriteRetries = ini::kWriteRetries;
  std::chrono::milliseconds WriteDelay = ini::kWriteDelay;

  void Routes(policy::RouteGroup& g);

  Response GetINIKeys(Request& req);
  Response GetKeyDefaults(Request& req);
  Response GetSourcepath(Request& req);
  Response UpdateINIKeys(Request& req);
};

}  // namespace bv::handlers
