/*
 * Wraps one SQLite handle per Database and lets one holder at a time use it. acquire or
 * acquireUntil locks the mutex and hands out a Conn, which runs statements and unlocks when it is
 * destroyed. The deadline lives in the Database, where SQLite's progress callback reads it, and it
 * is cleared with the Conn. Open and OpenLogDB resolve the path, create the directory, open the
 * file and bring the tables up to date before they return the database. MigrateLogsToLogDB moves
 * log rows from the main database to the log database.
 */
#include "db/database.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "core/strings.hpp"

namespace bv::db {

namespace fs = std::filesystem;

// NULL gives "", and a double is printed with six decimals, so 1.5 reads as "1.500000". A column
// index out of range throws, through at().
std::string Row::text(size_t i) const {
  const auto& v = cols.at(i);
  if (auto s = std::get_if<std::string>(&v)) return *s;
  if (auto n = std::get_if<std::int64_t>(&v)) return std::to_string(*n);
  if (auto d = std::get_if<double>(&v)) return std::to_string(*d);
  return {};
}
// A double is cut toward zero (2.9 gives 2); NULL and text that doesn't parse give 0.
std::int64_t Row::integer(size_t i) const {
  const auto& v = cols.at(i);
  if (auto n = std::get_if<std::int64_t>(&v)) return *n;
  if (auto d = std::get_if<double>(&v)) return std::int64_t(*d);
  if (auto s = std::get_if<std::string>(&v)) return parseInt(*s).value_or(0);
  return 0;
}
double Row::real(size_t i) const {
  const auto& v = cols.at(i);
  if (auto n = std::get_if<std::int64_t>(&v)) return double(*n);
  if (auto d = std::get_if<double>(&v)) return *d;
  return 0;
}

// lk must already own db's mutex; the count of holders goes up here and down in the destructor.
Conn::Conn(Database& db, std::unique_lock<std::timed_mutex> lk) : db_(&db), lk_(std::move(lk)) { db.inUse_++; }
Conn::~Conn() {
  // A Conn whose lock was moved to another one owns nothing and must not count down twice. The
  // deadline is reset in the body, before the member lk_ unlocks, so the next holder can't inherit
  // it or have its own erased.
  if (lk_.owns_lock()) {
    db_->deadline_.reset();
    db_->inUse_--;
  }
}
sqlite3* Conn::handle() const { return db_->h_; }

namespace {
std::string sqlErr(sqlite3* h) { return sqlite3_errmsg(h); }

Status bindAll(sqlite3_stmt* st, const std::vector<Value>& params) {
  for (size_t i = 0; i < params.size(); ++i) {
    // SQLite numbers parameters from 1, so params[0] binds to index 1.
    int idx = int(i + 1), rc;
    const auto& p = params[i];
    if (std::holds_alternative<std::nullptr_t>(p)) rc = sqlite3_bind_null(st, idx);
    else if (auto n = std::get_if<std::int64_t>(&p)) rc = sqlite3_bind_int64(st, idx, *n);
    else if (auto d = std::get_if<double>(&p)) rc = sqlite3_bind_double(st, idx, *d);
    else {
      auto& s = std::get<std::string>(p);
      // SQLITE_TRANSIENT makes SQLite take its own copy, so the string needn't outlive the
      // statement. The explicit length keeps zero bytes inside the text.
      rc = sqlite3_bind_text(st, idx, s.data(), int(s.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) return err(sqlite3_errstr(rc));
  }
  return {};
}

// A nonzero return makes SQLite stop the running statement with SQLITE_INTERRUPT, which exec and
// query report as kDeadlineExceeded. Without a deadline it returns 0 and the statement runs on.
int progressCb(void* arg) {
  auto* d = static_cast<std::optional<std::chrono::steady_clock::time_point>*>(arg);
  return (*d && std::chrono::steady_clock::now() > **d) ? 1 : 0;
}
}  // namespace

// The deadline covers everything run on this Conn from here until it is changed or the Conn is
// destroyed, not just the next statement.
void Conn::setDeadline(std::optional<std::chrono::steady_clock::time_point> d) { db_->deadline_ = d; }

Status Conn::exec(const std::string& sql) {
  char* msg = nullptr;
  int rc = sqlite3_exec(db_->h_, sql.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    // The message is copied before sqlite3_free releases it.
    std::string m = msg ? msg : sqlErr(db_->h_);
    sqlite3_free(msg);
    if (rc == SQLITE_INTERRUPT) return err("context deadline exceeded", kDeadlineExceeded);
    return err(m);
  }
  return {};
}

Result<Rows> Conn::query(const std::string& sql, const std::vector<Value>& params) {
  return query(sql, params, RowLimits{});
}

// Prepares, binds and steps one statement, copying its rows out, so the result stays valid after
// the statement is finalized. Text after the first statement is not run; exec is the one that
// takes several. A limit of 0 means no limit.
Result<Rows> Conn::query(const std::string& sql, const std::vector<Value>& params, const RowLimits& limits) {
  sqlite3_stmt* st = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_->h_, sql.c_str(), int(sql.size()), &st, &tail);
  if (rc != SQLITE_OK) return err(sqlErr(db_->h_));
  // SQLite gives no statement for text that is empty or holds only comments; that counts as
  // success without rows.
  if (!st) return Rows{};
  // Finalizes the statement on every way out below, including the early returns on a limit or an
  // error.
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(st, sqlite3_finalize);
  if (auto b = bindAll(st, params); !b) return b.error();
  Rows out;
  int n = sqlite3_column_count(st);
  for (int i = 0; i < n; ++i) out.columns.emplace_back(sqlite3_column_name(st, i));
  size_t bytes = 0;
  for (;;) {
    rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      if (rc == SQLITE_INTERRUPT) return err("context deadline exceeded", kDeadlineExceeded);
      return err(sqlErr(db_->h_));
    }
    // Checked once a further row has arrived, so a result of exactly limits.rows rows passes: with
    // a limit of 2, the third row fails.
    if (limits.rows && out.rows.size() >= limits.rows) return err("result too large", kResultTooLarge);
    Row r;
    r.cols.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
      switch (sqlite3_column_type(st, i)) {
        case SQLITE_NULL: r.cols.emplace_back(nullptr); break;
        case SQLITE_INTEGER: r.cols.emplace_back(std::int64_t(sqlite3_column_int64(st, i))); break;
        case SQLITE_FLOAT: r.cols.emplace_back(sqlite3_column_double(st, i)); break;
        // Text and blobs both end up as strings. sqlite3_column_text comes before
        // sqlite3_column_bytes because the call may convert the value, and the length must be that
        // of the converted form.
        default: {
          auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
          r.cols.emplace_back(std::string(p ? p : "", size_t(sqlite3_column_bytes(st, i))));
          bytes += size_t(sqlite3_column_bytes(st, i));
        }
      }
    }
    // Each cell counts 8 bytes on top of its text: three columns with 10 bytes of text in all add
    // 34. The row is already copied when the check comes, so one row can pass the limit in memory
    // before it is refused.
    bytes += size_t(n) * 8;
    if (limits.bytes && bytes > limits.bytes) return err("result too large", kResultTooLarge);
    out.rows.push_back(std::move(r));
  }
  return out;
}

// The count is that of the latest INSERT, UPDATE or DELETE on the handle; a statement of another
// kind leaves the earlier number in place, so the result means something only for those three.
Result<std::int64_t> Conn::run(const std::string& sql, const std::vector<Value>& params) {
  auto r = query(sql, params);
  if (!r) return r.error();
  return std::int64_t(sqlite3_changes(db_->h_));
}

std::int64_t Conn::lastInsertId() const { return sqlite3_last_insert_rowid(db_->h_); }

Result<std::shared_ptr<Database>> Database::openFile(const std::string& path) {
  sqlite3* h = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still leave a handle, which holds the message and has to be closed.
    std::string m = h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
    if (h) sqlite3_close(h);
    return err(m);
  }
  // Waits up to 5 s for a lock held by another connection to the same file, instead of failing at
  // once.
  sqlite3_busy_timeout(h, 5000);
  // Keeps result codes to the primary ones, which the comparisons with SQLITE_INTERRUPT rely on.
  sqlite3_extended_result_codes(h, 0);
  auto db = std::shared_ptr<Database>(new Database(h, path));
  // The callback runs about every 1000 virtual machine steps and reads deadline_ through this
  // pointer. The Database is created on the heap first, so the address stays the same for as long
  // as the handle is in use.
  sqlite3_progress_handler(h, 1000, progressCb, &db->deadline_);
  return db;
}

Database::~Database() {
  if (h_) sqlite3_close_v2(h_);
}

Conn Database::acquire() {
  // Trying first keeps uncontended calls out of the wait statistics. The mutex is not recursive: a
  // thread that still holds a Conn of this Database must not acquire another one, or it waits for
  // itself.
  std::unique_lock<std::timed_mutex> lk(mu_, std::try_to_lock);
  if (!lk.owns_lock()) {
    auto t0 = std::chrono::steady_clock::now();
    lk.lock();
    waitCount_++;
    waitNs_ += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
  }
  return Conn(*this, std::move(lk));
}

std::optional<Conn> Database::acquireUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::timed_mutex> lk(mu_, std::try_to_lock);
  if (!lk.owns_lock()) {
    auto t0 = std::chrono::steady_clock::now();
    bool got = lk.try_lock_until(deadline);
    // A wait that ends without the lock is counted too, so timeouts show up in the statistics.
    waitCount_++;
    waitNs_ += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
    if (!got) return std::nullopt;
  }
  return Conn(*this, std::move(lk));
}

PoolStats Database::stats() const {
  PoolStats s;
  s.inUse = inUse_.load();
  // There is one connection per Database, so it is either in use or idle.
  s.idle = 1 - s.inUse;
  s.waitCount = waitCount_.load();
  s.waitMs = waitNs_.load() / 1000000;
  return s;
}

// A path that doesn't end in .db is taken as a directory: "/data" with "a.db" gives "/data/a.db",
// while "/data/b.db" stays as it is. The comparison minds letter case, and an empty path gives the
// default name alone.
std::string resolveDBPath(const std::string& path, const std::string& defaultName) {
  fs::path p(path);
  if (p.extension() != ".db") p /= defaultName;
  return p.string();
}

namespace {

Status makeDir(const std::string& file) {
  auto dir = fs::path(file).parent_path();
  // A bare file name has no parent; it lies in the current directory and needs nothing created.
  if (dir.empty()) return {};
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return err("mkdir " + dir.string() + ": " + ec.message());
  ::chmod(dir.c_str(), 0755);
  return {};
}

// Shared by the log tables of both databases, so that MigrateLogsToLogDB can copy rows column for
// column.
const char* kLogColumns =
    "id INTEGER PRIMARY KEY AUTOINCREMENT, date TEXT NOT NULL, time TEXT NOT NULL, finish_date TEXT, "
    "finish_time TEXT, user TEXT NOT NULL, tenant TEXT NOT NULL, origin_tenant TEXT, destination_tenant TEXT, "
    "service TEXT, action TEXT, origin TEXT, destination TEXT, result TEXT, log_result TEXT";

// Run at every open, and IF NOT EXISTS leaves a table that is there untouched. A column added to
// one of these texts therefore doesn't reach existing files; that takes an entry in
// kColumnMigrations.
std::vector<std::string> tableStatements() {
  return {
      "CREATE TABLE IF NOT EXISTS users (username TEXT PRIMARY KEY, password TEXT NOT NULL, name TEXT, role TEXT, "
      "email TEXT, company TEXT)",
      "CREATE TABLE IF NOT EXISTS groups (group_id TEXT PRIMARY KEY, name TEXT NOT NULL, active INTEGER NOT NULL)",
      "CREATE TABLE IF NOT EXISTS serv_user (username TEXT, service_id INTEGER, allow01 BOOLEAN, allow02 BOOLEAN, "
      "allow03 BOOLEAN, allow04 BOOLEAN, allow05 BOOLEAN, allow06 BOOLEAN, allow07 BOOLEAN, allow08 BOOLEAN, "
      "allow09 BOOLEAN, allow10 BOOLEAN, FOREIGN KEY (username) REFERENCES users(username), FOREIGN KEY "
      "(service_id) REFERENCES services(id))",
      std::string("CREATE TABLE IF NOT EXISTS log (") + kLogColumns +
          ", FOREIGN KEY (user) REFERENCES users(username))",
      "CREATE TABLE IF NOT EXISTS forum (id INTEGER PRIMARY KEY AUTOINCREMENT, uid TEXT NOT NULL, date TEXT NOT "
      "NULL, time TEXT NOT NULL, user_id TEXT NOT NULL, user_name TEXT NOT NULL, content TEXT NOT NULL, "
      "destination TEXT NOT NULL)",
      "CREATE TABLE IF NOT EXISTS tenant_service (tenant_id INTEGER, service_id INTEGER, PRIMARY KEY (tenant_id, "
      "service_id), FOREIGN KEY (tenant_id) REFERENCES tenants(id), FOREIGN KEY (service_id) REFERENCES "
      "services(id))",
      "CREATE TABLE IF NOT EXISTS error_logs (id INTEGER PRIMARY KEY AUTOINCREMENT, message TEXT, url TEXT, method "
      "TEXT, headers TEXT, status INTEGER, data TEXT, timestamp DATETIME DEFAULT CURRENT_TIMESTAMP)",
      "CREATE TABLE IF NOT EXISTS topology_access (topology_id INTEGER, group_id TEXT, allow01 INTEGER, allow02 "
      "INTEGER, allow03 INTEGER, allow04 INTEGER, allow05 INTEGER, PRIMARY KEY (topology_id, group_id))",
      "CREATE TABLE IF NOT EXISTS service_access (topology_id INTEGER, group_id TEXT, service TEXT, allow01 "
      "INTEGER, allow02 INTEGER, allow03 INTEGER, allow04 INTEGER, allow05 INTEGER, PRIMARY KEY (topology_id, "
      "group_id, service))",
      "CREATE TABLE IF NOT EXISTS environment_access (topology_id INTEGER, group_id TEXT, environment CHAR, "
      "allow01 INTEGER, allow02 INTEGER, allow03 INTEGER, allow04 INTEGER, allow05 INTEGER, PRIMARY KEY "
      "(topology_id, group_id, environment))",
      "CREATE TABLE IF NOT EXISTS audit_snapshots (instance_id TEXT NOT NULL, topology_id TEXT NOT NULL, grade "
      "TEXT, report_json TEXT, status TEXT NOT NULL DEFAULT 'pending', started_at TEXT, completed_at TEXT, "
      "duration_ms INTEGER, last_error TEXT, next_run_at TEXT, PRIMARY KEY (instance_id, topology_id))",
  };
}

// statement runs only when table has no column of that name, because ALTER TABLE ADD COLUMN fails
// on one that exists.
struct ColumnMigration {
  const char* table;
  const char* column;
  const char* statement;
};
const ColumnMigration kColumnMigrations[] = {
    {"users", "theme", "ALTER TABLE users ADD COLUMN theme TEXT DEFAULT 'light'"},
    {"users", "cellphone", "ALTER TABLE users ADD COLUMN cellphone TEXT"},
};

// Tables come first, then added columns, then the first group and user, since each step needs the
// one before. No transaction spans them, but each step is skipped when already done, so a call
// that failed halfway can be repeated.
Status migrate(Database& db, const std::function<Result<std::string>()>& initialAdminHash) {
  auto c = db.acquire();
  if (auto s = c.exec("PRAGMA journal_mode=WAL"); !s) return s;
  for (const auto& stmt : tableStatements()) {
    if (auto s = c.exec(stmt); !s) return err("migration " + quote(stmt.substr(0, 40)) + ": " + s.message());
  }
  for (const auto& m : kColumnMigrations) {
    // table_info returns one row per column of the table, with the column's name at index 1.
    auto cols = c.query(std::string("PRAGMA table_info(") + m.table + ")");
    if (!cols) return cols.error();
    bool present = false;
    for (auto& r : cols->rows)
      if (r.text(1) == m.column) present = true;
    if (!present) {
      if (auto s = c.exec(m.statement); !s)
        return err("column migration " + quote(m.statement) + ": " + s.message());
    }
  }
  auto g = c.query("SELECT COUNT(*) FROM groups WHERE group_id = 'admin'");
  if (!g) return g.error();
  if (g->rows.at(0).integer(0) == 0) {
    auto r = c.run("INSERT INTO groups (group_id, name, active) VALUES ('admin', 'Administrator', 1)");
    if (!r) return r.error();
  }
  auto u = c.query("SELECT COUNT(*) FROM users WHERE username = 'admin'");
  if (!u) return u.error();
  // The hash is asked for only when there is no admin user, so a database that has one opens
  // without the callback, and its password is never overwritten.
  if (u->rows.at(0).integer(0) == 0) {
    if (!initialAdminHash) return err("no password for the first admin");
    auto hash = initialAdminHash();
    if (!hash) return err("hash admin password: " + hash.message());
    auto r = c.run(
        "INSERT INTO users (username, password, name, role, email, company) VALUES ('admin', ?, 'Administrator', "
        "'admin', 'admin@example.com', 'Example Corp')",
        {*hash});
    if (!r) return r.error();
  }
  return {};
}

}  // namespace

Result<DB> Open(const std::string& pathIn, const std::function<Result<std::string>()>& initialAdminHash) {
  std::string path = resolveDBPath(pathIn, "brimvale.db");
  if (auto s = makeDir(path); !s) return err("create db dir: " + s.message());
  auto db = Database::openFile(path);
  if (!db) return err("open sqlite " + quote(path) + ": " + db.message());
  if (auto s = migrate(**db, initialAdminHash); !s) return err("migrate: " + s.message());
  return *db;
}

Result<DB> OpenLogDB(const std::string& pathIn) {
  std::string path = resolveDBPath(pathIn, "brimvale_log.db");
  if (auto s = makeDir(path); !s) return err("create log db dir: " + s.message());
  auto db = Database::openFile(path);
  if (!db) return err("open log sqlite " + quote(path) + ": " + db.message());
  // Holds the log database until the function returns, through all of the setup statements.
  auto c = (*db)->acquire();
  if (auto s = c.exec("PRAGMA journal_mode=WAL"); !s) return s.error();
  if (auto s = c.exec(std::string("CREATE TABLE IF NOT EXISTS log (") + kLogColumns + ")"); !s)
    return err("log db migration: " + s.message());
  // The log grows for years: the statistics read log_stats alone, and the
  // list's filters count through the one-column indexes.
  for (const char* idx : {"CREATE INDEX IF NOT EXISTS log_stats ON log (action, date, result, user, tenant)",
                          "CREATE INDEX IF NOT EXISTS log_user ON log (user)",
                          "CREATE INDEX IF NOT EXISTS log_tenant ON log (tenant)",
                          "CREATE INDEX IF NOT EXISTS log_result ON log (result)",
                          "CREATE INDEX IF NOT EXISTS log_date ON log (date)"}) {
    if (auto s = c.exec(idx); !s) return err("log db migration: " + s.message());
  }
  return *db;
}

// Copies first and deletes last: an error on the way returns before the DELETE, so the main table
// keeps its rows and the call can be repeated.
MigrateResult MigrateLogsToLogDB(Database& main, Database& log) {
  MigrateResult res;
  auto rows = main.query(
      "SELECT id, date, time, finish_date, finish_time, user, tenant, origin_tenant, destination_tenant, service, "
      "action, origin, destination, result, log_result FROM log ORDER BY id ASC");
  if (!rows) {
    res.error = err("read main log table: " + rows.message());
    return res;
  }
  auto c = log.acquire();
  // One transaction for all inserts, so a failure leaves none of them behind.
  if (auto s = c.exec("BEGIN"); !s) {
    res.error = err("begin log tx: " + s.message());
    return res;
  }
  // Ids are carried over, so when a row was copied before but not deleted from the main table, its
  // id is already taken and OR IGNORE passes over it instead of failing.
  const std::string ins =
      "INSERT OR IGNORE INTO log (id, date, time, finish_date, finish_time, user, tenant, origin_tenant, "
      "destination_tenant, service, action, origin, destination, result, log_result) VALUES "
      "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
  for (auto& r : rows->rows) {
    // Rows missing a required column can't be represented; skip them.
    if (r.isNull(1) || r.isNull(2) || r.isNull(5) || r.isNull(6)) continue;
    // r.cols is bound as it is, which requires the SELECT above and this INSERT to name the 15
    // columns in the same order.
    auto x = c.run(ins, r.cols);
    if (!x) {
      (void)c.exec("ROLLBACK");
      res.error = err("insert log row " + std::to_string(r.integer(0)) + ": " + x.message());
      return res;
    }
    res.copied++;
  }
  // The copy must be committed before the main table is emptied, or a failed commit would lose the
  // rows in both places.
  if (auto s = c.exec("COMMIT"); !s) {
    (void)c.exec("ROLLBACK");
    res.error = err("commit log migration: " + s.message());
    return res;
  }
  (void)main.exec("DELETE FROM log");
  return res;
}

}  // namespace bv::db
