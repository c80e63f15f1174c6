#pragma once
// The action log: one row per operation that changes something. Long
// operations write the row at the start ("In Progress") and finish it.
// Every statement waits at most 5 s, the wait for the connection included.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "core/result.hpp"
#include "db/database.hpp"

namespace bv::actionlog {

// Where rows go: the action-log database, or the main database's log table
// when no log database is open.
struct Store {
  db::DB main;
  db::DB log;
  db::Database& target() const { return log ? *log : *main; }
};

// Column name -> value (text normally; a number stays a number; null is NULL).
using Fields = nlohmann::json;

inline constexpr std::chrono::seconds kStatementLimit{5};

// Local "2024-05-31" and "14:03:09", the forms of date/time and finish_date/finish_time.
struct Stamp {
  std::string date;
  std::string time;
};
Stamp now();

// user: caller (the signed-in user of the request) when non-empty, else
// fields["user"] when non-empty text, else "scheduler".
Result<std::int64_t> SaveLog(const Store& s, const std::string& caller, const Fields& f);
// result "In Progress", finish columns NULL.
Result<std::int64_t> SaveLogStart(const Store& s, const std::string& caller, const Fields& f);
// No caller is "", never a null pointer.
Result<std::int64_t> SaveLog(const Store&, std::nullptr_t, const Fields&) = delete;
Result<std::int64_t> SaveLogStart(const Store&, std::nullptr_t, const Fields&) = delete;
// finish_date, finish_time, log_result from f; result "Success" or "Failed".
Status SaveLogFinish(const Store& s, std::int64_t id, const Fields& f, bool success);
// log_result only (progress of a running row).
Status UpdateLogResult(const Store& s, std::int64_t id, const std::string& text);

// A JSON value as a bound SQL value; objects and arrays have none.
Result<db::Value> sqlValue(const nlohmann::json& v);

// Runs fn on a connection of db under the statement limit.
template <class Fn>
auto withLimit(db::Database& db, Fn fn) -> decltype(fn(std::declval<db::Conn&>())) {
  auto deadline = std::chrono::steady_clock::now() + kStatementLimit;
  auto c = db.acquireUntil(deadline);
  if (!c) return err("context deadline exceeded");
  c->setDeadline(deadline);
  return fn(*c);
}

}  // namespace bv::actionlog
