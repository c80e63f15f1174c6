/*
 * Turns requests into service commands and lists, with the topology store saying which services a
 * request may concern. An action opens a row in the action log, runs inside panicGuard, sends its
 * commands through send(), and closes the row with finish(). send() also sets the marks that the
 * monitor shares with these handlers. Single actions, restart-all and exclusive mode wait for
 * their commands, while start-all and stop-all hand them to the pool and answer at once. Progress
 * messages go out along the way if a sender is set.
 */
#include "handlers/actions.hpp"

#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "auth/tokens.hpp"
#include "core/logger.hpp"
#include "core/strings.hpp"
#include "handlers/panic_guard.hpp"
#include "handlers/topology_rights.hpp"
#include "ini/fsio.hpp"
#include "ini/inifile.hpp"
#include "monitor/monitor.hpp"
#include "service/locate.hpp"
#include "service/service.hpp"

namespace bv::handlers {

namespace {

constexpr const char* kTag = "[actions]";

// Services of one request acted on side by side at most.
constexpr int kSideBySide = 8;

// Runs f(i) for every index: one after the other, or at most kSideBySide at a time, all awaited.
template <class F>
void forEach(size_t n, bool sequential, F f) {
  // The jobs hold f by reference, which works because runBounded returns after the last one has
  // ended. Callers let f(i) write to element i of a vector sized beforehand, so parallel jobs
  // share no element and need no lock. With 20 indexes and sequential false, up to 8 run at once.
  std::vector<std::function<void()>> jobs;
  jobs.reserve(n);
  for (size_t i = 0; i < n; ++i) jobs.push_back([&f, i] { f(i); });
  service::runBounded(jobs, sequential ? 1 : kSideBySide);
}

// Service names of a list; an empty name names nothing to act on.
std::vector<std::string> named(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (const auto& s : list)
    if (!s.empty()) out.push_back(s);
  return out;
}

// What a bulk action needs from a topology record, copied out so that it does not depend on the
// loaded list. Nothing checks that the exclusive names also occur in services.
struct Tenant {
  std::string name;
  std::vector<std::string> services;
  std::vector<std::string> exclusive;
};

// The callers answer 404 for any error from here, a failed load included. A topology without named
// services is an error, whereas an empty exclusive list is accepted and left to the caller to
// judge.
Result<Tenant> loadTenantWithServices(const topology::ConfigStore& topologies, const std::string& id) {
  auto list = topologies.load();
  if (!list) return err("failed to load configuration");
  const topology::Record* rec = topology::findText(**list, id);
  if (!rec) return err("no environment found for id " + id);
  Tenant t;
  t.services = named(rec->services);
  if (t.services.empty()) return err("no services found for environment id " + id);
  t.name = rec->name;
  t.exclusive = named(rec->exclusiveModeServices);
  return t;
}

// The record for a list route, or the answer when there is none.
struct Found {
  topology::Record rec;
  std::optional<Response> error;
};

// Here a failed load gives 500 and an unknown id 404, with notFound as the text put before the id.
// rec is filled only when error is empty, so callers must look at error first.
Found findTopology(const topology::ConfigStore& topologies, const std::string& id, const std::string& notFound) {
  Found f;
  auto rec = topologies.findText(id);
  if (!rec) f.error = jsonError("Failed to load configuration", 500);
  else if (!*rec) f.error = jsonError(notFound + id, 404);
  else f.rec = std::move(**rec);
  return f;
}

// The services of the topology a list route names, or the answer when it has none.
std::optional<Response> topologyServices(const topology::ConfigStore& topologies, const std::string& id,
                                         std::vector<std::string>& out) {
  // nullopt means go ahead with out filled. A topology that exists but names no service gives 400,
  // apart from the 404 for an unknown id.
  auto f = findTopology(topologies, id, "No environment found for id ");
  if (f.error) return std::move(f.error);
  out = named(f.rec.services);
  if (out.empty()) return jsonError("No services found for environment id " + id, 400);
  return std::nullopt;
}

// The text stands in log_result while the action runs; finish() later writes the outcome to the
// same field.
actionlog::Fields startFields(const std::string& tenant, const std::string& service, const std::string& action,
                              const std::string& text) {
  auto st = actionlog::now();
  return {{"date", st.date}, {"time", st.time}, {"tenant", tenant}, {"service", service}, {"action", action},
          {"log_result", text}};
}

void finish(const actionlog::Store& log, std::int64_t id, const std::string& text, bool ok) {
  // begin() returns 0 when no row could be opened, so there is nothing to close.
  if (id <= 0) return;
  auto st = actionlog::now();
  auto s = actionlog::SaveLogFinish(log, id, {{"finish_date", st.date}, {"finish_time", st.time}, {"log_result", text}},
                                    ok);
  if (!s) logger::warn("[actions] log finish failed", {{"err", s.message()}});
}

// A log that cannot be written does not hold up the action: the failure is logged as a warning and
// the action goes on with id 0.
std::int64_t begin(const actionlog::Store& log, Request& req, const actionlog::Fields& f) {
  auto id = actionlog::SaveLogStart(log, auth::CurrentUser(req), f);
  if (!id) {
    logger::warn("[actions] log start failed", {{"err", id.message()}});
    return 0;
  }
  return *id;
}

std::string fmtId(const std::string& text, const std::string& id) { return text + id; }

// Sends one action with its "sent" log line and the mark that tells the monitor the change was ours.
service::ActionResult send(process::CommandRunner& r, monitor::State& marks, const std::string& svc,
                           const std::string& action, const config::AppConfig& cfg, const std::string& tag) {
  logger::info(tag + action + " sent", {{"svc", svc}});
  // The mark is set before the command runs, so a monitor that looks while the service is changing
  // already finds it. It stays set when the command fails. Any action other than "stop" is marked
  // as a start.
  if (action == "stop") marks.markStopped(svc);
  else marks.markStarted(svc);
  return service::ExecuteServiceAction(r, svc, action, cfg.IsWindows, cfg.KillServiceTimeout);
}

void logOutcome(const std::string& tag, const std::string& svc, const service::ActionResult& res) {
  if (res.ok) logger::info(tag + "success", {{"svc", svc}, {"msg", res.message}});
  else logger::error(tag + "failed", {{"svc", svc}, {"msg", res.message}});
}

// Services a bulk start may touch: exclusive-mode ones stay as they are and, unless the settings
// allow it, so do manual-start ones.
std::vector<std::string> startable(process::CommandRunner& r, const std::vector<std::string>& services,
                                   const std::set<std::string>& exclusive, const config::AppConfig& cfg,
                                   const std::string& tag, bool logExclusive) {
  std::vector<std::string> out;
  for (const auto& s : services) {
    // This test comes first, so an exclusive-mode service is left out without asking the system
    // for its start type.
    if (exclusive.count(s)) {
      // Start-all passes false and skips these silently; restart-all passes true and leaves a log
      // line for each.
      if (logExclusive) logger::info(tag + "skip exclusive mode service", {{"svc", s}});
      continue;
    }
    // The start type is queried through the runner only when the setting is 0; with any other
    // value manual-start services are kept and the query is saved.
    if (cfg.RestartManualServices == 0 && service::IsManualStartService(r, s, cfg.KillServiceTimeout)) {
      logger::info(tag + "skip manual-start service", {{"svc", s}});
      continue;
    }
    out.push_back(s);
  }
  return out;
}

}  // namespace

process::CommandRunner& ActionsHandler::runner() const { return Runner ? *Runner : process::systemRunner(); }

void ActionsHandler::progress(const std::string& text) const {
  if (Send) Send(monitor::alertMessage(text));
}

// Binds each route to its handler and to the rule that guards it. The name given to view or
// operate must equal the placeholder in the route, such as "tenant_id" for {tenant_id}, since the
// rule reads the topology id from that path parameter. The two routes under visibleTopologies name
// no topology, so their handlers narrow the result to what the user may see.
void ActionsHandler::Routes(policy::RouteGroup& g) {
  using policy::ServiceRight;
  using policy::TopologyRight;
  const auto view = [](const char* param) { return policy::topology(TopologyRight::View, policy::path(param)); };
  const auto operate = [](const char* param) {
    return policy::topology(TopologyRight::OperateServices, policy::path(param));
  };
  g.post("/start-service", [this](Request& r) { return StartService(r); }, policy::service(ServiceRight::Start));
  g.post("/stop-service", [this](Request& r) { return StopService(r); }, policy::service(ServiceRight::Stop));
  g.post("/restart-service", [this](Request& r) { return RestartService(r); },
         policy::service(ServiceRight::Restart));
  g.get("/get-services/{id}", [this](Request& r) { return GetServices(r); }, view("id"));
  g.get("/get-service-environments/{id}", [this](Request& r) { return GetServiceEnvironments(r); }, view("id"));
  g.get("/get-all-services", [this](Request& r) { return GetAllServices(r); }, policy::visibleTopologies);
  g.post("/discover-services", [this](Request& r) { return DiscoverServices(r); }, policy::signedIn);
  g.get("/get-environments/{id}", [this](Request& r) { return GetEnvironments(r); }, view("id"));
  g.get("/get-tenants", [this](Request& r) { return GetTenants(r); }, policy::visibleTopologies);
  g.post("/start-all/{id}", [this](Request& r) { return StartAll(r); }, operate("id"));
  g.post("/stop-all/{id}", [this](Request& r) { return StopAll(r); }, operate("id"));
  g.post("/restart-all/{id}", [this](Request& r) { return RestartAll(r); }, operate("id"));
  g.post("/exclusive-mode-on/{tenant_id}", [this](Request& r) { return ExclusiveModeOn(r); }, operate("tenant_id"));
  g.post("/exclusive-mode-off/{tenant_id}", [this](Request& r) { return ExclusiveModeOff(r); },
         operate("tenant_id"));
  g.get("/exclusive-mode/{tenant_id}", [this](Request& r) { return ExclusiveMode(r); }, view("tenant_id"));
}

// ---- one service -------------------------------------------------------

namespace {
// The texts of one single-service action. failAnswer ends with an opening quote that single()
// closes after the name, as in "Failed to stop the service 'abc': ..." for a service abc.
struct SingleTexts {
  const char* route;
  const char* action;
  const char* startText;
  const char* doneText;
  const char* okAnswer;
  const char* failAnswer;
};
// The rows must stand in the order of Kind, because single() uses the enum value as index: Start
// is 0, Stop is 1 and Restart is 2.
const SingleTexts kSingle[] = {
    {"start-service", "Start Service", "Iniciando o serviço ", "Serviço iniciado com sucesso", "started",
     "Failed to start the service '"},
    {"stop-service", "Stop Service", "Parando o serviço ", "Serviço parado com sucesso", "stopped",
     "Failed to stop the service '"},
    {"restart-service", "Restart Service", "Reiniciando o serviço ", "Serviço reiniciado com sucesso", "restarted",
     "Failed to restart the service '"},
};
}  // namespace

Response ActionsHandler::StartService(Request& req) { return single(req, Kind::Start); }
Response ActionsHandler::StopService(Request& req) { return single(req, Kind::Stop); }
Response ActionsHandler::RestartService(Request& req) { return single(req, Kind::Restart); }

// Shared path of the three single-service routes: read the name, check it against the topologies,
// open the log row, act, then close the row with the outcome.
Response ActionsHandler::single(Request& req, Kind kind) {
  const SingleTexts& t = kSingle[static_cast<int>(kind)];
  std::string name;
  auto body = decodeBody(req);
  // A body that cannot be decoded, is not an object or has no string serviceName leaves name
  // empty, so all these cases end in the same 400.
  if (body && body->is_object()) {
    auto it = body->find("serviceName");
    if (it != body->end() && it->is_string()) name = it->get<std::string>();
  }
  if (name.empty()) return jsonError("Service name not provided", 400);
  // Only services some topology lists: a name reaches kill and init scripts as root.
  {
    auto list = Topologies->load();
    if (!list) return jsonError("Failed to load configuration", 500);
    // Indexed by kind like kSingle, so this array must follow the order of Kind too.
    const policy::ServiceRight right[] = {policy::ServiceRight::Start, policy::ServiceRight::Stop,
                                          policy::ServiceRight::Restart};
    // The check runs before begin(), so a refused request opens no row in the action log.
    if (auto refused = checkListedService(Rights, req, **list, name, right[static_cast<int>(kind)])) return std::move(*refused);
  }

  // The request names a service and no topology, hence "All" in the tenant field.
  std::int64_t logId =
      begin(Log, req, startFields("All", name, t.action, std::string(t.startText) + name + "..."));
  return panicGuard(kTag, Log, logId, [&]() -> Response {
    auto cfg = Settings->get();
    auto& r = runner();
    const std::string route = std::string("[") + t.route + "] ";
    service::ActionResult res;
    if (kind == Kind::Restart) {
      progress("Reiniciando serviço " + name);
      (void)send(r, *Marks, name, "stop", *cfg, route);
      // The pause holds the thread that serves this request, so the answer to a restart comes at
      // least RestartPause later.
      std::this_thread::sleep_for(RestartPause);
      res = send(r, *Marks, name, "start", *cfg, route);
      progress("Serviço " + name + " reiniciado");
    } else {
      bool start = kind == Kind::Start;
      res = send(r, *Marks, name, start ? "start" : "stop", *cfg, route);
      progress((start ? "Serviço Iniciado " : "Serviço Parado ") + name);
    }
    logOutcome(route, name, res);
    // The log row and the answer take the same branch: success closes the row as ok, failure
    // stores the message in it and answers 500.
    if (res.ok) {
      finish(Log, logId, t.doneText, true);
      return jsonOK(json{{"message", "Service '" + name + "' " + t.okAnswer + " successfully."}});
    }
    finish(Log, logId, "Erro: " + res.message, false);
    return jsonError(std::string(t.failAnswer) + name + "': " + res.message, 500);
  });
}

// ---- lists ----------------------------------------------------------------

Response ActionsHandler::GetServices(Request& req) {
  std::vector<std::string> services;
  // A value here is the ready answer for an unknown or empty topology; otherwise services has been
  // filled.
  if (auto refused = topologyServices(*Topologies, req.param("id"), services)) return std::move(*refused);
  bool win = Settings->get()->IsWindows;
  return jsonOK(service::toJson(service::QueryServices(runner(), services, win, 15, kSideBySide)));
}

Response ActionsHandler::GetServiceEnvironments(Request& req) {
  std::vector<std::string> services;
  if (auto refused = topologyServices(*Topologies, req.param("id"), services)) return std::move(*refused);
  bool win = Settings->get()->IsWindows;
  // One slot per service, made before the jobs start, so each job can store its result without a
  // lock.
  std::vector<json> envs(services.size());
  forEach(services.size(), false, [&](size_t i) {
    // These defaults are what the client gets when a later step fails: no executable found, an
    // unreadable INI file or no [general] section. The service still appears in the answer, with
    // an empty principal.
    json e = {{"principal", ""}, {"extra", json::array()}};
    auto& r = runner();
    auto loc = service::getExecutablePath(r, services[i], win);
    // The INI path is derived from the executable's directory and name, so without both of them
    // there is nothing to look up.
    if (!loc.dir.empty() && !loc.exe.empty()) {
      auto where = service::resolveINIPath(r, services[i], loc.dir, loc.exe, loc.host, win);
      // An empty host means the executable is on this machine and the file is read directly;
      // otherwise its content is fetched from the host through the runner.
      auto data = loc.host.empty() ? ini::fsio::ReadAll(where.path)
                                   : service::getRemoteFileContent(r, where.path, loc.host, win);
      if (data) {
        auto doc = ini::ParseBytes(*data);
        if (doc && doc->SectionExists("general")) {
          e["principal"] = trim(doc->Get("general", "app_environment").value_or(""));
          // Blank parts are dropped: a value of "a, ,b" yields the two entries "a" and "b".
          for (const auto& part : split(doc->Get("general", "app_environment_extra").value_or(""), ','))
            if (auto p = trim(part); !p.empty()) e["extra"].push_back(p);
        }
      }
    }
    envs[i] = std::move(e);
  });
  json out = json::object();
  // The shared JSON object is filled here, after all jobs have ended, because inserting into it
  // from several threads would be a race. If a name is listed twice, the later slot replaces the
  // earlier one.
  for (size_t i = 0; i < services.size(); ++i) out[services[i]] = envs[i];
  return jsonOK(out);
}

Response ActionsHandler::GetAllServices(Request& req) {
  auto all = service::QueryAllServices(runner(), Settings->get()->IsWindows);
  // The whole inventory is read first and then cut down for users who are not administrators.
  if (!Rights.isAdmin(req)) {
    // Others see the host's services that a topology they may see lists.
    std::set<std::string> seen;
    // If the topologies cannot be loaded, seen stays empty and the filter below removes every
    // service, so such a user gets an empty list and not the full one.
    if (auto list = Topologies->load())
      for (const auto* rec : visibleRecords(Rights, req, **list))
        for (const auto& s : named(rec->services)) seen.insert(s);
    std::erase_if(all, [&](const service::ServiceStatus& s) { return !seen.count(s.Name); });
  }
  return jsonOK(service::toJson(all));
}

Response ActionsHandler::DiscoverServices(Request& req) {
  auto body = decodeBody(req);
  if (!body || !body->is_object()) return jsonError("invalid request body", 400);
  std::string server;
  // A missing or null server means the same as an empty one, this machine. A value of another type
  // is refused instead of being taken for the local host.
  if (auto it = body->find("server"); it != body->end() && !it->is_null()) {
    if (!it->is_string()) return jsonError("invalid request body", 400);
    server = trim(it->get<std::string>());
  }
  // The name is checked before it is logged or handed to the remote query.
  if (!server.empty() && !service::validRemoteHost(server)) return jsonError("invalid server name", 400);
  bool win = Settings->get()->IsWindows;
  logger::info("[discover-services] request", {{"server", server}, {"is_windows", win}});
  auto list = server.empty() ? service::QueryAllServices(runner(), win)
                             : service::QueryAllServicesRemote(runner(), server, 30);
  logger::info("[discover-services] result", {{"count", list.size()}});
  return jsonOK(service::toJson(list));
}

Response ActionsHandler::GetEnvironments(Request& req) {
  auto f = findTopology(*Topologies, req.param("id"), "No environment found for id ");
  if (f.error) return std::move(*f.error);
  // Anything but an array under environments, or no such key, is answered as null.
  auto it = f.rec.raw.find("environments");
  return jsonOK(json{{"environments", it != f.rec.raw.end() && it->is_array() ? *it : json(nullptr)}});
}

Response ActionsHandler::GetTenants(Request& req) {
  auto list = Topologies->load();
  // Unlike GetAllServices, which falls back to an empty list, this route reports a failed load as
  // 500.
  if (!list) return jsonError("Failed to load configuration", 500);
  json tenants = json::array();
  for (const auto* rec : visibleRecords(Rights, req, **list)) {
    json t;
    // Keys the record lacks are sent as null, so each tenant in the answer has the same three
    // fields.
    for (const char* k : {"id", "name", "topology_type"}) t[k] = rec->raw.contains(k) ? rec->raw[k] : json(nullptr);
    tenants.push_back(std::move(t));
  }
  return jsonOK(json{{"tenants", std::move(tenants)}});
}

// ---- a whole topology ---------------------------------------------------

namespace {
// The texts that set start-all and stop-all apart. action is more than a text: it is the command
// passed to send() and part of the log tag.
struct BulkTexts {
  const char* action;  // "start" or "stop"
  const char* logAction;
  const char* logService;
  const char* logStart;
  const char* progressStart;
  const char* progressDone;
  const char* finishText;
  const char* answer;
};
const BulkTexts kBulkStart{"start",
                           "Start All",
                           "Start All Services",
                           "Iniciando todos os serviços...",
                           "Iniciando serviços. Topologia ",
                           "Comandos de início enviados para todos os serviços. Topologia ",
                           "Comandos de início enviados para todos os serviços.",
                           "Start command sent"};
const BulkTexts kBulkStop{"stop",
                          "Stop All",
                          "Stop All Services",
                          "Parando todos os serviços...",
                          "Parando serviços. Início. Topologia ",
                          "Comandos de parada enviados para todos os serviços. Topologia ",
                          "Comandos de parada enviados para todos os serviços.",
                          "Stop command sent"};
}  // namespace

Response ActionsHandler::StartAll(Request& req) { return bulk(req, true); }
Response ActionsHandler::StopAll(Request& req) { return bulk(req, false); }

// Start-all and stop-all answer once every command is on its way, not when it is done.
Response ActionsHandler::bulk(Request& req, bool start) {
  // Both directions share this path and differ in their texts and in which services are selected.
  const BulkTexts& x = start ? kBulkStart : kBulkStop;
  const std::string id = req.param("id");
  auto t = loadTenantWithServices(*Topologies, id);
  if (!t) return jsonError(t.message(), 404);
  const std::set<std::string> exclusive(t->exclusive.begin(), t->exclusive.end());
  progress(fmtId(x.progressStart, id));
  std::int64_t logId = begin(Log, req, startFields(t->name, x.logAction, x.logService, x.logStart));
  return panicGuard(kTag, Log, logId, [&]() -> Response {
    auto cfg = Settings->get();
    const std::string tag = std::string("[") + x.action + "-all] ";
    // A start leaves out exclusive-mode and perhaps manual-start services, while a stop takes the
    // full list. The start-type queries in startable() run here, before the answer.
    const std::vector<std::string> selected =
        start ? startable(runner(), t->services, exclusive, *cfg, tag, false) : t->services;
    // Queued commands may run after this handler has returned, so the job copies the name, tag,
    // settings handle and marks pointer and refers to no local variable. The runner is passed as a
    // bare pointer and must outlive the queued jobs.
    process::CommandRunner* r = &runner();
    ordered_json out = ordered_json::array();
    for (const auto& s : selected) {
      // Queued on the server's pool: the answer does not wait, and a burst of
      // bulk requests cannot start more threads than the pool has.
      bool queued = Pool && Pool->post([r, marks = Marks, s, cfg, tag, action = std::string(x.action)] {
        // The outcome of a queued command goes to the logger; the answer and the action log have
        // no part in it.
        logOutcome(tag, s, send(*r, *marks, s, action, *cfg, tag));
      });
      // A handler without a pool takes this branch too. The service is then listed with success
      // false, and the loop goes on with the next one.
      if (!queued) logger::error(tag + "not sent: server busy", {{"svc", s}});
      out.push_back(ordered_json{{"service", s},
                                 {"message", queued ? x.answer : "Server busy, command not sent"},
                                 {"success", queued}});
    }
    progress(fmtId(x.progressDone, id));
    // The row is closed when the commands have been handed over, so its finish time says nothing
    // about when the services changed state.
    finish(Log, logId, x.finishText, true);
    return jsonOK(out);
  });
}

// Runs in two phases: every selected service is stopped, then after a pause every one is started.
// Unlike bulk(), it waits for the commands and can report both results for each service.
Response ActionsHandler::RestartAll(Request& req) {
  const std::string id = req.param("id");
  auto t = loadTenantWithServices(*Topologies, id);
  if (!t) return jsonError(t.message(), 404);
  const std::set<std::string> exclusive(t->exclusive.begin(), t->exclusive.end());
  progress(fmtId("Reiniciando serviços. Topologia ", id));
  std::int64_t logId =
      begin(Log, req, startFields(t->name, "Restart All", "Restart All Services", "Reiniciando todos os serviços..."));
  return panicGuard(kTag, Log, logId, [&]() -> Response {
    auto cfg = Settings->get();
    auto& r = runner();
    // The selection is made once and used by both phases, so a service that was skipped for the
    // stop is not started either.
    const std::vector<std::string> selected = startable(r, t->services, exclusive, *cfg, "[restart-all] ", true);
    // With the setting at 1 the services are handled one by one in list order; otherwise up to
    // kSideBySide at a time, in no fixed order.
    const bool ordered = cfg->RespectServicesOrder == 1;
    std::vector<service::ActionResult> stops(selected.size()), starts(selected.size());
    forEach(selected.size(), ordered, [&](size_t i) {
      stops[i] = send(r, *Marks, selected[i], "stop", *cfg, "[restart-all] ");
      logOutcome("[restart-all] stop ", selected[i], stops[i]);
    });
    // The message names five seconds as fixed text, so it must be changed together with
    // RestartAllPause.
    progress(fmtId("Aguardando 5 segundos antes de iniciar os serviços. Topologia ", id));
    // forEach has returned by now, so all stop commands have ended before the pause begins.
    std::this_thread::sleep_for(RestartAllPause);
    forEach(selected.size(), ordered, [&](size_t i) {
      starts[i] = send(r, *Marks, selected[i], "start", *cfg, "[restart-all] ");
      logOutcome("[restart-all] start ", selected[i], starts[i]);
    });
    progress(fmtId("Serviços reiniciados. Topologia ", id));
    finish(Log, logId, "Serviços reiniciados com sucesso.", true);
    ordered_json out = ordered_json::array();
    // The answer follows the order of the selection, whatever order the jobs ended in. A service
    // counts as successful only if both phases were: a failed stop followed by a good start gives
    // false.
    for (size_t i = 0; i < selected.size(); ++i)
      out.push_back(ordered_json{{"service", selected[i]},
                                 {"stop_message", stops[i].message},
                                 {"start_message", starts[i].message},
                                 {"success", stops[i].ok && starts[i].ok}});
    return jsonOK(out);
  });
}

// Sends one action to every service given and waits for all of them. The list is taken as it is:
// startable() is not applied, so exclusive and manual-start services are acted on as well, which
// exclusive mode relies on to start its own.
ordered_json ActionsHandler::runServiceAction(const std::vector<std::string>& services,
                                              const std::string& action) const {
  auto cfg = Settings->get();
  auto& r = runner();
  std::vector<service::ActionResult> res(services.size());
  const std::string tag = "[" + action + "-services] ";
  forEach(services.size(), cfg->RespectServicesOrder == 1, [&](size_t i) {
    res[i] = send(r, *Marks, services[i], action, *cfg, tag);
    logOutcome(tag, services[i], res[i]);
  });
  ordered_json out = ordered_json::array();
  for (size_t i = 0; i < services.size(); ++i)
    out.push_back(ordered_json{{"service", services[i]}, {"success", res[i].ok}, {"message", res[i].message}});
  return out;
}

Response ActionsHandler::ExclusiveModeOn(Request& req) { return exclusive(req, true); }
Response ActionsHandler::ExclusiveModeOff(Request& req) { return exclusive(req, false); }

// Switches a topology between its normal services and its exclusive ones. The order of the two
// calls matters when a service is in both lists. With services A and B and B exclusive, switching
// on stops both and then starts B; switching off starts both and then stops B.
Response ActionsHandler::exclusive(Request& req, bool on) {
  const std::string id = req.param("tenant_id");
  auto t = loadTenantWithServices(*Topologies, id);
  if (!t) return jsonError(t.message(), 404);
  // Checked before the log row is opened and before any service is touched: without exclusive
  // services, switching on would stop everything and start nothing.
  if (t->exclusive.empty()) return jsonError("No services defined for exclusive mode for tenant ID " + id, 400);
  const char* what = on ? "ativação" : "desativação";
  std::int64_t logId = begin(Log, req,
                             startFields(t->name, "Exclusive Mode", on ? "Set exclusive mode on" : "Set exclusive mode off",
                                         std::string("Início ") + what + " modo exclusivo"));
  return panicGuard(kTag, Log, logId, [&]() -> Response {
    ordered_json stopped, started;
    if (on) {
      // The flag is raised before the first stop and, when switching off, lowered after the last
      // one, so it covers the whole changeover in both directions.
      Marks->setExclusive(id, true);
      progress(std::string("Início ativação modo exclusivo. Topologia ") + id);
      service::KillPrinterService(runner());
      stopped = runServiceAction(t->services, "stop");
      started = runServiceAction(t->exclusive, "start");
    } else {
      progress(std::string("Início desativação modo exclusivo. Topologia ") + id);
      started = runServiceAction(t->services, "start");
      stopped = runServiceAction(t->exclusive, "stop");
    }
    progress(std::string("Final ") + what + " modo exclusivo. Topologia " + id);
    finish(Log, logId, std::string("Final ") + what + " modo exclusivo", true);
    // If the work above throws, this line is not reached and the topology still counts as being in
    // exclusive mode.
    if (!on) Marks->setExclusive(id, false);
    ordered_json out;
    out["stopped_services"] = std::move(stopped);
    out["started_services"] = std::move(started);
    out["message"] = std::string("Exclusive mode ") + (on ? "activated" : "deactivated") + " for tenant ID " + id + ".";
    return jsonOK(out);
  });
}

Response ActionsHandler::ExclusiveMode(Request& req) {
  const std::string id = req.param("tenant_id");
  // The lookup serves to answer 404 for an unknown id; the mode itself comes from the shared marks
  // and not from the record.
  auto f = findTopology(*Topologies, id, "No environment found for tenant ID ");
  if (f.error) return std::move(*f.error);
  return jsonOK(json{{"exclusive_mode", Marks->exclusive(id)}});
}

}  // namespace bv::handlers
