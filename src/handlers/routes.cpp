#include "handlers/routes.hpp"

#include "auth/tokens.hpp"
#include "core/logger.hpp"
#include "handlers/auth.hpp"
#include "handlers/identity.hpp"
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

  // Remote-database mode is fixed at start.
  if (!app.remote) app.remote = db::Remote::fromSetting(app.settings->get()->DBRemoteURL);

  auto pub = r.group();
  auto authH = std::make_shared<AuthHandler>(AuthHandler{app.mainDB, app.settings, app.remote});
  authH->PublicRoutes(pub);

  // Locally a token of a deleted account is refused. In remote mode the
  // accounts live on the main instance: it checks them on the forwarded
  // routes and on every permission question.
  auth::UserCheck userCheck;
  if (!app.remote) userCheck = [db = app.mainDB](const std::string& u) { return auth::UserExists(*db, u); };
  auto prot = r.group({auth::TokenRequired(userCheck)});
  authH->Routes(prot);
  app.owned.push_back(authH);

  auto users = std::make_shared<UsersHandler>(UsersHandler{app.mainDB, app.remote});
  users->Routes(prot);
  app.owned.push_back(users);
  auto groups = std::make_shared<GroupsHandler>(GroupsHandler{app.mainDB, app.remote});
  groups->Routes(prot);
  app.owned.push_back(groups);
  auto policies = std::make_shared<PoliciesHandler>(PoliciesHandler{app.mainDB, app.remote});
  policies->Routes(prot);
  app.owned.push_back(policies);
  auto logs = std::make_shared<LogsHandler>(LogsHandler{app.mainDB, app.actionLog(), app.access()});
  logs->Routes(prot);
  app.owned.push_back(logs);
  auto manage = std::make_shared<ManageDatabaseHandler>(ManageDatabaseHandler{app.mainDB, app.access()});
  manage->Routes(prot);
  app.owned.push_back(manage);

  auto tenants = std::make_shared<TenantsHandler>(TenantsHandler{app.configPath});
  tenants->Routes(prot);
  app.owned.push_back(tenants);

  VersionHandler{}.Routes(prot);

  r.setFallback(http::staticFileServer());
}

}  // namespace bv::handlers
