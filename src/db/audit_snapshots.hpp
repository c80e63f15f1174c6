#pragma once
// The audit_snapshots table of the main database: the last audit report of
// each topology, one row per server instance and topology.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "db/database.hpp"

namespace bv::db {

struct AuditSnapshotRow {
  std::string topologyId, grade, status, startedAt, completedAt, lastError, nextRunAt;
  std::int64_t durationMs = 0;
  std::optional<std::string> reportJson;  // only when asked for, and when stored
};

// Every row of the instance, by topology id, without the report.
Result<std::vector<AuditSnapshotRow>> listAuditSnapshots(Database& db, const std::string& instance);
// One row with its report; nullopt when there is none.
Result<std::optional<AuditSnapshotRow>> getAuditSnapshot(Database& db, const std::string& instance,
                                                         const std::string& topology);
// next_run_at of the row: nullopt without a row, "" when null.
Result<std::optional<std::string>> auditNextRunAt(Database& db, const std::string& instance,
                                                  const std::string& topology);
// A new row starts running and is due at once; an existing one keeps its
// report, grade and schedule.
Status markAuditRunning(Database& db, const std::string& instance, const std::string& topology,
                        const std::string& startedAt);
Status saveAuditFailure(Database& db, const std::string& instance, const std::string& topology, std::int64_t durationMs,
                        const std::string& error, const std::string& nextRunAt);
Status saveAuditReport(Database& db, const std::string& instance, const std::string& topology, const std::string& grade,
                       const std::string& reportJson, const std::string& completedAt, std::int64_t durationMs,
                       const std::string& nextRunAt);

}  // namespace bv::db
