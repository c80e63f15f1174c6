#pragma once
// Environment creation and removal, availability status, comment and type.
#include <chrono>
#include <cstdint>
#include <string>

#include "auth/permissions.hpp"
#include "db/actionlog.hpp"
#include "handlers/response.hpp"
#include "http/router.hpp"
#include "ini/inifile.hpp"

namespace bv::handlers {

// INI writes retry this often; tests lower it to see a failure at once.
struct IniWriteRetry {
  int Retries = ini::kWriteRetries;
  std::chrono::milliseconds Delay = ini::kWriteDelay;
};

// POST /add-environment
struct EnvironmentCrudHandler {
  std::string ConfigPath;
  auth::Access Access;  // Access.DB receives the creator's environment_access row
  actionlog::Store Log;
  IniWriteRetry Write;
  void Routes(http::Router::Group& g);

 private:
  Response add(Request& req, std::int64_t& logId) const;
};

// POST /remove-environment
struct EnvironmentRemoveHandler {
  std::string ConfigPath;
  auth::Access Access;
  actionlog::Store Log;
  IniWriteRetry Write;
  void Routes(http::Router::Group& g);

 private:
  Response remove(Request& req, std::int64_t& logId) const;
};

// Marker files and comment of an environment's repository folder, and its
// type (app_environment / app_environment_extra) in the INI files.
struct EnvironmentStatusHandler {
  std::string ConfigPath;
  auth::Access Access;
  actionlog::Store Log;
  IniWriteRetry Write;
  void Routes(http::Router::Group& g);

 private:
  void typeRoutes(http::Router::Group& g);  // environment_type.cpp
};

}  // namespace bv::handlers
