/*
 * Steps shared by the environment handlers: finding a tenant's INI files and keeping its action
 * log row. A long action calls start and later finish, linked by the row id that start stores; an
 * action already done is written in one go by saveFinishedRow.
 */
#include "auth/tokens.hpp"
#include "core/logger.hpp"
#include "handlers/environments.hpp"
#include "topology/environments.hpp"

namespace bv::handlers {

// An empty optional means success, and a value is the answer to send back. out.name is filled only
// on success, so out must not be used after a refusal.
std::optional<Response> loadTenantInis(const topology::ConfigStore& topologies, const std::string& tenantId,
                                       TenantInis& out) {
  auto list = topologies.load();
  if (!list) return jsonError("Failed to load configuration", 500);
  const topology::Record* rec = topology::findText(**list, tenantId);
  if (!rec) return jsonError("Tenant not found", 404);
  out.iniFiles = rec->pathToIni;
  if (out.iniFiles.empty()) return jsonError("No INI files found for tenant", 404);
  out.name = rec->name;
  return std::nullopt;
}

// One tenant fills all three tenant columns, since origin and destination are environments of that
// same tenant.
void EnvironmentLog::start(Request& req, const char* route, const std::string& tenant, const char* service,
                           const char* action, const std::string& origin, const std::string& destination,
                           const char* text) {
  auto now = actionlog::now();
  auto row = actionlog::SaveLogStart(log, auth::CurrentUser(req),
                                     {{"date", now.date},
                                      {"time", now.time},
                                      {"tenant", tenant},
                                      {"service", service},
                                      {"action", action},
                                      {"origin", origin},
                                      {"destination", destination},
                                      {"origin_tenant", tenant},
                                      {"destination_tenant", tenant},
                                      {"log_result", text}});
  // A failed save is only logged and id keeps its earlier value, so the action itself goes on.
  if (row)
    id = *row;
  else
    logger::error(std::string(route) + ": start log row", {{"err", row.message()}});
}

void EnvironmentLog::finish(bool ok, const std::string& text) const {
  // No row was saved, so there is nothing to finish.
  if (id <= 0) return;
  auto now = actionlog::now();
  (void)actionlog::SaveLogFinish(log, id, {{"finish_date", now.date}, {"finish_time", now.time}, {"log_result", text}},
                                 ok);
}

// Start and finish get the same moment, from a single call to now(). f is a copy, so overwriting
// these keys leaves the caller's fields alone.
void saveFinishedRow(const actionlog::Store& log, Request& req, actionlog::Fields f) {
  auto now = actionlog::now();
  f["date"] = now.date;
  f["time"] = now.time;
  f["finish_date"] = now.date;
  f["finish_time"] = now.time;
  f["result"] = "Success";
  (void)actionlog::SaveLog(log, auth::CurrentUser(req), f);
}

}  // namespace bv::handlers
