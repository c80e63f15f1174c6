/*
 * Keeps the latest audit of a topology in one row per instance and topology, and moves its status
 * between running, completed and failed. A run begins with markAuditRunning, which creates the row
 * if needed; saveAuditReport or saveAuditFailure then ends it and sets the next run time. Those
 * two only update, so without the first call they change no row and still return success. The
 * functions that return whole rows share one column list and one row converter.
 */
#include "db/audit_snapshots.hpp"

namespace bv::db {

namespace {
// fromRow reads these by position, from topology_id at 0 to next_run_at at 7, so a change of order
// must be made in both places.
constexpr const char* kColumns =
    "topology_id, grade, status, started_at, completed_at, duration_ms, last_error, next_run_at";

// NULL text becomes "" and a NULL duration 0, but a NULL report leaves reportJson unset.
// withReport needs a query that selects report_json as the ninth column, index 8.
AuditSnapshotRow fromRow(const Row& r, bool withReport) {
  AuditSnapshotRow s;
  s.topologyId = r.text(0);
  s.grade = r.text(1);
  s.status = r.text(2);
  s.startedAt = r.text(3);
  s.completedAt = r.text(4);
  s.durationMs = r.integer(5);
  s.lastError = r.text(6);
  s.nextRunAt = r.text(7);
  if (withReport && !r.isNull(8)) s.reportJson = r.text(8);
  return s;
}
}  // namespace

Result<std::vector<AuditSnapshotRow>> listAuditSnapshots(Database& db, const std::string& instance) {
  auto rows =
      db.query(std::string("SELECT ") + kColumns + " FROM audit_snapshots WHERE instance_id = ? ORDER BY topology_id",
               {instance});
  if (!rows) return rows.error();
  std::vector<AuditSnapshotRow> out;
  for (const auto& r : rows->rows) out.push_back(fromRow(r, false));
  return out;
}

Result<std::optional<AuditSnapshotRow>> getAuditSnapshot(Database& db, const std::string& instance,
                                                         const std::string& topology) {
  auto rows = db.query(std::string("SELECT ") + kColumns +
                           ", report_json FROM audit_snapshots WHERE instance_id = ? AND topology_id = ?",
                       {instance, topology});
  if (!rows) return rows.error();
  if (rows->rows.empty()) return std::optional<AuditSnapshotRow>();
  return std::optional<AuditSnapshotRow>(fromRow(rows->rows[0], true));
}

Result<std::optional<std::string>> auditNextRunAt(Database& db, const std::string& instance,
                                                  const std::string& topology) {
  auto rows = db.query("SELECT next_run_at FROM audit_snapshots WHERE instance_id = ? AND topology_id = ?",
                       {instance, topology});
  if (!rows) return rows.error();
  if (rows->rows.empty()) return std::optional<std::string>();
  return std::optional<std::string>(rows->rows[0].text(0));
}

Status markAuditRunning(Database& db, const std::string& instance, const std::string& topology,
                        const std::string& startedAt) {
  // startedAt is bound twice, as started_at and as the next_run_at of a new row. The conflict
  // branch doesn't set next_run_at, so a row scheduled for a later time keeps that time while it
  // runs.
  auto r = db.run(
      "INSERT INTO audit_snapshots (instance_id, topology_id, status, started_at, next_run_at) "
      "VALUES (?, ?, 'running', ?, ?) ON CONFLICT (instance_id, topology_id) DO UPDATE SET "
      "status = 'running', started_at = excluded.started_at, last_error = NULL",
      {instance, topology, startedAt, startedAt});
  if (!r) return r.error();
  return {};
}

Status saveAuditFailure(Database& db, const std::string& instance, const std::string& topology, std::int64_t durationMs,
                        const std::string& error, const std::string& nextRunAt) {
  // grade, report_json and completed_at are left out, so the last finished report stays readable
  // beside the error.
  auto r = db.run(
      "UPDATE audit_snapshots SET status = 'failed', duration_ms = ?, last_error = ?, next_run_at = ? "
      "WHERE instance_id = ? AND topology_id = ?",
      {durationMs, error, nextRunAt, instance, topology});
  if (!r) return r.error();
  return {};
}

Status saveAuditReport(Database& db, const std::string& instance, const std::string& topology, const std::string& grade,
                       const std::string& reportJson, const std::string& completedAt, std::int64_t durationMs,
                       const std::string& nextRunAt) {
  auto r = db.run(
      "UPDATE audit_snapshots SET grade = ?, report_json = ?, status = 'completed', completed_at = ?, "
      "duration_ms = ?, last_error = NULL, next_run_at = ? WHERE instance_id = ? AND topology_id = ?",
      {grade, reportJson, completedAt, durationMs, nextRunAt, instance, topology});
  if (!r) return r.error();
  return {};
}

}  // namespace bv::db
