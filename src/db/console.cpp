#include "db/console.hpp"

namespace bv::db {

namespace {

// Whether anything but white space, ";" and comments follows the first statement.
bool hasMoreStatements(sqlite3* h, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(h, sql.c_str(), int(sql.size()), &st, &tail) != SQLITE_OK) return false;
  sqlite3_finalize(st);
  while (tail && *tail) {
    sqlite3_stmt* next = nullptr;
    const char* rest = nullptr;
    if (sqlite3_prepare_v2(h, tail, -1, &next, &rest) != SQLITE_OK) return true;
    if (next) {
      sqlite3_finalize(next);
      return true;
    }
    if (rest == tail) break;
    tail = rest;
  }
  return false;
}

}  // namespace

Result<Rows> runConsoleStatement(Database& db, const std::string& sql, const std::vector<Value>& params,
                                 const ConsoleLimits& limits) {
  auto c = db.acquire();
  if (hasMoreStatements(c.handle(), sql)) return err("more than one statement", kSeveralStatements);
  c.setDeadline(std::chrono::steady_clock::now() + limits.time);
  // An interrupted write is rolled back by SQLite with its statement.
  return c.query(sql, params, RowLimits{limits.rows, limits.bytes});
}

}  // namespace bv::db
