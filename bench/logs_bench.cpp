// Action-log reads at scale: fills the log database with 1,000,000 rows
// (or reuses a filled one) and times GET /logs and GET /executive-stats
// against an in-process server over loopback.
//
//   bench_logs_bench [--dir DIR] [--rows N] [--iterations K] [--only TEXT]
//
// With --dir the databases are kept there and reused by the next run.
#include <curl/curl.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "auth/password.hpp"
#include "auth/tokens.hpp"
#include "core/settings.hpp"
#include "db/database.hpp"
#include "handlers/routes.hpp"
#include "http/server.hpp"
#include "../tests/cpp/local_dates.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bvtest::dateBefore;

namespace {

// Rows spread over 400 days: 60 % tracked actions, results mostly Success.
bool fill(bv::db::Database& db, long rows) {
  // The table bounds are repeated as literals in the pick calls below (6 for tracked, 5 for
  // other), so a name added here must be counted there too. The results table is measured with
  // std::size: 8 of its 11 entries are Success, 2 Failed and 1 In Progress, so about 73 % of the
  // rows succeed.
  const char* tracked[] = {"Promote", "Apply", "UPDDISTR", "Compile", "Rollback", "Generate"};
  const char* other[] = {"Start Service", "Stop Service", "Restart Service", "Edit INI", "Set exclusive mode on"};
  const char* results[] = {"Success", "Success", "Success", "Success", "Success",    "Success",
                           "Success", "Success", "Failed",  "Failed",  "In Progress"};
  std::vector<std::string> users, tenants, dates;
  for (int i = 0; i < 40; ++i) users.push_back("user" + std::to_string(i));
  for (int i = 0; i < 12; ++i) tenants.push_back("Topology " + std::to_string(i));
  for (int d = 0; d < 400; ++d) dates.push_back(dateBefore(d));
  // The fixed seed repeats the same sequence of draws on each run, which keeps the figures of two
  // runs comparable.
  std::mt19937 rng(42);
  auto pick = [&](size_t n) { return size_t(rng() % n); };

  auto c = db.acquire();
  // One transaction holds all the inserts. Without it SQLite would commit after each row, and
  // filling a million rows would take far longer.
  if (!c.exec("BEGIN").ok()) return false;
  sqlite3_stmt* st = nullptr;
  const char* sql =
      "INSERT INTO log (date, time, finish_date, finish_time, user, tenant, origin_tenant, destination_tenant, "
      "service, action, origin, destination, result, log_result) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
  if (sqlite3_prepare_v2(c.handle(), sql, -1, &st, nullptr) != SQLITE_OK) return false;
  std::string detail(120, 'x');
  // The date index falls from 399 to 0 as i rises. With 1,000,000 rows, i = 0 gives 999999 * 400 /
  // 1000000 = 399, the oldest date, and the last row gives 0; each date gets 2,500 rows.
  for (long i = 0; i < rows; ++i) {
    // Older rows first, so ids grow with time as they do in a live log.
    const std::string& date = dates[size_t((rows - 1 - i) * 400 / rows)];
    char time[16];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", int(pick(24)), int(pick(60)), int(pick(60)));
    bool isTracked = pick(10) < 6;
    const char* action = isTracked ? tracked[pick(6)] : other[pick(5)];
    // The smaller of two draws favours low numbers: user0 comes up in 79 of 1,600 cases, user39 in
    // just 1 of 1,600. That makes about 625 rows in a million for user39, which the "rare" request
    // in main relies on.
    const std::string& user = users[std::min(pick(40), pick(40))];  // a few users do most of the work
    const std::string& tenant = tenants[pick(tenants.size())];
    const char* result = results[pick(std::size(results))];
    std::string env = "ENV" + std::to_string(pick(8));
    // SQLite numbers its parameters from 1. The 14 text calls below must keep the order of the
    // column list in the INSERT, as k just counts up. SQLITE_TRANSIENT makes SQLite copy each
    // value at once, which is needed because several arguments are temporary strings that are gone
    // when the call returns.
    int k = 1;
    auto text = [&](const std::string& v) { sqlite3_bind_text(st, k++, v.data(), int(v.size()), SQLITE_TRANSIENT); };
    text(date);
    text(time);
    text(date);
    text(time);
    text(user);
    text(tenant);
    text(tenant);
    text(tenant);
    text("appserver_" + env);
    text(action);
    text(env);
    text(env);
    text(result);
    text(detail);
    if (sqlite3_step(st) != SQLITE_DONE) {
      std::fprintf(stderr, "insert: %s\n", sqlite3_errmsg(c.handle()));
      sqlite3_finalize(st);
      return false;
    }
    // A statement that has been stepped must be reset before it can be bound again; the next row
    // then overwrites all 14 values.
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  return c.exec("COMMIT").ok();
}

// libcurl calls this for each piece of a body, so it appends. It must return the full byte count:
// any other number makes curl abort the transfer.
size_t sink(char* p, size_t s, size_t n, void* u) {
  static_cast<std::string*>(u)->append(p, s * n);
  return s * n;
}

// The three times are in milliseconds; status and bytes come from the last request alone.
struct Figures {
  double min, median, p95;
  long status;
  size_t bytes;
};

// Sends iterations + 1 requests on the caller's handle and times all but the first. Using one
// handle for every probe lets curl keep its connection open between requests where the server
// allows it.
Figures measure(CURL* c, const std::string& url, const std::string& auth, int iterations) {
  std::vector<double> ms;
  long status = 0;
  std::string body;
  curl_slist* h = curl_slist_append(nullptr, auth.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, sink);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  for (int i = 0; i < iterations + 1; ++i) {
    body.clear();
    auto t0 = Clock::now();
    curl_easy_perform(c);
    double d = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (i > 0) ms.push_back(d);  // the first call warms the page cache
  }
  // The header list is freed only after the last request, because curl keeps the pointer and does
  // not copy the list. The handle still points at this list and at body afterwards, so each call
  // sets both again before it performs anything.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(h);
  std::sort(ms.begin(), ms.end());
  // With 30 sorted times the median is index 15, the upper of the two middle ones, and p95 is
  // index 30 * 95 / 100 = 28, the second slowest.
  return {ms.front(), ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)], status, body.size()};
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  long rows = 1000000;
  int iterations = 30;
  std::string only;  // run only the requests whose label holds this text
  // Options are read in pairs: an unknown name is skipped along with its value, and a last name
  // with no value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--dir") {
      dir = argv[i + 1];
    } else if (a == "--rows") {
      rows = std::stol(argv[i + 1]);
    } else if (a == "--iterations") {
      iterations = std::stoi(argv[i + 1]);
    } else if (a == "--only") {
      only = argv[i + 1];
    }
  }
  bool temp = dir.empty();
  if (temp) {
    // mkdtemp writes the final name over the X's in tmpl, so it needs a buffer it can change.
    std::string tmpl = (fs::temp_directory_path() / "bv-logs-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
  }
  fs::create_directories(dir);

  auto mainDB = bv::db::Open(dir + "/brimvale.db", [] { return bv::auth::HashPassword("bench-admin"); });
  // The comma expression prints the message and then yields 1 as the exit code; the other early
  // returns here work the same way.
  if (!mainDB) return std::fprintf(stderr, "open main: %s\n", mainDB.message().c_str()), 1;
  auto logDB = bv::db::OpenLogDB(dir + "/brimvale_log.db");
  if (!logDB) return std::fprintf(stderr, "open log: %s\n", logDB.message().c_str()), 1;

  auto have = (*logDB)->query("SELECT COUNT(*) FROM log");
  long existing = have ? long(have->rows[0].integer(0)) : 0;
  // A kept database is only topped up: with 400,000 rows present and 1,000,000 wanted, 600,000 are
  // added. One that already holds more is left as it is, hence the max in the line printed below.
  if (existing < rows) {
    std::printf("filling %ld rows...\n", rows - existing);
    auto t0 = Clock::now();
    if (!fill(**logDB, rows - existing)) return std::fprintf(stderr, "fill failed\n"), 1;
    std::printf("filled in %.1f s\n", std::chrono::duration<double>(Clock::now() - t0).count());
  }
  std::printf("rows in log: %ld\n", std::max(existing, rows));

  bv::handlers::App app;
  app.settings = std::make_shared<bv::config::Settings>(bv::config::AppConfig{});
  app.mainDB = *mainDB;
  app.logDB = *logDB;
  app.baseDir = dir;
  app.configPath = dir + "/config.json";
  bv::http::Router router;
  bv::handlers::buildRouter(router, app);
  bv::http::ServerOptions o;
  o.address = "127.0.0.1";
  // Port 0 lets the system choose a free port, so the real number can be read from server.port()
  // only after listen has succeeded.
  o.port = 0;
  bv::http::Server server(router, o);
  if (auto s = server.listen(); !s) return std::fprintf(stderr, "listen: %s\n", s.message().c_str()), 1;
  server.start();
  std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  // The token is made directly from the app's own keys, so no login request comes before the
  // probes.
  std::string auth = "Authorization: Bearer " + bv::auth::GenerateTokens(*app.keys, "admin")->access;

  // The path is appended to the base address as it stands, so it must already be percent-encoded.
  // The name is what gets printed and what --only searches, with letter case counting. A goalMs of
  // 0 means there is no goal.
  struct Probe {
    const char* name;
    std::string path;
    double goalMs;
  };
  std::vector<Probe> probes = {
      {"GET /logs (first page)", "/logs", 50},
      {"GET /logs?page=500", "/logs?page=500", 50},
      {"GET /logs?user=user3 (filtered)", "/logs?user=user3", 50},
      {"GET /logs?action=Promote&tenant=Topology%201", "/logs?action=Promote&tenant=Topology%201", 50},
      {"GET /logs?result=Fail (filtered)", "/logs?result=Fail", 50},
      {"GET /logs?user=user39 (rare)", "/logs?user=user39", 50},
      {"GET /logs?date=<200 days ago>", "/logs?date=" + dateBefore(200), 50},
      {"GET /logs?service=ENV3 (no index: reads every row)", "/logs?service=ENV3", 0},
      {"GET /executive-stats?days=365", "/executive-stats?days=365", 300},
      {"GET /executive-stats?days=30", "/executive-stats?days=30", 300},
      {"GET /executive-stats?days=365&tenant=Topology 1", "/executive-stats?days=365&tenant=Topology%201", 300},
  };
  CURL* c = curl_easy_init();
  std::printf("\n%-52s %9s %9s %9s %7s  %s\n", "request", "min ms", "median", "p95", "goal", "status");
  for (auto& p : probes) {
    if (!only.empty() && std::string(p.name).find(only) == std::string::npos) continue;
    auto f = measure(c, base + p.path, auth, iterations);
    // The goal is held against the median, not p95, and missing it only marks the line; the exit
    // code stays 0.
    std::printf("%-52s %9.2f %9.2f %9.2f %7.0f  %ld (%zu bytes)%s\n", p.name, f.min, f.median, f.p95, p.goalMs,
                f.status, f.bytes, p.goalMs > 0 && f.median > p.goalMs ? "  OVER GOAL" : "");
  }
  curl_easy_cleanup(c);
  server.stop();
  // Only a folder made by this run is deleted; one named with --dir stays for the next run.
  if (temp) fs::remove_all(dir);
  return 0;
}
