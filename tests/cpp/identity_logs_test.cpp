/*
 * Exercises the action log from both ends: rows are written through the actionlog functions, the
 * routes or plain SQL, then read back through the routes that list, sort, edit and summarise them.
 * Each test has its own TestServer, and several rely on row ids counting up from 1 in insertion
 * order. Log rows live in logDB, apart from mainDB, where the SQL console works. The last two
 * tests cover that console's refusals and the guard that turns a handler's exception into a
 * finished log row and a 500 answer.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "auth/tokens.hpp"
#include "db/actionlog.hpp"
#include "handlers/panic_guard.hpp"
#include "identity_support.hpp"
#include "local_dates.hpp"

using bvtest::dateBefore;
using bvtest::TestServer;
using nlohmann::json;
namespace actionlog = bv::actionlog;

namespace {

// Writes straight to the log database, past the rules that decide the user, so a test can choose
// any user and date. Time and service are fixed, and the finish columns stay NULL.
void addRow(TestServer& s, const std::string& date, const std::string& user, const std::string& tenant,
            const std::string& action, const std::string& result) {
  auto r = s.app().logDB->run(
      "INSERT INTO log (date, time, user, tenant, service, action, result) VALUES (?, '10:00:00', ?, ?, 'svc', ?, ?)",
      {date, user, tenant, action, result});
  ASSERT_TRUE(r.ok()) << r.message();
}

// Puts the name where CurrentUser() looks for it, so the caller can be varied without signing in.
// An empty name stands for nobody signed in.
bv::http::Request requestAs(const std::string& user) {
  bv::http::Request r;
  r.ctx[bv::auth::kCurrentUser] = user;
  return r;
}

// Reads through the API and not by SQL, so the checks see values as a client would.
json row(TestServer& s, std::int64_t id) { return s.get("/logs/" + std::to_string(id)).json(); }

}  // namespace

TEST(IdentityActionLog, WhoActedAndRowStates) {
  TestServer s;
  auto store = s.app().actionLog();
  // Taken once, so the finish date compared further down is the very one that was stored.
  auto now = actionlog::now();
  json base{{"date", now.date}, {"time", now.time}, {"tenant", "T1"}, {"service", "svc"}, {"action", "Promote"}};

  struct Case {
    std::string caller;  // empty: nobody signed in
    json user;           // fields["user"], null when absent
    std::string want;
  };
  // A signed-in caller wins over the user field, so "ana" is recorded even when the fields say
  // "bob". Without a caller, a non-empty string in the field is used; an absent, empty or
  // non-string value such as 5 falls back to "scheduler".
  for (const auto& c : std::vector<Case>{
           {"", nullptr, "scheduler"},
           {"", "", "scheduler"},
           {"", 5, "scheduler"},
           {"", "bob", "bob"},
           {"ana", "bob", "ana"},
       }) {
    json f = base;
    // Null in the table leaves the key out altogether; it does not send a JSON null.
    if (!c.user.is_null()) f["user"] = c.user;
    auto id = actionlog::SaveLog(store, bv::auth::CurrentUser(requestAs(c.caller)), f);
    ASSERT_TRUE(id.ok()) << id.message();
    EXPECT_EQ(row(s, *id)["user"], c.want) << c.user.dump();
  }

  // A long operation: start, progress, finish.
  json startFields = base;
  startFields["log_result"] = "starting";
  // Shows that SaveLogStart sets the result itself: the row reads "In Progress" whatever the
  // fields contain.
  startFields["result"] = "ignored";
  auto id = actionlog::SaveLogStart(store, "", startFields);
  ASSERT_TRUE(id.ok());
  auto r = row(s, *id);
  EXPECT_EQ(r["result"], "In Progress");
  EXPECT_TRUE(r["finish_date"].is_null());
  EXPECT_EQ(r["log_result"], "starting");
  // The progress text replaces "starting"; it is not appended to it.
  ASSERT_TRUE(actionlog::UpdateLogResult(store, *id, "half way").ok());
  EXPECT_EQ(row(s, *id)["log_result"], "half way");
  // The last argument decides the result: true stores "Success", false "Failed".
  ASSERT_TRUE(actionlog::SaveLogFinish(
                  store, *id, {{"finish_date", now.date}, {"finish_time", now.time}, {"log_result", "done"}}, true)
                  .ok());
  r = row(s, *id);
  EXPECT_EQ(r["result"], "Success");
  EXPECT_EQ(r["finish_date"], now.date);
  EXPECT_EQ(r["log_result"], "done");
  // Finishing a row a second time is accepted, and the later outcome overwrites the earlier one.
  ASSERT_TRUE(actionlog::SaveLogFinish(store, *id, {{"log_result", "again"}}, false).ok());
  EXPECT_EQ(row(s, *id)["result"], "Failed");

  // Values go in unchanged; the API shows text columns as text.
  json numeric = base;
  numeric["log_result"] = 42;
  auto nid = actionlog::SaveLog(store, "", numeric);
  ASSERT_TRUE(nid.ok());
  EXPECT_EQ(row(s, *nid)["log_result"], "42");
  json nested = base;
  // An object has no matching column value, so the save fails instead of storing its JSON text.
  nested["log_result"] = json::object();
  EXPECT_FALSE(actionlog::SaveLog(store, "", nested).ok());

  // Missing required columns fail with the database's error.
  auto bad = actionlog::SaveLog(store, "", {{"tenant", "T"}});
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.message().find("NOT NULL"), std::string::npos);

  // Without a log database the rows go to the main database's table.
  actionlog::Store mainOnly{s.app().mainDB, nullptr};
  auto mid = actionlog::SaveLog(mainOnly, "", base);
  ASSERT_TRUE(mid.ok());
  // Read by SQL because the /logs routes look in the log database, where this row is not.
  auto m = s.app().mainDB->query("SELECT user FROM log WHERE id = ?", {*mid});
  ASSERT_EQ(m->rows.size(), 1u);
  EXPECT_EQ(m->rows[0].text(0), "scheduler");
}

TEST(IdentityActionLog, PagingAndFilters) {
  TestServer s;
  // Row i gets id i + 1, so even ids belong to "admin", odd ids to "olga", and ids 1 to 10 to
  // "Alpha".
  for (int i = 0; i < 40; ++i)
    addRow(s, "2024-05-31", i % 2 ? "admin" : "olga", i < 10 ? "Alpha" : "Beta", "Promote", "Success");

  struct Case {
    std::string query;
    int page, perPage, totalPages;
    size_t rows;
    std::int64_t firstId;  // 0: no rows
  };
  // 40 rows at 18 a page make 3 pages, the last holding ids 4 to 1. Bad page values fall back to 1
  // and 18, and a page past the end is empty but still reports 3 pages. "adm" with "alp" leaves
  // ids 10, 8, 6, 4 and 2, hence 5 rows starting at 10.
  for (const auto& c : std::vector<Case>{
           {"", 1, 18, 3, 18, 40},
           {"?page=0&per_page=-3", 1, 18, 3, 18, 40},
           {"?page=abc&per_page=x", 1, 18, 3, 18, 40},
           {"?page=3", 3, 18, 3, 4, 4},
           {"?page=9", 9, 18, 3, 0, 0},
           {"?per_page=100", 1, 100, 1, 40, 40},
           {"?user=ADM", 1, 18, 2, 18, 40},            // substring, any letter case
           {"?user=adm&tenant=alp", 1, 18, 1, 5, 10},  // conditions joined with AND
           {"?tenant=Gamma", 1, 18, 0, 0, 0},
           {"?date=05-3&action=promo&result=succ", 1, 18, 3, 18, 40},
       }) {
    auto r = s.get("/logs" + c.query).json();
    EXPECT_EQ(r["page"], c.page) << c.query;
    EXPECT_EQ(r["perPage"], c.perPage) << c.query;
    EXPECT_EQ(r["totalPages"], c.totalPages) << c.query;
    ASSERT_EQ(r["logs"].size(), c.rows) << c.query;
    if (c.rows) {
      EXPECT_EQ(r["logs"][0]["id"], c.firstId) << c.query;
    }
  }
  // Checked on the raw text, because this fixes the key order and shows that unset columns are
  // sent as null, not left out.
  auto first = s.get("/logs?per_page=1").body;
  EXPECT_NE(
      first.find(
          R"("logs":[{"id":40,"date":"2024-05-31","time":"10:00:00","finish_date":null,"finish_time":null,"user":"admin","tenant":"Beta","origin_tenant":null,)"),
      std::string::npos)
      << first;
}

// The list answers what a plain "column LIKE %v%" query answers, whichever way
// it takes: value lists through the indexes, LIKE on a column with too many
// distinct values, newest-first walk or index fetch for rare matches.
TEST(IdentityActionLog, ListAgreesWithPlainLike) {
  TestServer s;
  auto& db = *s.app().logDB;
  {
    // A transaction belongs to one connection, so BEGIN, the inserts and COMMIT all go through
    // this one. The block ends its use before the server is queried.
    auto c = db.acquire();
    ASSERT_TRUE(c.exec("BEGIN").ok());
    // "Gam_ma" and "100%" contain characters that LIKE treats as wildcards.
    const char* tenants[] = {"Alpha", "Beta", "alpha two", "Gam_ma", "100%"};
    const char* actions[] = {"Promote", "Apply", "Start Service"};
    const char* results[] = {"Success", "Failed", "In Progress"};
    // One i % 3 picks action, result and service together, so "Promote" always comes with
    // "Success" and "other", and never with "Failed".
    for (int i = 0; i < 4800; ++i) {
      // More distinct users than the list rewrite takes.
      std::string user = i < 4200 ? "user" + std::to_string(i) : (i % 2 ? "admin" : "ops_1");
      // Spreads rows over nine months and ten days: i = 11 gives month 3 and day 11, so
      // "2024-03-11".
      std::string date = "2024-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10);
      // True for i = 7, 407 and so on up to 4407, so 12 of the 4800 rows are "Rare".
      std::string tenant = i % 400 == 7 ? "Rare" : tenants[i % 5];
      ASSERT_TRUE(c.run("INSERT INTO log (date, time, user, tenant, service, action, result) VALUES (?,?,?,?,?,?,?)",
                        {date, "10:00:00", user, tenant, i % 3 ? "svc" : "other", actions[i % 3], results[i % 3]})
                      .ok());
    }
    ASSERT_TRUE(c.exec("COMMIT").ok());
  }
  // "_" and "%" act as wildcards here and match any non-empty tenant. "nobody" and the pair "pro"
  // with "fail" match no row, which covers the empty list. "Rare" with "oth" leaves 4 of the 12
  // rare rows.
  const std::vector<std::vector<std::pair<std::string, std::string>>> cases = {
      {{"tenant", "alp"}},
      {{"tenant", "_"}},
      {{"tenant", "%"}},
      {{"tenant", "m_m"}},
      {{"tenant", "rare"}},
      {{"tenant", "nobody"}},
      {{"action", "PRO"}, {"result", "succ"}},
      {{"action", "pro"}, {"result", "fail"}},
      {{"date", "-03-"}, {"tenant", "a"}},
      {{"user", "ops"}},
      {{"user", "user21"}, {"tenant", "beta"}},
      {{"service", "oth"}, {"tenant", "Rare"}},
      {{"time", "10:"}},
  };
  // Turns each filter set into a request and into a plain LIKE query, then compares the ids of the
  // first two pages. The round name only labels failures, telling which way of fetching was in
  // use.
  auto check = [&](const std::string& round) {
    for (const auto& filters : cases) {
      std::string query, where, label;
      std::vector<bv::db::Value> params;
      for (const auto& [k, v] : filters) {
        // A bare percent sign would begin an escape sequence in the address, so it is sent as %25.
        query += (query.empty() ? "?" : "&") + k + "=" + (v == "%" ? "%25" : v == "100%" ? "100%25" : v);
        where += (where.empty() ? " WHERE " : " AND ") + k + " LIKE ?";
        // The value is bound with its own wildcards left active, which is the behaviour the route
        // has to match.
        params.emplace_back("%" + v + "%");
        label += k + "=" + v + " ";
      }
      auto expect = db.query("SELECT id FROM log" + where + " ORDER BY id DESC", params);
      ASSERT_TRUE(expect.ok()) << expect.message();
      size_t n = expect->rows.size();
      for (int page : {1, 2}) {
        auto r = s.get("/logs" + query + "&per_page=5&page=" + std::to_string(page)).json();
        // Rounds up: 12 matches make (12 + 4) / 5 = 3 pages, and no match makes 0.
        EXPECT_EQ(r["totalPages"], (n + 4) / 5) << label;
        std::vector<std::int64_t> want, got;
        // With 7 matches, page 2 covers indexes 5 and 6. With 3 matches it starts at 5, past the
        // end, and the wanted list stays empty.
        for (size_t i = size_t(page - 1) * 5; i < std::min(n, size_t(page) * 5); ++i)
          want.push_back(expect->rows[i].integer(0));
        for (auto& row : r["logs"]) got.push_back(row["id"].get<std::int64_t>());
        EXPECT_EQ(got, want) << round << ": " << label << " page " << page;
      }
    }
  };
  // At this point the ids run from 1 to 4800 without a gap.
  check("newest-first walk");
  // A far newest id leaves the walk's window empty: pages come through the indexes.
  ASSERT_TRUE(
      db.run("INSERT INTO log (id, date, time, user, tenant) VALUES (5000000, '2025-01-01', 't', 'x', 'y')").ok());
  // check() queries the expected ids afresh, which matters because the new row itself matches the
  // tenant filters "_" and "%".
  check("through the indexes");
}

// Sorted lists are ordered over all matching rows, not page by page: pages of
// two rows read back to back give the whole order, ties newest first.
TEST(IdentityActionLog, SortedPages) {
  TestServer s;
  struct Row {
    const char *date, *time, *user, *tenant, *result;
  };
  // Ids 1 to 5 follow this order. Rows 2 and 4 share date, time and, apart from letter case, user;
  // rows 1 and 5 share the user "bob". These pairs show how ties are broken.
  for (const Row& r : std::vector<Row>{{"2024-05-30", "12:00:00", "bob", "Beta", "Success"},
                                       {"2024-05-31", "09:00:00", "Ana", "Alpha", "Failed"},
                                       {"2024-05-30", "08:00:00", "carl", "Alpha", "Success"},
                                       {"2024-05-31", "09:00:00", "ana", "Gamma", "In Progress"},
                                       {"2024-05-29", "23:00:00", "bob", "Beta", "Failed"}}) {
    ASSERT_TRUE(s.app()
                    .logDB
                    ->run("INSERT INTO log (date, time, user, tenant, action, result) VALUES (?, ?, ?, ?, 'Edit', ?)",
                          {r.date, r.time, r.user, r.tenant, r.result})
                    .ok());
  }

  struct Case {
    std::string query;
    std::vector<std::int64_t> ids;
  };
  // Without a sort column the newest row comes first, while a named column sorts ascending unless
  // told otherwise. By user, ties stay newest first in both directions: 4 before 2 and 5 before 1.
  // By date, descending is the exact reverse of ascending, so rows 2 and 4 swap.
  for (const auto& c : std::vector<Case>{
           {"", {5, 4, 3, 2, 1}},
           {"order=asc", {1, 2, 3, 4, 5}},
           {"sort=id", {1, 2, 3, 4, 5}},
           {"sort=id&order=desc", {5, 4, 3, 2, 1}},
           {"sort=date", {5, 3, 1, 2, 4}},  // then by time, then the older row
           {"sort=date&order=desc", {4, 2, 1, 3, 5}},
           {"sort=user", {4, 2, 5, 1, 3}},  // letter case ignored; ties newest first
           {"sort=user&order=desc", {3, 5, 1, 4, 2}},
           {"sort=result&tenant=alp", {2, 3}},
           {"sort=tenant&order=desc&result=fail", {5, 2}},
       }) {
    std::vector<std::int64_t> got;
    // Three pages of two hold all five rows. When a filter leaves only two, the later pages are
    // empty and add nothing.
    for (int page = 1; page <= 3; ++page) {
      auto r = s.get("/logs?per_page=2&page=" + std::to_string(page) + "&" + c.query);
      ASSERT_EQ(r.status, 200) << c.query << " " << r.body;
      auto j = r.json();
      EXPECT_EQ(j["totalPages"], (c.ids.size() + 1) / 2) << c.query;
      for (auto& row : j["logs"]) got.push_back(row["id"].get<std::int64_t>());
    }
    EXPECT_EQ(got, c.ids) << c.query;
  }

  // Column names must match the accepted list exactly, so even "ID" is refused, and so is
  // log_result although it is a real column. Text added after a valid name is refused too, instead
  // of being passed on to the SQL.
  for (const auto& [query, error] : std::vector<std::pair<std::string, std::string>>{
           {"sort=log_result", "invalid sort column"},
           {"sort=ID", "invalid sort column"},
           {"sort=id%3B%20DROP%20TABLE%20log", "invalid sort column"},
           {"sort=user%20DESC", "invalid sort column"},
           {"sort=user&order=up", "invalid sort order"},
           {"order=desc%2C%20id", "invalid sort order"},
       }) {
    auto r = s.get("/logs?" + query);
    EXPECT_EQ(r.status, 400) << query;
    EXPECT_EQ(r.body, R"({"error":")" + error + "\"}\n") << query;
  }
  // All five rows are still there after the request that carried DROP TABLE.
  EXPECT_EQ(s.get("/logs").json()["logs"].size(), 5u);
}

TEST(IdentityActionLog, RowRoutes) {
  TestServer s;
  bvtest::addUser(s, "olga", "ops");
  // The body names "someone-else", but the row is stored under the signed-in "olga".
  auto created =
      bvtest::callAs(s, "olga", "POST", "/logs",
                     R"({"date":"2024-05-31","time":"10:00:00","tenant":"T","user":"someone-else","action":"Edit"})");
  ASSERT_EQ(created.status, 201) << created.body;
  auto id = created.json()["id"].get<std::int64_t>();
  EXPECT_EQ(created.body, R"({"message":"Log entry created successfully","id":)" + std::to_string(id) + "}\n");
  EXPECT_EQ(row(s, id)["user"], "olga");

  std::string path = "/logs/" + std::to_string(id);
  struct Step {
    std::string user, method, path, body;
    long status;
    std::string answer;
  };
  // The steps run in order against the one row created above. A malformed id is answered like an
  // unknown one, with 404. origin_tenant and id cannot be updated, so a body with only those has
  // nothing valid in it. An update may change the user, unlike creation, and a null clears the
  // column.
  for (const auto& st : std::vector<Step>{
           {"olga", "POST", "/logs", "[1,2]", 400, R"({"error":"Invalid JSON"})"},
           {"olga", "POST", "/logs", R"({"tenant":"T"})", 500, "NOT NULL"},
           {"olga", "GET", "/logs/999", "", 404, R"({"error":"Log entry not found"})"},
           {"olga", "GET", "/logs/abc", "", 404, R"({"error":"Log entry not found"})"},
           {"olga", "PUT", path, R"({"origin_tenant":"X","id":5})", 400,
            R"({"error":"No valid fields provided for update"})"},
           {"olga", "PUT", path, "nope", 400, R"({"error":"Invalid JSON"})"},
           {"olga", "PUT", "/logs/999", R"({"result":"Success"})", 404, R"({"error":"Log entry not found"})"},
           {"olga", "PUT", path, R"({"result":"Success","log_result":null,"user":"fixed"})", 200,
            R"({"message":"Log entry updated successfully"})"},
           {"olga", "DELETE", path, "", 403, R"({"error":"Access denied. Admin privileges required."})"},
       }) {
    auto r = bvtest::callAs(s, st.user, st.method, st.path, st.body);
    EXPECT_EQ(r.status, st.status) << st.method << " " << st.path << " " << st.body << "\n" << r.body;
    // An answer that starts with a brace is the whole expected body; anything else is a fragment
    // to look for, used where the database supplies the wording.
    if (st.answer[0] == '{')
      EXPECT_EQ(r.body, st.answer + "\n") << st.path;
    else
      EXPECT_NE(r.body.find(st.answer), std::string::npos) << r.body;
  }
  auto r = row(s, id);
  EXPECT_EQ(r["result"], "Success");
  EXPECT_TRUE(r["log_result"].is_null());
  EXPECT_EQ(r["user"], "fixed");
  // The refused update left no trace in the row.
  EXPECT_TRUE(r["origin_tenant"].is_null());

  // The same request that gave "olga" a 403 succeeds here, and repeating it finds no row.
  EXPECT_EQ(s.call("DELETE", path).body, std::string(R"({"message":"Log entry deleted successfully"})") + "\n");
  EXPECT_EQ(s.call("DELETE", path).status, 404);
}

TEST(IdentityActionLog, ExecutiveStatsDaysClamp) {
  TestServer s;
  struct Case {
    std::string query;
    int days;
  };
  // Text that is not a number gives the default of 30, while numbers are pulled into the range 1
  // to 365.
  for (const auto& c : std::vector<Case>{
           {"", 30}, {"?days=abc", 30}, {"?days=0", 1}, {"?days=-4", 1}, {"?days=7", 7}, {"?days=1000", 365}}) {
    auto r = s.get("/executive-stats" + c.query).json();
    EXPECT_EQ(r["days"], c.days) << c.query;
    // The window includes today, so 7 days begin 6 days ago.
    EXPECT_EQ(r["since"], dateBefore(c.days - 1)) << c.query;
    // Every day of the window has an entry, even when nothing happened on it.
    ASSERT_EQ(r["daily"].size(), size_t(c.days)) << c.query;
    EXPECT_EQ(r["daily"][0]["date"], dateBefore(c.days - 1));
    EXPECT_EQ(r["daily"].back()["date"], dateBefore(0));
    EXPECT_EQ(r["total_ops"], 0);
    EXPECT_EQ(r["success_rate"], 1) << c.query;  // nothing succeeded or failed
    ASSERT_EQ(r["actions"].size(), 6u);
  }
}

TEST(IdentityActionLog, ExecutiveStatsCounts) {
  TestServer s;
  std::string today = dateBefore(0), yesterday = dateBefore(1);
  addRow(s, today, "zoe", "T1", "Promote", "Success");
  addRow(s, today, "zoe", "T1", "Promote", "Success");
  addRow(s, today, "amy", "T1", "Promote", "Failed");
  addRow(s, today, "amy", "T2", "Apply", "In Progress");
  addRow(s, yesterday, "bob", "T2", "Compile", "Success");
  addRow(s, today, "bob", "T1", "Start", "Success");             // not a tracked action
  addRow(s, dateBefore(400), "old", "T1", "Promote", "Failed");  // before any window

  auto r = s.get("/executive-stats?days=365").json();
  EXPECT_EQ(r["tenant"], "");
  // Seven rows were added; "Start" is not tracked and the 400-day-old row lies outside the window,
  // which leaves 5.
  EXPECT_EQ(r["total_ops"], 5);
  // Only finished operations count: 3 successes and 1 failure give 3 / 4. The "In Progress" row is
  // left out.
  EXPECT_DOUBLE_EQ(r["success_rate"].get<double>(), 0.75);
  EXPECT_EQ(r["actions"][0].dump(), R"({"action":"Promote","failed":1,"label":"Promoções","success":2,"total":3})");
  EXPECT_EQ(r["actions"][1]["total"], 1);  // Apply, In Progress counts only in total
  EXPECT_EQ(r["actions"][1]["success"], 0);
  EXPECT_EQ(r["actions"][3]["action"], "Compile");
  EXPECT_EQ(r["actions"][3]["total"], 1);
  // Ties are broken by name.
  EXPECT_EQ(r["top_users"].dump(), R"([{"total":2,"user":"amy"},{"total":2,"user":"zoe"},{"total":1,"user":"bob"}])");
  // Two rows of "zoe" and two of "amy"; the untracked "Start" is missing here as well.
  EXPECT_EQ(r["daily"].back()["total"], 4);
  // The 365 entries end with today at index 364, so 363 is yesterday, with its single "Compile".
  EXPECT_EQ(r["daily"][363]["total"], 1);

  // The spaces around the tenant are trimmed before filtering. "T2" has only the "In Progress" row
  // today, so the total is 1 and the rate is again 1, as nothing has finished.
  auto one = s.get("/executive-stats?days=1&tenant=%20T2%20").json();
  EXPECT_EQ(one["tenant"], "T2");
  EXPECT_EQ(one["total_ops"], 1);
  EXPECT_EQ(one["success_rate"], 1);
  EXPECT_EQ(one["daily"].size(), 1u);

  // Key order of the answer.
  auto body = s.get("/executive-stats?days=2").body;
  std::vector<std::string> keys{"\"days\"",      "\"since\"", "\"tenant\"",    "\"actions\"",
                                "\"top_users\"", "\"daily\"", "\"total_ops\"", "\"success_rate\""};
  // The opening brace takes position 0, so even the first key lies beyond this start value.
  size_t last = 0;
  for (auto& k : keys) {
    auto at = body.find(k);
    ASSERT_NE(at, std::string::npos) << k;
    EXPECT_GT(at, last) << k;
    last = at;
  }
}

TEST(IdentityManageDatabase, ConsoleAndRefusals) {
  TestServer s;
  bvtest::addUser(s, "olga", "ops");
  const std::string kOnly =
      R"({"error":"Only SELECT, INSERT, UPDATE, DELETE, CREATE and DROP operations are allowed"})";
  const std::string kRequired = R"({"error":"SQL query is required"})";
  struct Step {
    std::string user, body;
    long status;
    std::string answer;
  };
  for (const auto& st : std::vector<Step>{
           {"olga", R"({"sql":"SELECT 1"})", 403, R"({"error":"Access denied. Admin privileges required."})"},
           {"admin", R"({"sql":""})", 400, kRequired},
           {"admin", R"({"sql":5})", 400, kRequired},
           {"admin", R"({"sql":"SELECT 1","params":"x"})", 400, kRequired},
           {"admin", "garbage", 400, kRequired},
           {"admin", R"j({"sql":"PRAGMA table_info(users)"})j", 403, kOnly},
           {"admin", R"({"sql":"WITH x AS (SELECT 1) SELECT * FROM x"})", 403, kOnly},
           {"admin", R"({"sql":"ATTACH DATABASE '/tmp/x.db' AS x"})", 403, kOnly},
           {"admin", R"({"sql":"/* c */ SELECT 1"})", 403, kOnly},
           {"admin", R"({"sql":"DELETE FROM groups; ATTACH DATABASE '/tmp/x.db' AS x"})", 400, "one SQL statement"},
           {"admin", R"({"sql":"SELEC 1"})", 403, kOnly},
           {"admin", R"({"sql":"SELECT * FROM nowhere"})", 500, "no such table"},
           {"admin",
            R"j({"sql":"  insert INTO groups (group_id, name, active) VALUES (?, ?, ?)","params":["g1","G; one",1]})j",
            200, R"({"message":"Query executed successfully"})"},
           {"admin", R"({"sql":"select group_id, name, active from groups where group_id = ?;","params":["g1"]})", 200,
            R"({"message":"Query executed successfully","results":[{"group_id":"g1","name":"G; one","active":1}]})"},
           {"admin", R"({"sql":"SELECT username FROM users WHERE username = ?","params":["' OR 1=1 --"]})", 200,
            R"({"message":"Query executed successfully","results":[]})"},
       }) {
    auto r = bvtest::callAs(s, st.user, "POST", "/db_manage", st.body);
    EXPECT_EQ(r.status, st.status) << st.body << "\n" << r.body;
    if (st.answer[0] == '{')
      EXPECT_EQ(r.body, st.answer + "\n") << st.body;
    else
      EXPECT_NE(r.body.find(st.answer), std::string::npos) << r.body;
  }
  EXPECT_EQ(s.get("/groups/admin").status, 200);  // the refused second statement never ran
  // The console works on the main database, not the action log.
  ASSERT_TRUE(s.call("POST", "/db_manage",
                     R"j({"sql":"INSERT INTO log (date, time, user, tenant) VALUES ('d','t','u','main')"})j")
                  .status == 200);
  // The row just inserted went to the log table of the main database, while /logs reads the log
  // database.
  EXPECT_EQ(s.get("/logs?tenant=main").json()["logs"].size(), 0u);
}

TEST(IdentityPanicGuard, FaultFinishesTheRowAndAnswers500) {
  TestServer s;
  auto store = s.app().actionLog();
  auto now = actionlog::now();
  // Still 0 when handed to the guard and set only inside the body, so the guard has to see the
  // later value to find the row.
  std::int64_t logId = 0;
  std::string seen;
  auto res = bv::handlers::panicGuard(
      "[test]", store, logId,
      [&]() -> bv::http::Response {
        auto id = actionlog::SaveLogStart(store, "", {{"date", now.date}, {"time", now.time}, {"tenant", "T"}});
        // Must be assigned before the throw, or the guard would have no row to finish.
        logId = *id;
        throw std::runtime_error("boom");
      },
      [&](const std::string& what) { seen = what; });
  // The client gets only the general message; the real text goes to the callback and the log row.
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "{\"error\":\"internal server error\"}\n");
  EXPECT_EQ(res.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(seen, "boom");
  ASSERT_GT(logId, 0);
  auto r = row(s, logId);
  EXPECT_EQ(r["result"], "Failed");
  EXPECT_EQ(r["log_result"], "Erro interno (panic): boom");
  EXPECT_EQ(r["finish_date"], now.date);
  EXPECT_FALSE(r["finish_time"].is_null());

  // No row started: only the answer. No fault: the body's own answer.
  std::int64_t none = 0;
  // Throws an int, which is not a std::exception, and passes no callback: the guard must cope with
  // both.
  auto res2 = bv::handlers::panicGuard("[test]", store, none, []() -> bv::http::Response { throw 7; });
  EXPECT_EQ(res2.status, 500);
  auto ok = bv::handlers::panicGuard("[test]", store, none, [] { return bv::http::textResponse(201, "fine"); });
  EXPECT_EQ(ok.status, 201);
  EXPECT_EQ(ok.body, "fine");
}
