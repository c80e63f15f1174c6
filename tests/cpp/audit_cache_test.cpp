// The audit snapshot cache: its queue (once per topology, bounded), the
// rows a refresh leaves, the due pass, the worker loop, and the snapshot
// routes with and without a running worker.
#include "handlers/audit_cache.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "db/audit_snapshots.hpp"
#include "identity_support.hpp"
#include "service_fixture.hpp"

namespace {

using bv::handlers::AuditCache;
using nlohmann::json;
using namespace std::chrono_literals;
using SysClock = std::chrono::system_clock;

// Checks the audit snapshot cache from its parsing helpers up to its HTTP routes. CacheBed runs
// AuditCache over a fresh database with a clock the test moves and a report function that counts
// its calls, so due times need no waiting. SnapshotServer puts the same cache behind a test server
// and lets each test decide whether a worker runs. In both, topologies enter the queue by request
// or by the due pass, refresh writes a row for each, and the tests read that row back. A started
// worker has to be stopped before it is joined.
TEST(AuditCache, IntervalFallsBackToAnHour) {
  // Only a whole, positive number of minutes counts. 1.5 and 15m fall back to 60 instead of being
  // read as 1 and 15.
  const std::pair<const char*, int> cases[] = {{nullptr, 60}, {"", 60},    {"0", 60},  {"-5", 60}, {"abc", 60},
                                               {"1.5", 60},   {"15m", 60}, {"90", 90}, {"1", 1}};
  for (auto [value, minutes] : cases)
    EXPECT_EQ(bv::handlers::auditRefreshInterval(value).count(), minutes) << (value ? value : "(unset)");
}

TEST(AuditCache, Rfc3339) {
  auto t = bv::handlers::parseRfc3339("2024-05-31T14:03:09-03:00");
  ASSERT_TRUE(t);
  // 14:03:09 at offset -03:00 is 17:03:09 UTC, which is this many seconds after the epoch; the Z
  // form on the next line must give the same instant.
  EXPECT_EQ(SysClock::to_time_t(*t), 1717174989);
  EXPECT_EQ(bv::handlers::parseRfc3339("2024-05-31T17:03:09Z"), t);
  EXPECT_EQ(bv::handlers::parseRfc3339("2024-05-31T17:03:09.25Z").has_value(), true);
  EXPECT_EQ(bv::handlers::parseRfc3339(bv::handlers::rfc3339(*t)), t);
  // Refused are a date alone, a blank in place of T, a missing offset, month 13 and an offset
  // without its colon.
  for (const char* bad : {"", "2024-05-31", "2024-05-31 17:03:09Z", "2024-05-31T17:03:09", "2024-13-01T00:00:00Z",
                          "2024-05-31T17:03:09+0300", "soon"})
    EXPECT_FALSE(bv::handlers::parseRfc3339(bad)) << bad;
}

// A cache over a fresh database and config.json, with a clock the test moves
// and a report that counts its runs.
struct CacheBed {
  // Members are destroyed in reverse order: the cache goes first, and the folder that holds the
  // database and config.json goes last.
  bvtest::TempDir d;
  bv::db::DB db;
  std::shared_ptr<bv::topology::ConfigStore> store;
  SysClock::time_point clock = SysClock::from_time_t(1717174989);
  // Atomic because the worker thread raises it while the test thread reads it.
  std::atomic<int> audits{0};
  std::unique_ptr<AuditCache> cache;

  // The default ids are a number, a text and an empty text. The number is addressed as "1", and
  // the empty one can never be queued.
  explicit CacheBed(AuditCache::Options o = {}, const std::string& config = R"([{"id": 1}, {"id": "b"}, {"id": ""}])") {
    auto opened = bv::db::Open(d.file("data"), [] { return bv::Result<std::string>(std::string("x")); });
    EXPECT_TRUE(opened.ok());
    db = *opened;
    d.write("config.json", config);
    store = std::make_shared<bv::topology::ConfigStore>(d.file("config.json"));
    // The clock is set before the options reach the cache at the end of this constructor. This
    // lambda and generate hold the bed's address, so the bed must stay where it is while the cache
    // lives.
    o.now = [this] { return clock; };
    auto generate = [this](const std::string& id) -> bv::Result<bv::inspect::AuditReport> {
      ++audits;
      // Loading on each run lets a test rewrite config.json and have the next refresh notice it.
      auto list = store->load();
      if (!list) return bv::err(list.message(), bv::inspect::kAuditConfigUnreadable);
      if (!bv::topology::findText(**list, id))
        return bv::err("audit topology not found", bv::inspect::kAuditTopologyNotFound);
      bv::inspect::AuditReport r;
      r.topology = "T" + id;
      r.grade = "yellow";
      r.checks.push_back({"ini_readable",
                          "Leitura dos arquivos INI",
                          "yellow",
                          "Alguns arquivos INI não puderam ser lidos.",
                          {{"a.ini", "erro"}}});
      return r;
    };
    cache = std::make_unique<AuditCache>(db, store, generate, o);
  }
  // An empty result means that there is no row. A failed query also gives an empty result, but
  // fails the test as well.
  std::optional<bv::db::AuditSnapshotRow> row(const std::string& id) {
    auto r = bv::db::getAuditSnapshot(*db, cache->instance(), id);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : std::nullopt;
  }
};

TEST(AuditCache, QueueTakesATopologyOnceAndIsBounded) {
  AuditCache::Options o;
  o.capacity = 3;
  CacheBed b(o);
  // No worker runs here, so nothing leaves the queue: 1, b and c fill the three places, the second
  // 1 is a duplicate and d finds no room.
  EXPECT_TRUE(b.cache->enqueue("1"));
  EXPECT_FALSE(b.cache->enqueue("1"));
  EXPECT_TRUE(b.cache->enqueue("b"));
  EXPECT_TRUE(b.cache->enqueue("c"));
  EXPECT_FALSE(b.cache->enqueue("d"));  // full
  EXPECT_EQ(b.cache->queued(), 3u);
}

TEST(AuditCache, RefreshRowsAndStaleness) {
  CacheBed b;
  EXPECT_EQ(b.cache->instance(), b.d.file("config.json"));
  const auto t0 = b.clock;
  b.cache->refresh("1");
  auto r = b.row("1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, "completed");
  EXPECT_EQ(r->grade, "yellow");
  EXPECT_EQ(r->startedAt, bv::handlers::rfc3339(t0));
  EXPECT_EQ(r->completedAt, bv::handlers::rfc3339(t0));
  EXPECT_EQ(r->nextRunAt, bv::handlers::rfc3339(t0 + 60min));
  EXPECT_TRUE(r->lastError.empty());
  ASSERT_TRUE(r->reportJson);
  EXPECT_EQ(json::parse(*r->reportJson)["checks"][0]["items"][0]["location"], "a.ini");
  EXPECT_FALSE(b.cache->stale(*r));
  // The next run is t0 plus 60 minutes, and the clock now stands exactly there. The boundary
  // itself counts as due.
  b.clock += 60min;
  EXPECT_TRUE(b.cache->stale(*r));  // due now

  // A topology removed from config.json: failed, retried in 15 minutes.
  b.d.write("config.json", R"([{"id": "b"}])");
  b.cache->refresh("1");
  r = b.row("1");
  EXPECT_EQ(r->status, "failed");
  EXPECT_EQ(r->lastError, "audit topology not found");
  EXPECT_EQ(r->nextRunAt, bv::handlers::rfc3339(b.clock + 15min));
  EXPECT_TRUE(r->reportJson) << "the last good report stays";
  // The retry is still 15 minutes away, so the failed status makes the row stale, not the
  // schedule.
  EXPECT_TRUE(b.cache->stale(*r));

  // Running again clears the error and keeps the schedule; a row left running is stale.
  ASSERT_TRUE(bv::db::markAuditRunning(*b.db, b.cache->instance(), "1", bv::handlers::rfc3339(b.clock)).ok());
  r = b.row("1");
  EXPECT_EQ(r->status, "running");
  EXPECT_TRUE(r->lastError.empty());
  EXPECT_EQ(r->nextRunAt, bv::handlers::rfc3339(b.clock + 15min));
  EXPECT_TRUE(b.cache->stale(*r));
}

TEST(AuditCache, DuePassQueuesMissingAndDueRowsOnly) {
  CacheBed b;
  const std::string inst = b.cache->instance();
  b.cache->refresh("1");  // due in an hour
  ASSERT_TRUE(bv::db::markAuditRunning(*b.db, inst, "b", "not a time").ok());
  // This row is long overdue but belongs to another configuration file. Rows are kept per
  // instance, so it must not make topology 1 due here.
  ASSERT_TRUE(bv::db::markAuditRunning(*b.db, "/other/config.json", "1", "2000-01-01T00:00:00Z").ok());
  b.cache->enqueueExpired();
  EXPECT_EQ(b.cache->queued(), 1u);  // "b", unreadable next run; "1" not yet due; "" has no id
  // Topology 1 was due after 60 minutes and is now queued. b is still waiting from the first pass
  // and is not added again, which makes two.
  b.clock += 61min;
  b.cache->enqueueExpired();
  EXPECT_EQ(b.cache->queued(), 2u);

  // Without rows, 1 and b both count as missing and are queued. An unreadable config.json, below,
  // queues nothing and must not crash the pass.
  CacheBed noRows;
  noRows.cache->enqueueExpired();
  EXPECT_EQ(noRows.cache->queued(), 2u);
  CacheBed broken({}, "{broken");
  broken.cache->enqueueExpired();
  EXPECT_EQ(broken.cache->queued(), 0u);
}

TEST(AuditCache, WorkerRefreshesDueTopologiesThenQueuedOnes) {
  AuditCache::Options o;
  // The due pass runs at once, and the tick of an hour keeps a second one out of the test, so the
  // third audit can only come from enqueue.
  o.firstPass = 0ms;
  o.tick = 1h;
  CacheBed b(o);
  std::thread worker([&] { b.cache->run(); });
  EXPECT_TRUE(bvtest::eventually([&] { return b.row("1") && b.row("b") && b.row("b")->status == "completed"; }));
  // enqueue refuses a topology that is still held by the worker, hence the retries until it is
  // accepted.
  EXPECT_TRUE(bvtest::eventually([&] { return b.cache->enqueue("1"); }));  // free again once refreshed
  // The due pass accounts for two audits, 1 and b, and the queued 1 for the third.
  EXPECT_TRUE(bvtest::eventually([&] { return b.audits.load() == 3; }));
  // run returns only after stop, so joining first would hang.
  b.cache->stop();
  worker.join();
  EXPECT_FALSE(b.cache->running());
}

// A server with three topologies, where olga's group may view topology 1 but not refresh it and
// has no access to the others. The cache exists even if start is never called, which lets a test
// see the routes without a worker.
struct SnapshotServer {
  bvtest::TempDir d;
  std::unique_ptr<bvtest::TestServer> s;
  std::thread worker;

  explicit SnapshotServer(std::chrono::milliseconds firstPass) {
    d.write("a.ini", "[General]\n");
    bv::handlers::RouterOptions ro;
    ro.audit.firstPass = firstPass;
    json cfg = json::array({{{"id", 1}, {"name", "Um"}, {"path_to_ini", {d.file("a.ini")}}},
                            {{"id", 2}, {"name", "Dois"}},
                            {{"id", 3}, {"name", "Três"}}});
    s = std::make_unique<bvtest::TestServer>(cfg.dump(), "[setup]\n", ro);
    bvtest::addUser(*s, "olga", "ops");
    EXPECT_EQ(s->post("/topology_access", json{{"topology_id", 1},
                                               {"group_id", "ops"},
                                               {"allow01", 1},
                                               {"allow02", 0},
                                               {"allow03", 0},
                                               {"allow04", 0},
                                               {"allow05", 0}}
                                              .dump())
                  .status,
              200);
  }
  void start() {
    auto c = s->app().auditCache;
    worker = std::thread([c] { c->run(); });
    // A refresh request is answered with 503 while no worker runs, so start waits until the thread
    // is really in its loop.
    EXPECT_TRUE(bvtest::eventually([&] { return c->running(); }));
  }
  // This body runs before the members are destroyed, so the worker has ended before the server
  // goes. The thread is joined only if start was called.
  ~SnapshotServer() {
    s->app().auditCache->stop();
    if (worker.joinable()) worker.join();
  }
};

TEST(AuditSnapshotRoutes, WithoutAWorker) {
  SnapshotServer srv(0ms);
  auto& s = *srv.s;
  EXPECT_EQ(s.get("/audit-snapshot/1").json(), (json{{"topology_id", "1"}, {"status", "pending"}, {"stale", true}}));
  // Reading a missing snapshot queues nothing while there is no worker to take it.
  EXPECT_EQ(s.app().auditCache->queued(), 0u);
  auto r = s.post("/audit-refresh/1", "");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.json(), (json{{"error", "Audit worker unavailable"}}));
  EXPECT_EQ(s.get("/audit-snapshots").json(), json::array());
}

TEST(AuditSnapshotRoutes, PendingQueuedOnceThenServedWithItsReport) {
  SnapshotServer srv(1h);  // the worker runs but takes nothing before its first pass
  srv.start();
  auto& s = *srv.s;
  auto cache = s.app().auditCache;
  EXPECT_EQ(s.get("/audit-snapshot/1").json()["status"], "pending");
  EXPECT_EQ(s.get("/audit-snapshot/1").json()["status"], "pending");
  EXPECT_EQ(cache->queued(), 1u);
  // The two reads above already queued topology 1, so asking again adds nothing; topology 2 is new
  // to the queue.
  EXPECT_EQ(s.post("/audit-refresh/1", "").json(), (json{{"queued", false}}));
  EXPECT_EQ(s.post("/audit-refresh/2", "").json(), (json{{"queued", true}}));
  EXPECT_EQ(s.post("/audit-refresh/99", "").status, 404);
  EXPECT_EQ(bvtest::callAs(s, "olga", "POST", "/audit-refresh/1").status, 403);

  // Called on the test's own thread, because the worker is idle until its first pass an hour from
  // now.
  cache->refresh("1");
  auto snap = s.get("/audit-snapshot/1").json();
  EXPECT_EQ(snap["status"], "completed");
  EXPECT_EQ(snap["stale"], false);
  EXPECT_EQ(snap["report"]["topology"], "Um");
  EXPECT_EQ(snap["grade"], snap["report"]["grade"]);
  EXPECT_FALSE(snap.contains("last_error"));

  auto list = s.get("/audit-snapshots").json();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["topology_id"], "1");
  EXPECT_FALSE(list[0].contains("report"));
  EXPECT_EQ(bvtest::callAs(s, "olga", "GET", "/audit-snapshot/1").status, 200);
  EXPECT_EQ(bvtest::callAs(s, "olga", "GET", "/audit-snapshot/2").status, 403);

  // A snapshot whose next run has passed is served stale and queued in the same request, once.
  cache->refresh("3");
  // This cache runs without a test clock, so the row's due time is moved into the past instead.
  ASSERT_TRUE(
      s.app()
          .mainDB->run("UPDATE audit_snapshots SET next_run_at = '2000-01-01T00:00:00Z' WHERE topology_id = '3'")
          .ok());
  // Earlier requests are still in the queue, so the checks compare with this count and not with
  // fixed numbers.
  const auto before = cache->queued();
  snap = s.get("/audit-snapshot/3").json();
  EXPECT_EQ(snap["stale"], true);
  EXPECT_EQ(snap["report"]["topology"], "Três");
  EXPECT_EQ(cache->queued(), before + 1);
  EXPECT_EQ(s.get("/audit-snapshot/3").json()["stale"], true);
  EXPECT_EQ(cache->queued(), before + 1);

  // Only 1 and 3 have been refreshed and have rows; 2 is merely queued. olga sees the one she has
  // access to.
  EXPECT_EQ(s.get("/audit-snapshots").json().size(), 2u);
  EXPECT_EQ(bvtest::callAs(s, "olga", "GET", "/audit-snapshots").json().size(), 1u);
}

}  // namespace
