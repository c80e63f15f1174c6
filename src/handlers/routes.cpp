#include "handlers/routes.hpp"

#include "auth/tokens.hpp"
#include "core/logger.hpp"
#include "handlers/auth.hpp"
#include "handlers/version.hpp"
#include "http/middleware.hpp"
#include "http/static_files.hpp"

namespace bv::handlers {

void buildRouter(http::Router& r, App& app, const RouterOptions& opts) {
  if (opts.profiling) {
    logger::warn("[profile] profiling enabled — logging slow requests + DB pool stats");
    auto db = app.mainDB;
    r.use(http::slowRequestLayer(opts.slowThreshold, [db] {
      auto s = db->stats();
      return http::PoolFigures{s.inUse, s.waitCount, s.waitMs};
    }));
  }
  r.use(http::corsLayer());

  auto pub = r.group();
  auto authH = std::make_shared<AuthHandler>(AuthHandler{app.mainDB, app.settings});
  authH->PublicRoutes(pub);

  auto prot = r.group({auth::TokenRequired()});
  authH->Routes(prot);
  app.owned.push_back(authH);

  auto tenants = std::make_shared<TenantsHandler>(TenantsHandler{app.configPath});
  tenants->Routes(prot);
  app.owned.push_back(tenants);

  VersionHandler{}.Routes(prot);

  r.setFallback(http::staticFileServer());
}

}  // namespace bv::handlers
