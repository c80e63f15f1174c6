/*
 * Answers read-only questions about the machine, its services and the memory used by a topology's
 * services. Most handlers pass the path parameters and a command runner to a service function, and
 * answer() turns the result into a response. The load figures come instead from the shared sample
 * cache, and ServicesInfo first finds the topology in the loaded configuration. Nothing is kept
 * between requests here apart from the injected members.
 */
#include "handlers/infos.hpp"

#include <chrono>

#include "service/hostinfo.hpp"
#include "service/infos.hpp"

namespace bv::handlers {

namespace {

// The error code becomes the HTTP status as it is, so service functions used here must fail with
// codes that are valid statuses.
Response answer(const Result<json>& r) {
  if (!r) return jsonError(r.message(), r.error().code);
  return jsonOK(*r);
}

}  // namespace

// Runner is borrowed, not owned: whoever sets it must keep it alive while requests are served.
process::CommandRunner& InfosHandler::runner() const { return Runner ? *Runner : process::systemRunner(); }

// Without Settings the host counts as not Windows.
bool InfosHandler::isWindows() const { return Settings && Settings->get()->IsWindows; }

void InfosHandler::Routes(policy::RouteGroup& g) {
  g.get("/services-info/{tenant_id}", [this](Request& r) { return ServicesInfo(r); },
        policy::topology(policy::TopologyRight::View, policy::path("tenant_id")));
  g.get("/server-info", [this](Request& r) { return ServerInfo(r); }, policy::signedIn);
  g.get("/server-info/history", [this](Request& r) { return ServerInfoHistory(r); }, policy::signedIn);
  // Both patterns share a handler; on the shorter one server_name is absent from the path, and
  // whatever param gives for it goes to the service function.
  g.get("/user-windows-services", [this](Request& r) { return UserWindowsServices(r); }, policy::signedIn);
  g.get("/user-windows-services/{server_name}", [this](Request& r) { return UserWindowsServices(r); }, policy::signedIn);
  g.get("/service-detail/{service_name}", [this](Request& r) { return ServiceDetail(r); }, policy::signedIn);
  g.get("/service-detail/{service_name}/{server_name}", [this](Request& r) { return ServiceDetail(r); }, policy::signedIn);
  g.get("/cpu-cores", [this](Request& r) { return CPUCores(r); }, policy::signedIn);
  g.get("/cpu-cores/{server_name}", [this](Request& r) { return CPUCores(r); }, policy::signedIn);
}

Response InfosHandler::ServicesInfo(Request& req) {
  const std::string id = req.param("tenant_id");
  auto list = Topologies->load();
  if (!list) return jsonError(list.error().code == topology::kInvalidConfig ? "invalid config.json" : "config.json not found",
                              500);
  // rec points into the loaded list, so list must stay in scope until the services have been read
  // from it.
  const topology::Record* rec = topology::findText(**list, id);
  if (!rec) return jsonError("Tenant with id " + id + " not found", 404);
  return jsonOK(service::servicesMemory(rec->listText("services")));
}

Response InfosHandler::ServerInfo(Request&) {
  auto snap = ServerInfoSamples->latest();
  // Only a request that finds no sample pays for a refresh, and it waits for it. If there is still
  // none afterwards, the answer is an empty object with a success status.
  if (!snap) {
    // Before the sampler's first pass.
    ServerInfoSamples->refresh();
    snap = ServerInfoSamples->latest();
  }
  return jsonOK(snap ? snap->sample : json::object());
}

// Times in milliseconds since the epoch; "now" lets the browser place the
// samples on its own clock.
Response InfosHandler::ServerInfoHistory(Request&) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  auto ms = [](std::chrono::system_clock::time_point t) {
    return duration_cast<milliseconds>(t.time_since_epoch()).count();
  };
  json samples = json::array();
  for (const auto& snap : ServerInfoSamples->history())
    samples.push_back({{"at", ms(snap->takenAt)}, {"sample", snap->sample}});
  // Read after the samples were collected. With now = 100000 and at = 70000 a sample is 30 seconds
  // old, whatever the browser's clock shows.
  return jsonOK(json{{"now", ms(std::chrono::system_clock::now())}, {"samples", std::move(samples)}});
}

Response InfosHandler::UserWindowsServices(Request& req) {
  return answer(service::hostListing(runner(), req.param("server_name"), isWindows()));
}

Response InfosHandler::ServiceDetail(Request& req) {
  return answer(service::serviceDetail(runner(), req.param("service_name"), req.param("server_name"), isWindows()));
}

Response InfosHandler::CPUCores(Request& req) { return answer(service::cpuCores(runner(), req.param("server_name"))); }

void ServicesHandler::Routes(policy::RouteGroup& g) {
  g.get("/get-ports/{service_name}", [this](Request& r) { return GetPorts(r); }, policy::signedIn);
}

Response ServicesHandler::GetPorts(Request& req) {
  auto& r = Runner ? *Runner : process::systemRunner();
  // The platform comes from service::isWindowsHost() because this handler holds no Settings,
  // unlike InfosHandler.
  return answer(service::servicePorts(r, req.param("service_name"), service::isWindowsHost()));
}

}  // namespace bv::handlers
