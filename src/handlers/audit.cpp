/*
 * Answers audit requests either by computing the report on the spot or from stored snapshot rows.
 * The snapshot reads never wait for a report: they return what the database holds and at most
 * queue the topology for the cache's worker. RefreshAuditSnapshot queues too, but does not return
 * the report.
 */
#include "handlers/audit.hpp"

#include "handlers/topology_rights.hpp"

namespace bv::handlers {

AuditCache::Generate AuditHandler::generator(std::shared_ptr<topology::ConfigStore> topologies,
                                             std::shared_ptr<config::Settings> settings, inspect::AuditOptions options,
                                             process::CommandRunner* runner) {
  return [topologies, settings, options, runner](const std::string& topology) {
    // The options are copied on each call because isWindows is read from the settings then; a
    // settings change reaches the next report without a new generator.
    inspect::AuditOptions o = options;
    o.isWindows = settings && settings->get()->IsWindows;
    return inspect::generateAuditReport(*topologies, topology, runner ? *runner : process::systemRunner(), o);
  };
}

Response AuditHandler::AuditTopology(Request& req) {
  auto report = generator(Topologies, Settings, Options, Runner)(req.param("topology"));
  if (!report) {
    if (report.error().code == inspect::kAuditTopologyNotFound) return jsonError("Topology not found", 404);
    return jsonError("Failed to load configuration", 500);
  }
  return jsonOK(report->toJson());
}

namespace {
// Builds the JSON for one row. Empty texts and a zero duration are left out, so a client must
// treat those keys as optional.
json snapshotJson(const AuditCache& cache, const db::AuditSnapshotRow& row) {
  json o = {{"topology_id", row.topologyId}, {"stale", cache.stale(row)}};
  auto text = [&](const char* key, const std::string& v) {
    if (!v.empty()) o[key] = v;
  };
  text("grade", row.grade);
  text("status", row.status);
  text("started_at", row.startedAt);
  text("completed_at", row.completedAt);
  text("last_error", row.lastError);
  text("next_run_at", row.nextRunAt);
  if (row.durationMs != 0) o["duration_ms"] = row.durationMs;
  if (row.reportJson) {
    // Parsing with exceptions off gives a discarded value for damaged text; the row is then sent
    // without its report.
    json report = json::parse(*row.reportJson, nullptr, false);
    if (!report.is_discarded()) o["report"] = std::move(report);
  }
  return o;
}
}  // namespace

Response AuditHandler::GetAuditSnapshots(Request& req) {
  // The route has no single topology to check, so the request is marked as checked here and the
  // loop below filters row by row.
  policy::Rights::markChecked(req);
  if (!Cache) return jsonError("Failed to load audit snapshots", 500);
  auto rows = db::listAuditSnapshots(Cache->database(), Cache->instance());
  if (!rows) return jsonError("Failed to load audit snapshots", 500);
  const bool admin = Rights.isAdmin(req);
  json list = json::array();
  for (const auto& row : *rows)
    if (admin || Rights.has(req, policy::TopologyRight::View, row.topologyId))
      list.push_back(snapshotJson(*Cache, row));
  return jsonOK(list);
}

Response AuditHandler::GetAuditSnapshot(Request& req) {
  const std::string topology = req.param("topology");
  if (!Cache) return jsonError("Failed to load audit snapshot", 500);
  auto row = db::getAuditSnapshot(Cache->database(), Cache->instance(), topology);
  if (!row) return jsonError("Failed to load audit snapshot", 500);
  const bool worker = Cache->running();
  // The outer result tells of a database failure, the inner one of a missing row. A topology
  // without a row is answered as pending, even when no worker runs to fill it.
  if (!*row) {
    if (worker) (void)Cache->enqueue(topology);
    return jsonOK(json{{"topology_id", topology}, {"status", "pending"}, {"stale", true}});
  }
  json o = snapshotJson(*Cache, **row);
  // The old report is still returned; enqueue drops duplicates, so repeated reads of a stale row
  // add one job at most.
  if (o["stale"] == true && worker) (void)Cache->enqueue(topology);
  return jsonOK(o);
}

Response AuditHandler::RefreshAuditSnapshot(Request& req) {
  auto list = Topologies->load();
  if (!list) return jsonError("Failed to load configuration", 500);
  const std::string topology = req.param("topology");
  // Checked before queueing, so an unknown id never takes a place in the bounded queue.
  if (!topology::findText(**list, topology)) return jsonError("Topology not found", 404);
  if (!Cache || !Cache->running()) return jsonError("Audit worker unavailable", 503);
  // False is still a 200 answer: the topology was already pending or the queue was full.
  return jsonOK(json{{"queued", Cache->enqueue(topology)}});
}

void AuditHandler::Routes(policy::RouteGroup& g) {
  const auto visible = policy::topology(policy::TopologyRight::View, policy::path("topology"));
  g.get(
      "/audit-topology/{topology}", [this](Request& req) { return AuditTopology(req); }, visible);
  g.get(
      "/audit-snapshots", [this](Request& req) { return GetAuditSnapshots(req); }, policy::visibleTopologies);
  g.get(
      "/audit-snapshot/{topology}", [this](Request& req) { return GetAuditSnapshot(req); }, visible);
  g.post(
      "/audit-refresh/{topology}", [this](Request& req) { return RefreshAuditSnapshot(req); }, policy::admin);
}

}  // namespace bv::handlers
