#pragma once
// SQLite with one connection per database: statements on one database run
// one after the other. The guard counts waits for the profiling figures.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/result.hpp"

namespace bv::db {

using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

struct Row {
  std::vector<Value> cols;
  bool isNull(size_t i) const { return std::holds_alternative<std::nullptr_t>(cols.at(i)); }
  std::string text(size_t i) const;     // NULL -> ""
  std::int64_t integer(size_t i) const;  // NULL -> 0
  double real(size_t i) const;
};

struct Rows {
  std::vector<std::string> columns;
  std::vector<Row> rows;
};

struct PoolStats {
  int open = 1;
  int inUse = 0;
  int idle = 1;
  std::int64_t waitCount = 0;
  std::int64_t waitMs = 0;
};

class Database;

// Error codes of statements stopped by a limit (Error::code).
inline constexpr int kDeadlineExceeded = 1001;
inline constexpr int kResultTooLarge = 1002;

// Bounds on what one query may collect; 0 means no bound.
struct RowLimits {
  size_t rows = 0;
  size_t bytes = 0;  // text and blob bytes plus a few per cell
};

// Exclusive use of the connection for a sequence of statements.
class Conn {
 public:
  Conn(Database& db, std::unique_lock<std::timed_mutex> lk);
  Conn(Conn&&) = default;
  ~Conn();
  sqlite3* handle() const;
  Status exec(const std::string& sql);
  Result<std::int64_t> run(const std::string& sql, const std::vector<Value>& params = {});  // changes
  Result<Rows> query(const std::string& sql, const std::vector<Value>& params = {});
  // Fails with kResultTooLarge as soon as the rows collected pass the limits.
  Result<Rows> query(const std::string& sql, const std::vector<Value>& params, const RowLimits& limits);
  std::int64_t lastInsertId() const;
  // Statements after this fail with "context deadline exceeded" once the time passes.
  void setDeadline(std::optional<std::chrono::steady_clock::time_point> d);

 private:
  Database* db_;
  std::unique_lock<std::timed_mutex> lk_;
};

class Database {
 public:
  static Result<std::shared_ptr<Database>> openFile(const std::string& path);
  ~Database();
  Database(const Database&) = delete;

  Conn acquire();
  // Waits for the connection only until the deadline (nullopt after it).
  std::optional<Conn> acquireUntil(std::chrono::steady_clock::time_point deadline);
  // Single-statement helpers (take the connection for the one call).
  Status exec(const std::string& sql) { return acquire().exec(sql); }
  Result<std::int64_t> run(const std::string& sql, const std::vector<Value>& params = {}) {
    return acquire().run(sql, params);
  }
  Result<Rows> query(const std::string& sql, const std::vector<Value>& params = {}) {
    return acquire().query(sql, params);
  }
  PoolStats stats() const;
  const std::string& path() const { return path_; }
  sqlite3* raw() const { return h_; }

 private:
  friend class Conn;
  Database(sqlite3* h, std::string path) : h_(h), path_(std::move(path)) {}
  sqlite3* h_;
  std::string path_;
  std::timed_mutex mu_;
  std::atomic<int> inUse_{0};
  std::atomic<std::int64_t> waitCount_{0};
  std::atomic<std::int64_t> waitNs_{0};
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

using DB = std::shared_ptr<Database>;

// Main database: opens, migrates, seeds. initialAdminHash is asked only when
// the admin user has to be created; it gives the stored password hash.
Result<DB> Open(const std::string& path, const std::function<Result<std::string>()>& initialAdminHash);
Result<DB> OpenLogDB(const std::string& path);
struct MigrateResult {
  std::int64_t copied = 0;
  std::optional<Error> error;
};
MigrateResult MigrateLogsToLogDB(Database& main, Database& log);

// Applies the ".db" file-or-folder rule.
std::string resolveDBPath(const std::string& path, const std::string& defaultName);

}  // namespace bv::db
