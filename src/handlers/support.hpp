#pragma once
// Looking after the installation itself: the customer identification, the
// server's and the updater's logs, the [setup] keys of brimvale.ini, and the
// sign-in logo.
#include <memory>

#include "core/settings.hpp"
#include "handlers/app.hpp"
#include "handlers/response.hpp"

namespace bv::handlers {

struct SupportHandler {
  std::shared_ptr<config::Settings> Cfg;

  void Routes(policy::RouteGroup& g);

  Response GetTenantInfo(Request& req);
  Response PutTenantInfo(Request& req);
  Response BrimvaleLog(Request& req);
  Response GetConfigIni(Request& req);
  Response PutConfigIni(Request& req);
  Response UploadLogo(Request& req);
};

}  // namespace bv::handlers
