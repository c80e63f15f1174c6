#pragma once
// The topology audit: twelve fixed checks over a topology's INI files,
// balancers, binaries, services and compiler, each graded green, yellow or
// red, and one grade for the whole.
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "core/result.hpp"
#include "topology/config_store.hpp"

namespace bv::inspect {

struct AuditItem {
  std::string location;  // a file, a folder, a service, or "section (file)"
  std::string detail;
  bool operator==(const AuditItem&) const = default;
};

struct AuditCheck {
  std::string id, label, severity, summary;
  std::vector<AuditItem> items;
  bool operator==(const AuditCheck&) const = default;
};

struct AuditReport {
  std::string topology;  // the topology's name
  std::string grade;
  std::string generatedAt;  // local YYYY-MM-DD HH:MM:SS
  std::vector<AuditCheck> checks;

  const AuditCheck* check(const std::string& id) const;
  nlohmann::json toJson() const;
};

struct AuditOptions {
  bool isWindows = false;
  // Hosts whose files are read at the same time; 1 reads each service's
  // files when a check first needs them, one after the other.
  int hostWidth = 4;
  // Limit of every host command (ssh's own connection timeout is 15 s).
  std::chrono::milliseconds commandDeadline{std::chrono::seconds(30)};
  // A host that did not answer is not asked again in the same report; off
  // only to measure what asking it for every file costs.
  bool skipUnreachableHosts = true;
};

// Error codes of generateAuditReport.
inline constexpr int kAuditConfigUnreadable = 500;
inline constexpr int kAuditTopologyNotFound = 404;

// Fails only when config.json cannot be read (kAuditConfigUnreadable) or
// names no such topology (kAuditTopologyNotFound, "audit topology not
// found"); every other problem is an item of a check.
Result<AuditReport> generateAuditReport(const topology::ConfigStore& store, const std::string& topologyId,
                                        process::CommandRunner& runner, const AuditOptions& opts = {});

}  // namespace bv::inspect
