/*
 * Compares the state of every watched service with the one seen on the previous pass and turns the
 * differences into alerts, automatic restarts and status messages. Pass loads the topology list
 * and hands each record to watchTopology, which queries its services, acts on them one by one and
 * sends a single message with all their states. The marks in State tell a stop or start issued by
 * this server from an outside one. The remembered statuses and restart times have no lock, so
 * passes must not overlap.
 */
#include "monitor/monitor.hpp"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <set>
#include <vector>

#include "core/logger.hpp"
#include "core/settings.hpp"
#include "core/strings.hpp"
#include "service/service.hpp"

namespace bv::monitor {

using nlohmann::json;

bool recentlyMarked(const MarkMap& marks, const std::string& name, TimePoint now) {
  auto t = marks.get(name);
  // The bound is inclusive: a mark 180 seconds old still counts, one of 181 does not.
  return t && now - *t <= kMarkWindow;
}

std::string rfc3339Now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  // Seconds east of UTC. The sign is taken first and the digits come from the absolute value:
  // -10800 gives -03:00 and 19800 gives +05:30.
  long off = tm.tm_gmtoff;
  if (off == 0) return std::string(buf) + "Z";
  char sign = off < 0 ? '-' : '+';
  off = std::labs(off);
  char zone[32];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
  return std::string(buf) + zone;
}

json alertMessage(const std::string& text) {
  return {{"channel", "alert"}, {"id", newUUID()}, {"timestamp", rfc3339Now()}, {"content", text}};
}

json alwaysOnRestartRecord(const std::string& topology, const std::string& service, bool stoppedOutside, bool ok,
                           const std::string& message) {
  auto st = actionlog::now();
  std::string text = "Serviço sempre-ativo '" + service + "' detectado parado. Origem da parada: " +
                     (stoppedOutside ? "Externo (fora do BrimvaleGO)" : "BrimvaleGO") +
                     ". Ação automática: " + (ok ? "reiniciado com sucesso" : "falha ao reiniciar") + ". " + message;
  return {{"date", st.date},
          {"finish_date", st.date},
          {"time", st.time},
          {"finish_time", st.time},
          {"user", "brimvale-monitor"},
          {"tenant", topology},
          {"service", service},
          {"action", "Auto-Restart (Sempre Ativo)"},
          {"result", ok ? "Success" : "Failed"},
          {"log_result", text}};
}

Monitor::Monitor(Options o) : o_(std::move(o)) {
  if (o_.interval < std::chrono::nanoseconds(1)) o_.interval = kDefaultInterval;
  if (!o_.runner) o_.runner = &process::systemRunner();
  if (o_.queryConcurrency < 1) o_.queryConcurrency = 1;
  if (!o_.state) o_.state = std::make_shared<State>();
}

TimePoint Monitor::now() const { return o_.state->now(); }

void Monitor::send(json m) const {
  if (o_.send) o_.send(std::move(m));
}

void Monitor::Pass() {
  if (!o_.topologies) return;
  auto list = o_.topologies->loadPatient();
  if (!list) {
    // A failed load skips the pass but keeps the remembered statuses, so the next good pass
    // compares against them.
    logger::warn("[monitor] config load failed", {{"err", list.message()}});
    return;
  }
  for (const auto& rec : **list) watchTopology(rec);
}

void Monitor::watchTopology(const topology::Record& rec) {
  // Exclusive mode is keyed by the id the action routes found the topology with (text match).
  const std::string& id = rec.idText;
  const std::string& name = rec.name;
  // Returning before the query leaves lastStatus_ untouched, so a change that outlasts exclusive
  // mode is noticed on the first pass after it.
  if (o_.state->exclusive(id)) return;
  const auto& services = rec.services;
  const std::set<std::string> alwaysOn(rec.servicesAlwaysOn.begin(), rec.servicesAlwaysOn.end());

  // Queries run side by side and batched (a remote one can take seconds);
  // what follows them keeps the list order.
  const std::vector<service::ServiceStatus> found =
      service::QueryServices(*o_.runner, services, o_.isWindows, 10, o_.queryConcurrency);

  json records = json::array();
  for (size_t i = 0; i < services.size(); ++i) {
    const std::string& s = services[i];
    std::string status = found[i].Status;
    const std::string& display = found[i].DisplayName;
    const std::string key = id + ":" + s;
    // operator[] creates an empty entry for a service seen for the first time; the test for empty
    // below keeps that sighting from raising an alert.
    const std::string previous = lastStatus_[key];
    if (!previous.empty() && previous != status) {
      logger::warn("[monitor] status change", {{"tenant", name}, {"svc", s}, {"old", previous}, {"new", status}});
      if (status == "Running") {
        logger::warn("[monitor] service started", {{"tenant", name}, {"svc", s}});
        if (!recentlyMarked(o_.state->starts, s, now())) send(alertMessage("Serviço Iniciado (externo) " + s));
      } else if (status == "Stopped") {
        logger::warn("[monitor] service stopped", {{"tenant", name}, {"svc", s}});
        if (!recentlyMarked(o_.state->stops, s, now())) send(alertMessage("Serviço Parado (externo) " + s));
      }
    }
    lastStatus_[key] = status;

    if (status == "Stopped" && alwaysOn.count(s)) {
      auto last = lastRestart_.find(key);
      // Restart attempts for one service are at least 120 seconds apart, so with a pass every 30
      // seconds a service that stays down is not tried again on the next few passes.
      if (last == lastRestart_.end() || now() - last->second >= kRestartSpacing) {
        lastRestart_[key] = now();
        bool byUs = recentlyMarked(o_.state->stops, s, now());
        logger::warn("[monitor] always-on service down, auto-restarting",
                     {{"tenant", name}, {"svc", s}, {"origin", byUs ? "BrimvaleGO" : "Externo (fora do BrimvaleGO)"}});
        // Marked before the attempt, so a later pass that sees the service come up does not report
        // an outside start.
        o_.state->markStarted(s);
        auto r = service::StartService(*o_.runner, s, o_.isWindows, 30);
        if (r.ok) {
          logger::warn("[monitor] always-on restart ok", {{"tenant", name}, {"svc", s}, {"msg", r.message}});
          status = "Running";
        } else {
          logger::error("[monitor] always-on restart failed", {{"tenant", name}, {"svc", s}, {"msg", r.message}});
        }
        // After a successful restart this stores Running, so the next pass does not take our own
        // restart for a change.
        lastStatus_[key] = status;
        if (o_.audit) o_.audit(alwaysOnRestartRecord(name, s, !byUs, r.ok, r.message));
      }
    }
    records.push_back({{"Name", s}, {"DisplayName", display.empty() ? s : display}, {"Status", status}});
  }
  send({{"channel", "monitor"}, {"id", id}, {"topology", name}, {"services", std::move(records)}});
}

AuditHook actionLogHook(const actionlog::Store& store) {
  // The hook keeps its own copy of the store. A failed write is only logged, so it does not
  // disturb the pass.
  return [store](const json& rec) {
    auto r = actionlog::SaveLog(store, "", rec);
    if (!r) logger::warn("[monitor] audit log failed", {{"err", r.message()}});
  };
}

}  // namespace bv::monitor
