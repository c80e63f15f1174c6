/*
 * Assembles the server: it fills in the shared objects that App does not have yet, builds the
 * handlers around them, registers their routes, and mounts the real-time channel and the static
 * files. Most handlers share one token-protected group; sign-in gets a public group, and the
 * update uploads get protected groups with body limits of their own. The order matters, because
 * handlers copy pointers out of App and an object created too late would reach them as null. App
 * must outlive the router, since callbacks refer to it and to the handlers it owns.
 */
#include "handlers/routes.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <filesystem>

#include "auth/tokens.hpp"
#include "core/workers.hpp"
#include "monitor/monitor.hpp"
#include "service/hostinfo.hpp"
#include "core/logger.hpp"
#include "db/identity.hpp"
#include "handlers/actions.hpp"
#include "handlers/auth.hpp"
#include "handlers/environments.hpp"
#include "handlers/identity.hpp"
#include "handlers/infos.hpp"
#include "handlers/manage_config.hpp"
#include "handlers/clients.hpp"
#include "handlers/forum.hpp"
#include "handlers/compare_section.hpp"
#include "handlers/apply_patch.hpp"
#include "handlers/audit.hpp"
#include "handlers/promote.hpp"
#include "handlers/rollback.hpp"
#include "handlers/scheduler.hpp"
#include "handlers/update.hpp"
#include "handlers/binary_update.hpp"
#include "handlers/update_dictionary.hpp"
#include "handlers/update_webagent.hpp"
#include "handlers/log_files.hpp"
#include "handlers/support.hpp"
#include "handlers/upload_includes.hpp"
#include "handlers/git_compile.hpp"
#include "handlers/compile_source.hpp"
#include "handlers/generate_patch.hpp"
#include "handlers/compiler.hpp"
#include "handlers/rpo_hash.hpp"
#include "handlers/versioning.hpp"
#include "handlers/properties.hpp"
#include "handlers/service_ini.hpp"
#include "handlers/version.hpp"
#include "http/middleware.hpp"
#include "http/static_files.hpp"
#include "realtime/hub.hpp"

namespace bv::handlers {

namespace {
std::string randomKey() {
  unsigned char b[32];
  RAND_bytes(b, sizeof b);
  // The length is passed explicitly because the key is raw bytes and may contain zeros, where a
  // plain C string would end.
  return std::string(reinterpret_cast<char*>(b), sizeof b);
}

// Tests build routers without keys of their own: random ones then.
void ensureKeys(App& app) {
  // Keys that the caller supplied are left alone. Generated ones exist only in this App, so tokens
  // issued under them do not verify after a restart.
  if (!app.keys) app.keys = std::make_shared<auth::Keys>(randomKey(), randomKey());
}
}  // namespace

std::shared_ptr<realtime::Hub> makeRealtime(App& app) {
  // This function may run before buildRouter, so it makes sure of the keys itself. Whichever runs
  // first creates them and the other finds them set, so HTTP requests and real-time connections
  // are checked against the same pair.
  ensureKeys(app);
  realtime::HubOptions o;
  // Remote mode: the accounts live on the main instance, which checks them.
  db::DB local = app.remote ? nullptr : app.mainDB;
  // The callback holds its own copies of the database handle and the key pointer, so it does not
  // depend on a reference to app. An error returned here refuses the connection; a Viewer accepts
  // it.
  o.authenticate = [local, keys = app.keys](const nlohmann::json& payload) -> Result<realtime::Viewer> {
    auto t = payload.is_object() ? payload.find("token") : payload.end();
    // The order of these tests matters: the object test comes first, and the string is read only
    // once the token is known to exist and to be a string. A missing, non-string or empty token
    // gives the same answer.
    if (!payload.is_object() || t == payload.end() || !t->is_string() || t->get_ref<const std::string&>().empty())
      return err("Token is missing!");
    auto user = keys->verifyAccess(t->get_ref<const std::string&>());
    // The two cases are told apart by the word "expired" in the message from verifyAccess, so
    // rewording that message would turn expired tokens into "Invalid token!".
    if (!user) return err(user.message().find("expired") != std::string::npos ? "Token has expired!" : "Invalid token!");
    // Both fields start as the user from the token. The name is replaced below only if a display
    // name is found, so in remote mode, where local is null, it stays the user.
    realtime::Viewer v{*user, *user};
    if (local) {
      auto exists = db::userExists(*local, *user);
      // A failed lookup refuses the connection, since the account could not be confirmed. The
      // display name below is treated more mildly: an error, a missing value, a non-string or an
      // empty text just leaves the user as the name.
      if (!exists) return err(exists.message());
      if (!*exists) return err("Invalid token!");
      auto name = db::userDisplayName(*local, *user);
      if (name && *name) {
        if (auto* text = std::get_if<std::string>(&**name); text && !text->empty()) v.name = *text;
      }
    }
    return v;
  };
  return realtime::Hub::create(app.mainDB, std::move(o));
}

void buildRouter(http::Router& r, App& app, const RouterOptions& opts) {
  if (opts.profiling) {
    logger::warn("[profile] profiling enabled — logging slow requests + DB pool stats");
    auto db = app.mainDB;
    // The lambda asks for the pool figures whenever the layer calls it, not once at setup, and its
    // copy of the handle keeps working independently of this function's locals.
    r.use(http::slowRequestLayer(opts.slowThreshold, [db] {
      auto s = db->stats();
      return http::PoolFigures{s.inUse, s.waitCount, s.waitMs};
    }));
  }
  r.use(http::corsLayer());

  // From here to the server info cache, objects are created only where the caller left them unset,
  // so main or a test can supply its own. Keep this block ahead of the handlers, which copy these
  // pointers when they are built.
  if (!app.topologies) app.topologies = std::make_shared<topology::ConfigStore>(app.configPath);
  if (!app.iniLocks) app.iniLocks = std::make_shared<ini::FileLocks>();

  // Remote-database mode is fixed at start.
  if (!app.remote) app.remote = db::Remote::fromSetting(app.settings->get()->DBRemoteURL);
  // Must come before the first TokenRequired below, which takes the key pointer by value.
  ensureKeys(app);
  if (!app.monitorState) app.monitorState = std::make_shared<monitor::State>();
  if (!app.pool) app.pool = std::make_shared<workers::Pool>(kPoolThreads, kPoolQueue);
  if (!app.serverInfo) app.serverInfo = std::make_shared<service::ServerInfoCache>();

  // Locally a token of a deleted account is refused. In remote mode the
  // accounts live on the main instance: it checks them on the forwarded
  // routes and on every permission question.
  auth::UserCheck userCheck;
  // In remote mode userCheck stays empty and app.users is left as the caller set it, possibly
  // null; the handlers that receive app.users get that same pointer.
  if (!app.remote) {
    if (!app.users) {
      auto loaded = db::UserDirectory::load(*app.mainDB);
      // A failed load is logged and the router is still built, with a new, unfilled directory in
      // place of the loaded one.
      if (!loaded) logger::error("reading the accounts failed", {{"err", loaded.message()}});
      app.users = loaded ? *loaded : std::make_shared<db::UserDirectory>();
    }
    // The check shares ownership of the directory that the auth, user and database handlers also
    // receive, so a change made through them is seen here without rebuilding the router.
    userCheck = [users = app.users](const std::string& u) { return users->contains(u); };
  }

  auto pubGroup = r.group();
  // 64 << 10 is 65536 bytes. The limit belongs to this group alone, which holds just the routes
  // that work without a token.
  pubGroup.setBodyLimit(64 << 10);  // sign-in and refresh bodies are a few hundred bytes
  policy::RouteGroup pub(pubGroup, app.rights());
  // The values are matched by position, here and in the other handlers built with braces, so
  // reordering the members of such a type means changing these lists too.
  auto authH = std::make_shared<AuthHandler>(AuthHandler{app.mainDB, app.settings, app.remote, app.users, app.keys});
  authH->PublicRoutes(pub);
  // Routes registered through prot require a valid access token. The same AuthHandler serves both
  // groups: its public routes were added above, the others go in here.
  policy::RouteGroup prot(r.group({auth::TokenRequired(app.keys, userCheck)}), app.rights());
  authH->Routes(prot);
  // Route callbacks can hold a bare this pointer to their handler, as those of RollbackHandler do,
  // so App has to keep the handler alive after this function returns. The same holds for the other
  // handlers pushed below.
  app.owned.push_back(authH);

  auto users = std::make_shared<UsersHandler>(UsersHandler{app.mainDB, app.remote, app.users});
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
  auto manage = std::make_shared<ManageDatabaseHandler>(ManageDatabaseHandler{app.mainDB, app.access(), app.users, opts.console});
  manage->Routes(prot);
  app.owned.push_back(manage);

  auto tenants = std::make_shared<TenantsHandler>(TenantsHandler{app.topologies});
  tenants->Routes(prot);
  app.owned.push_back(tenants);

  auto configs = std::make_shared<ManageConfigHandler>();
  configs->Topologies = app.topologies;
  // GitCompileHandler is given the same data directory further down; change both together.
  configs->DataDir = app.baseDir + "/data";
  // The log store is fetched once, here, while the user is read from each request. The result is
  // dropped on purpose, so a failed log entry does not fail the configuration change.
  configs->SaveLog = [store = app.actionLog()](http::Request& req, const nlohmann::json& fields) {
    (void)actionlog::SaveLog(store, auth::CurrentUser(req), fields);
  };
  configs->Routes(prot);
  app.owned.push_back(configs);

  auto addEnv = std::make_shared<EnvironmentCrudHandler>();
  addEnv->Topologies = app.topologies;
  // The INI writers below must share this one lock object. A handler with locks of its own would
  // not exclude the others, and two requests could rewrite the same file at once.
  addEnv->IniLocks = app.iniLocks;
  addEnv->Access = app.access();
  addEnv->Log = app.actionLog();
  addEnv->Routes(prot);
  app.owned.push_back(addEnv);
  auto removeEnv = std::make_shared<EnvironmentRemoveHandler>();
  removeEnv->Topologies = app.topologies;
  removeEnv->IniLocks = app.iniLocks;
  removeEnv->Access = app.access();
  removeEnv->Rights = app.rights();
  removeEnv->Log = app.actionLog();
  removeEnv->Routes(prot);
  app.owned.push_back(removeEnv);
  auto envStatus = std::make_shared<EnvironmentStatusHandler>();
  envStatus->Topologies = app.topologies;
  envStatus->IniLocks = app.iniLocks;
  envStatus->Access = app.access();
  envStatus->Log = app.actionLog();
  envStatus->Routes(prot);
  app.owned.push_back(envStatus);
  auto compare = std::make_shared<CompareSectionHandler>();
  compare->Topologies = app.topologies;
  compare->IniLocks = app.iniLocks;
  compare->Rights = app.rights();
  compare->Log = app.actionLog();
  compare->Routes(prot);
  app.owned.push_back(compare);
  auto props = std::make_shared<PropertiesHandler>();
  props->Topologies = app.topologies;
  props->IniLocks = app.iniLocks;
  props->Log = app.actionLog();
  props->Routes(prot);
  app.owned.push_back(props);
  // app is captured by reference and app.realtime is looked up at each message, because the
  // channel may be created only near the end of this function. Copying the pointer here could
  // store null for good. Messages sent while there is no channel are dropped.
  auto send = [&app](nlohmann::json m) {
    if (app.realtime) app.realtime->SendMessage(std::move(m));
  };
  auto promote = std::make_shared<PromoteHandler>();
  promote->Topologies = app.topologies;
  promote->IniLocks = app.iniLocks;
  promote->Rights = app.rights();
  promote->Log = app.actionLog();
  // Handlers with a LockDir get the same base directory, so that their locks meet in one place. A
  // different directory for one of them would let its jobs overlap with the others.
  promote->LockDir = app.baseDir;
  promote->Send = send;
  promote->Routes(prot);
  app.owned.push_back(promote);
  auto applyPatch = std::make_shared<ApplyPatchHandler>();
  applyPatch->Topologies = app.topologies;
  applyPatch->IniLocks = app.iniLocks;
  applyPatch->Settings = app.settings;
  applyPatch->Rights = app.rights();
  applyPatch->Log = app.actionLog();
  applyPatch->LockDir = app.baseDir;
  applyPatch->Send = send;
  applyPatch->Routes(prot);
  app.owned.push_back(applyPatch);
  auto rollback = std::make_shared<RollbackHandler>();
  rollback->Topologies = app.topologies;
  // Replaces the private FileLocks that RollbackHandler creates by default; with that one it would
  // exclude only its own requests.
  rollback->IniLocks = app.iniLocks;
  rollback->Rights = app.rights();
  rollback->Log = app.actionLog();
  rollback->Routes(prot);
  app.owned.push_back(rollback);
  auto audit = std::make_shared<AuditHandler>();
  audit->Topologies = app.topologies;
  audit->Settings = app.settings;
  audit->Rights = app.rights();
  // Without a main database no cache is built, and the handler gets whatever the caller put in
  // app.auditCache, possibly null. The generator is made from audit->Options as they are now, so
  // changes to the options belong above this point.
  if (!app.auditCache && app.mainDB)
    app.auditCache = std::make_shared<AuditCache>(
        app.mainDB, app.topologies, AuditHandler::generator(app.topologies, app.settings, audit->Options), opts.audit);
  audit->Cache = app.auditCache;
  audit->Routes(prot);
  app.owned.push_back(audit);
  auto versioning = std::make_shared<VersioningHandler>();
  versioning->Topologies = app.topologies;
  versioning->IniLocks = app.iniLocks;
  versioning->Routes(prot);
  app.owned.push_back(versioning);

  auto actions = std::make_shared<ActionsHandler>();
  actions->Topologies = app.topologies;
  actions->Settings = app.settings;
  actions->Log = app.actionLog();
  actions->Rights = app.rights();
  // Looks up the channel at each message for the same reason as send above.
  actions->Send = [&app](nlohmann::json m) {
    if (app.realtime) app.realtime->SendMessage(std::move(m));
  };
  actions->Marks = app.monitorState;
  // A bare pointer, as for the dictionary and web agent handlers below: App must keep the pool
  // alive while their jobs run. The binary update handler shares ownership instead.
  actions->Pool = app.pool.get();
  actions->Routes(prot);
  app.owned.push_back(actions);
  auto infos = std::make_shared<InfosHandler>();
  infos->Topologies = app.topologies;
  infos->Settings = app.settings;
  infos->ServerInfoSamples = app.serverInfo;
  infos->Routes(prot);
  app.owned.push_back(infos);
  auto services = std::make_shared<ServicesHandler>();
  services->Topologies = app.topologies;
  services->Routes(prot);
  app.owned.push_back(services);
  auto serviceIni = std::make_shared<ServiceIniHandler>();
  serviceIni->Topologies = app.topologies;
  serviceIni->IniLocks = app.iniLocks;
  serviceIni->Settings = app.settings;
  serviceIni->Rights = app.rights();
  serviceIni->Log = app.actionLog();
  serviceIni->Routes(prot);
  app.owned.push_back(serviceIni);

  // The task file sits beside the configuration file: a configPath of "conf/app.json" gives
  // "conf/scheduler.json". A bare "app.json" has an empty parent path and gives "scheduler.json"
  // in the working directory.
  if (!app.schedulerTasks)
    app.schedulerTasks = std::make_shared<scheduler::Store>(
        (std::filesystem::path(app.configPath).parent_path() / "scheduler.json").string());
  auto sched = std::make_shared<SchedulerHandler>();
  sched->Topologies = app.topologies;
  sched->Tasks = app.schedulerTasks;
  sched->Rights = app.rights();
  sched->Routes(prot);
  app.owned.push_back(sched);

  auto logFiles = std::make_shared<LogFilesHandler>();
  logFiles->Topologies = app.topologies;
  logFiles->Cfg = app.settings;
  logFiles->Rights = app.rights();
  logFiles->Routes(prot);
  app.owned.push_back(logFiles);

  auto includes = std::make_shared<UploadIncludesHandler>();
  includes->Topologies = app.topologies;
  includes->Log = app.actionLog();
  includes->Routes(prot);
  app.owned.push_back(includes);
  // Source compilation (uploaded or pulled from git) and patch generation.
  auto compileH = std::make_shared<CompileSourceHandler>();
  compileH->Topologies = app.topologies;
  compileH->IniLocks = app.iniLocks;
  compileH->Settings = app.settings;
  compileH->Rights = app.rights();
  compileH->Log = app.actionLog();
  compileH->LockDir = app.baseDir;
  compileH->Send = send;
  compileH->Routes(prot);
  app.owned.push_back(compileH);
  auto git = std::make_shared<GitCompileHandler>();
  // The git handler receives no topologies, locks or settings of its own here; it works through
  // the compile handler, which therefore has to be configured first.
  git->CompileH = compileH;
  git->DataDir = app.baseDir + "/data";
  git->Routes(prot);
  app.owned.push_back(git);
  auto genpatch = std::make_shared<GeneratePatchHandler>();
  genpatch->Topologies = app.topologies;
  genpatch->Settings = app.settings;
  genpatch->Rights = app.rights();
  genpatch->Log = app.actionLog();
  genpatch->LockDir = app.baseDir;
  genpatch->Routes(prot);
  app.owned.push_back(genpatch);

  // Compiler generation and repository inspection.
  auto compilerGen = std::make_shared<GenerateCompilerHandler>();
  compilerGen->Topologies = app.topologies;
  compilerGen->IniLocks = app.iniLocks;
  compilerGen->Settings = app.settings;
  compilerGen->Rights = app.rights();
  compilerGen->Log = app.actionLog();
  compilerGen->Routes(prot);
  app.owned.push_back(compilerGen);
  auto rpoHash = std::make_shared<RPOHashHandler>();
  rpoHash->Topologies = app.topologies;
  rpoHash->Settings = app.settings;
  rpoHash->Rights = app.rights();
  rpoHash->LockDir = app.baseDir;
  rpoHash->Routes(prot);
  app.owned.push_back(rpoHash);

  auto support = std::make_shared<SupportHandler>();
  support->Cfg = app.settings;
  support->Routes(prot);
  app.owned.push_back(support);

  auto update = std::make_shared<UpdateHandler>();
  update->Cfg = app.settings;
  update->Place.dir = app.updaterDir;
  update->Routes(prot);
  app.owned.push_back(update);

  {  // topology binary updates: their packages need a body limit of their own
    // This group is created from the router and not from prot, so it needs its own token check.
    // Raising the limit on prot instead would open the larger size to the ordinary routes as well.
    auto group = r.group({auth::TokenRequired(app.keys, userCheck)});
    group.setBodyLimit(UpdateTopologyHandler::kBodyLimit);
    policy::RouteGroup packages(group, app.rights());
    auto binUpdate = std::make_shared<UpdateTopologyHandler>();
    binUpdate->Topologies = app.topologies;
    binUpdate->Settings = app.settings;
    binUpdate->IniLocks = app.iniLocks;
    binUpdate->Rights = app.rights();
    binUpdate->Log = app.actionLog();
    binUpdate->LockDir = app.baseDir;
    binUpdate->Send = send;
    binUpdate->Pool = app.pool;
    binUpdate->LockTimeout = opts.updateLockWait;
    // Deletes wait for the configured time but at most ten seconds: the default 30000 ms becomes
    // 10000 ms, while a setting of 5000 ms stays 5000 ms. The template argument is spelled out
    // because the two durations differ in type.
    binUpdate->DeleteLockTimeout = std::min<std::chrono::milliseconds>(opts.updateLockWait, std::chrono::seconds(10));
    binUpdate->Routes(packages);
    app.owned.push_back(binUpdate);
  }

  // Dictionary and web agent updates: uploads of installers and dictionary
  // files run far beyond the default body limit.
  {
    auto uploads = r.group({auth::TokenRequired(app.keys, userCheck)});
    // The limit is 4ull << 30, or 4294967296 bytes, one more than 32 unsigned bits can hold, so it
    // has to stay a 64-bit value on its way through.
    uploads.setBodyLimit(kUpdateUploadLimit);
    policy::RouteGroup up(uploads, app.rights());
    auto dict = std::make_shared<UpdateDictionaryHandler>();
    dict->Topologies = app.topologies;
    dict->IniLocks = app.iniLocks;
    dict->Settings = app.settings;
    dict->Log = app.actionLog();
    dict->LockDir = app.baseDir;
    dict->Send = send;
    dict->Pool = app.pool.get();
    dict->Routes(up);
    app.owned.push_back(dict);
    auto agent = std::make_shared<UpdateWebAgentHandler>();
    agent->Topologies = app.topologies;
    agent->IniLocks = app.iniLocks;
    agent->Settings = app.settings;
    agent->Log = app.actionLog();
    agent->LockDir = app.baseDir;
    agent->Send = send;
    agent->Pool = app.pool.get();
    agent->Routes(up);
    app.owned.push_back(agent);
  }

  // This handler is a temporary that is gone after the statement and is not kept in app.owned, so
  // its routes must not hold a pointer to it.
  VersionHandler{}.Routes(prot);

  // main starts the channel before the background tasks; in-process tests get their own.
  if (!app.realtime) app.realtime = makeRealtime(app);
  auto forum = std::make_shared<ForumHandler>(ForumHandler{app.mainDB});
  forum->Routes(prot);
  app.owned.push_back(forum);
  // Takes a copy of the channel pointer, unlike the send callbacks, so it must stay below the line
  // that creates the channel.
  auto clients = std::make_shared<ClientsHandler>(ClientsHandler{app.realtime});
  clients->Routes(prot);
  app.owned.push_back(clients);
  // The mount is outside the token-protected group. Connections are checked by the authenticate
  // callback set in makeRealtime, not by TokenRequired.
  r.mountAsync("/socket.io/", app.realtime->httpHandler(), app.realtime->webSocketAcceptor());

  // Takes the requests that no route above has claimed, such as those for the application's pages.
  r.setFallback(http::staticFileServer());
}

}  // namespace bv::handlers
