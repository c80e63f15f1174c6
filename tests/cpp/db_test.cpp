/*
 * Opens real SQLite files in temporary folders and checks what opening does to them: it creates
 * the schema, adds absent columns and seeds the admin user and group. Several tests first prepare
 * a file in an inner block, so that it is closed before db::Open sees it again. The other tests
 * cover how a path is resolved, how log rows move to their own database and how a deadline ends a
 * query.
 */
#include <gtest/gtest.h>

#include "auth/password.hpp"
#include "db/database.hpp"
#include "test_support.hpp"

using namespace bv;

namespace {
// Supplies the hash for the first admin password. It is passed to db::Open as a callback, so
// hashing happens only if the admin user has to be created.
Result<std::string> pw() { return auth::HashPassword("first-pw"); }
// Lists the tables by name without SQLite's internal ones. The sorted order is what lets the
// caller compare with a fixed list.
std::vector<std::string> tables(db::Database& d) {
  std::vector<std::string> out;
  auto r = d.query("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
  for (auto& row : r->rows) out.push_back(row.text(0));
  return out;
}
}  // namespace

TEST(Database, FreshStartCreatesSchemaAndSeeds) {
  bvtest::TempDir d;
  auto m = db::Open(d.file("data"), pw);  // a folder: default file name appended
  ASSERT_TRUE(m.ok()) << m.message();
  EXPECT_EQ((*m)->path(), d.file("data/brimvale.db"));
  EXPECT_EQ(tables(**m), (std::vector<std::string>{"audit_snapshots", "environment_access", "error_logs", "forum",
                                                   "groups", "log", "serv_user", "service_access",
                                                   "tenant_service", "topology_access", "users"}));
  auto u = (*m)->query("SELECT password, role, theme FROM users WHERE username='admin'");
  ASSERT_EQ(u->rows.size(), 1u);
  // The column holds a hash, so the password is verified and not compared as text.
  EXPECT_TRUE(auth::CheckPassword(u->rows[0].text(0), "first-pw"));
  EXPECT_EQ(u->rows[0].text(1), "admin");
  EXPECT_EQ(u->rows[0].text(2), "light");
  auto mode = (*m)->query("PRAGMA journal_mode");
  EXPECT_EQ(mode->rows[0].text(0), "wal");
  auto g = (*m)->query("SELECT name, active FROM groups WHERE group_id='admin'");
  EXPECT_EQ(g->rows[0].text(0), "Administrator");
}

// Seeds are treated differently on a second start: a deleted group comes back, but an existing
// admin is left as it is.
TEST(Database, SecondStartChangesNothingAndRestoresSeeds) {
  bvtest::TempDir d;
  {
    auto m = db::Open(d.file("x.db"), pw);
    ASSERT_TRUE(m.ok());
    auto h = auth::HashPassword("changed");
    (void)(*m)->run("UPDATE users SET password=? WHERE username='admin'", {*h});
    (void)(*m)->run("DELETE FROM groups WHERE group_id='admin'");
  }
  bool asked = false;
  // The flag records whether a password was requested at all, which the stored hash alone would
  // not show.
  auto m = db::Open(d.file("x.db"), [&] {
    asked = true;
    return auth::HashPassword("other");
  });
  ASSERT_TRUE(m.ok());
  EXPECT_FALSE(asked);  // admin exists: its password survives
  auto u = (*m)->query("SELECT password FROM users WHERE username='admin'");
  EXPECT_TRUE(auth::CheckPassword(u->rows[0].text(0), "changed"));
  auto g = (*m)->query("SELECT COUNT(*) FROM groups WHERE group_id='admin'");
  EXPECT_EQ(g->rows[0].integer(0), 1);
}

TEST(Database, OldUsersTableGainsColumns) {
  bvtest::TempDir d;
  {
    auto raw = db::Database::openFile(d.file("old.db"));
    ASSERT_TRUE(raw.ok());
    // This older layout has neither theme nor cellphone, the two columns read back below.
    ASSERT_TRUE((*raw)->exec("CREATE TABLE users (username TEXT PRIMARY KEY, password TEXT NOT NULL, name TEXT, "
                             "role TEXT, email TEXT, company TEXT)")
                    .ok());
    ASSERT_TRUE((*raw)->exec("INSERT INTO users VALUES ('bob','x','Bob','g1','b@x','c')").ok());
  }
  auto m = db::Open(d.file("old.db"), pw);
  ASSERT_TRUE(m.ok()) << m.message();
  auto r = (*m)->query("SELECT theme, cellphone FROM users WHERE username='bob'");
  ASSERT_TRUE(r.ok()) << r.message();
  // An existing row receives the default for theme, while cellphone has none and stays null.
  EXPECT_EQ(r->rows[0].text(0), "light");
  EXPECT_TRUE(r->rows[0].isNull(1));
}

TEST(Database, PathRule) {
  EXPECT_EQ(db::resolveDBPath("/srv/data", "brimvale.db"), "/srv/data/brimvale.db");
  // The suffix test is case-sensitive: "X.DB" counts as a folder and gets the default name, while
  // "main.db" is used as the file.
  EXPECT_EQ(db::resolveDBPath("/srv/data/X.DB", "brimvale.db"), "/srv/data/X.DB/brimvale.db");
  EXPECT_EQ(db::resolveDBPath("/srv/main.db", "brimvale.db"), "/srv/main.db");
}

TEST(Database, LogRowsMoveToTheLogDatabaseOnce) {
  bvtest::TempDir d;
  auto m = db::Open(d.file("main.db"), pw);
  ASSERT_TRUE(m.ok());
  // The gap between 2 and 5 shows that ids are carried over and not assigned anew.
  for (int id : {1, 2, 5})
    ASSERT_TRUE((*m)->run("INSERT INTO log (id, date, time, user, tenant, action) VALUES (?, '2024-01-01', "
                          "'10:00:00', 'admin', 'T', 'x')",
                          {std::int64_t(id)})
                    .ok());
  auto l = db::OpenLogDB(d.file("logs"));
  ASSERT_TRUE(l.ok());
  EXPECT_EQ((*l)->path(), d.file("logs/brimvale_log.db"));
  auto res = db::MigrateLogsToLogDB(**m, **l);
  EXPECT_FALSE(res.error);
  EXPECT_EQ(res.copied, 3);
  auto ids = (*l)->query("SELECT id FROM log ORDER BY id");
  ASSERT_EQ(ids->rows.size(), 3u);
  EXPECT_EQ(ids->rows[2].integer(0), 5);
  // Copied rows are removed from the main database, so a later run has none to copy twice.
  EXPECT_EQ((*m)->query("SELECT COUNT(*) FROM log")->rows[0].integer(0), 0);
  // The next id continues after the copied ones.
  ASSERT_TRUE((*l)->run("INSERT INTO log (date, time, user, tenant) VALUES ('d','t','u','t')").ok());
  // The highest copied id is 5, so the next insert gets 6.
  EXPECT_EQ((*l)->query("SELECT MAX(id) FROM log")->rows[0].integer(0), 6);
}

TEST(Database, MigrationErrorQuotesShortStatement) {
  bvtest::TempDir d;
  {
    auto raw = db::Database::openFile(d.file("bad.db"));
    // A view named like a table makes CREATE TABLE IF NOT EXISTS fail.
    ASSERT_TRUE((*raw)->exec("CREATE VIEW forum AS SELECT 1").ok());
    ASSERT_TRUE((*raw)->exec("CREATE TABLE users (username TEXT)").ok());
    ASSERT_TRUE((*raw)->exec("CREATE TABLE groups (group_id TEXT, name TEXT, active INTEGER)").ok());
  }
  auto m = db::Open(d.file("bad.db"), pw);
  ASSERT_FALSE(m.ok());
  // Only the prefix is compared, which tells a schema failure from other errors of opening.
  EXPECT_EQ(m.message().rfind("migrate: ", 0), 0u) << m.message();
}

TEST(Database, DeadlineStopsLongStatements) {
  bvtest::TempDir d;
  auto raw = db::Database::openFile(d.file("t.db"));
  auto c = (*raw)->acquire();
  // The deadline belongs to the acquired connection. The recursive query has no end of its own, so
  // only the 50 ms limit can stop it.
  c.setDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
  auto r = c.query(
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n) SELECT COUNT(*) FROM n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "context deadline exceeded");
}
