#pragma once
// Reading and editing the action log table (the writes of running
// operations are in actionlog.hpp), and the figures of the statistics page.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "db/database.hpp"

namespace bv::db {

// One log row: the id as stored, every other column as text (a number in its
// shortest form) or null.
struct LogEntry {
  Value id;
  std::optional<std::string> date, time, finishDate, finishTime, user, tenant, originTenant, destinationTenant,
      service, action, origin, destination, result, logResult;
};

// The columns a list may filter on (a LIKE pattern each) and an edit may set.
inline constexpr const char* kLogFilterColumns[] = {
    "result", "date", "time", "user", "tenant", "service", "action", "origin_tenant", "origin", "destination_tenant",
    "destination"};
inline constexpr const char* kLogEditableColumns[] = {"date",    "time",   "finish_date", "finish_time",
                                                      "user",    "tenant", "service",     "action",
                                                      "origin",  "destination", "result", "log_result"};

struct LogFilter {
  std::string column;   // one of kLogFilterColumns
  std::string pattern;  // LIKE pattern
};

struct LogPage {
  std::int64_t matching = 0;  // rows matching the filters
  std::vector<LogEntry> entries;
};

// The columns a list may be ordered by. Ties fall back to the newest row
// first, so pages of a sorted list never share or skip a row.
enum class LogSortColumn { Id, Date, User, Tenant, Service, Action, Result };
struct LogOrder {
  LogSortColumn column = LogSortColumn::Id;
  bool descending = true;
};
// The column named by its API name ("id", "date", "user", ...); none for any other text.
std::optional<LogSortColumn> logSortColumn(std::string_view name);

// Newest first unless ordered otherwise; page counts from 1.
Result<LogPage> listLog(Database& db, const std::vector<LogFilter>& filters, int page, int perPage,
                        LogOrder order = {});
Result<std::optional<LogEntry>> findLogEntry(Database& db, const Value& id);
// Rows changed (0: no such id). Columns outside kLogEditableColumns are an error.
Result<std::int64_t> updateLogEntry(Database& db, const Value& id,
                                    const std::vector<std::pair<std::string, Value>>& changes);
Result<std::int64_t> deleteLogEntry(Database& db, const Value& id);

// The six actions the executive statistics track, in answer order.
struct TrackedAction {
  const char* action;
  const char* label;
};
inline constexpr TrackedAction kTrackedActions[] = {
    {"Promote", "Promoções"},   {"Apply", "Patches aplicados"}, {"UPDDISTR", "Atualizações de dicionário"},
    {"Compile", "Compilações"}, {"Rollback", "Rollbacks"},      {"Generate", "Compilers gerados"},
};

struct ActionCounts {
  std::int64_t total = 0, success = 0, failed = 0;
};

// Rows of the tracked actions dated on or after `since` (and of the tenant
// when given): counts per action (kTrackedActions order), per user, per date.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using TextCounts = std::unordered_map<std::string, std::int64_t, TextHash, std::equal_to<>>;
struct LogStats {
  std::array<ActionCounts, std::size(kTrackedActions)> actions{};
  TextCounts perUser;
  TextCounts perDate;
};
Result<LogStats> logStats(Database& db, const std::string& since, const std::string& tenant);

}  // namespace bv::db
