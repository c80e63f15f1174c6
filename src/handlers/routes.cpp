#include "handlers/routes.hpp"

#include "auth/tokens.hpp"
#include "core/logger.hpp"
#include "handlers/auth.hpp"
#include "handlers/clients.hpp"
#include "handlers/forum.hpp"
#include "handlers/version.hpp"
#include "http/middleware.hpp"
#include "http/static_files.hpp"
#include "realtime/hub.hpp"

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

  // main starts the channel (realtime::Init); in-process tests get their own.
  if (!app.realtime) app.realtime = realtime::Hub::create(app.mainDB);
  auto forum = std::make_shared<ForumHandler>(ForumHandler{app.mainDB});
  forum->Routes(prot);
  app.owned.push_back(forum);
  auto clients = std::make_shared<ClientsHandler>(ClientsHandler{app.realtime});
  clients->Routes(prot);
  app.owned.push_back(clients);
  r.mountAsync("/socket.io/", app.realtime->httpHandler(), app.realtime->webSocketAcceptor());

  r.setFallback(http::staticFileServer());
}

}  // namespace bv::handlers
