// Going back to an earlier repository folder by its time, through the routes.
#include <gtest/gtest.h>

#include <thread>

#include "identity_support.hpp"
#include "release_support.hpp"

using namespace bvtest;

namespace {

// Drives the rollback and history routes of a test server over a few numbered folders, then checks
// the answers, the rewritten INI files and the action log. RollbackSetup writes the folders, two
// INI files and the configuration, and sets the folder times last; a test then posts a timestamp
// and compares the INI text with what envSection would write. Folder times hang off one fixed
// base: 0003 lies at base + 300, 0004 at + 400 and 0005 at + 500. A successful rollback changes
// the INI files, so cases that depend on the starting state build a new setup.
constexpr std::time_t kT0 = 1700000000;

// PROD at apo/0005 (custom.rpo), JOBS shares its folder with its own custom
// file, FISCAL elsewhere. Folders 0003..0005 are 100 s apart.
struct RollbackSetup {
  TestServer srv;
  RollbackSetup() {
    auto& d = srv.dir();
    for (int i = 3; i <= 5; ++i) d.write("apo/000" + std::to_string(i) + "/tttm120.rpo", "r");
    d.write("apo/readme.txt", "a file, not a folder");
    // PROD and FISCAL share one file, so a rollback has to rewrite one section and leave its
    // neighbour as it was.
    d.write("a.ini", envSection("PROD", d.file("apo/0005"), d.file("apo/0005/custom.rpo")) +
                         envSection("FISCAL", d.file("other/0001"), d.file("other/0001/f.rpo")));
    // JOBS is in a second file but has PROD's SourcePath, so a rollback of PROD must look through
    // all the topology's INI files.
    d.write("b.ini", envSection("JOBS", d.file("apo/0005"), d.file("apo/0005/jobs.rpo")));
    d.write(
        "config.json",
        json::array({{{"id", 4}, {"name", "Produção"}, {"path_to_ini", {d.file("a.ini"), d.file("b.ini")}}}}).dump());
    // Must come after the writes above: creating a file in a folder updates that folder's
    // modification time and would undo the value set here.
    for (int i = 3; i <= 5; ++i) setMtime(d.file("apo/000" + std::to_string(i)), kT0 + 100 * i);
  }
  HttpResult rollback(const std::string& body) { return srv.post("/rollback-sourcepath/4/PROD", body); }
  std::string file(const std::string& rel) { return srv.dir().file(rel); }
};

}  // namespace

TEST(Rollback, HistoryListsSiblingFoldersNewestFirst) {
  RollbackSetup s;
  auto r = s.srv.get("/history-sourcepath/4/PROD");
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = r.json();
  EXPECT_EQ(j["message"], "Sourcepath history retrieved successfully");
  EXPECT_EQ(j["current_sourcepath"], s.file("apo/0005"));
  EXPECT_EQ(j["parent_directory"], s.file("apo"));
  // The parent also holds readme.txt, so a count of 3 shows that plain files are left out.
  EXPECT_EQ(j["folder_count"], 3);
  ASSERT_EQ(j["folders"].size(), 3u);
  EXPECT_EQ(j["folders"][0]["folder_name"], "0005");
  EXPECT_EQ(j["folders"][0]["is_current"], true);
  EXPECT_EQ(j["folders"][2]["folder_name"], "0003");
  // The route's creation time is the folder's modification time, the only one setMtime can set:
  // base + 100 * 3.
  EXPECT_EQ(j["folders"][2]["creation_timestamp"], kT0 + 300);
  EXPECT_EQ(j["folders"][2]["is_current"], false);
  // Date and time as in "2023-11-14 22:13:20" take 19 characters; checking only the length keeps
  // the test independent of the time zone.
  EXPECT_EQ(j["folders"][2]["creation_datetime"].get<std::string>().size(), 19u);

  EXPECT_EQ(s.srv.get("/history-sourcepath/9/PROD").json()["error"], "Tenant not found");
  EXPECT_EQ(s.srv.get("/history-sourcepath/4/NONE").json()["error"], "Current sourcepath not found in any INI file");
  // Open to every signed-in user.
  addUser(s.srv, "leitor", "nobody");
  EXPECT_EQ(callAs(s.srv, "leitor", "GET", "/history-sourcepath/4/PROD").status, 200);
}

TEST(Rollback, PicksTheFolderWithinFiveSecondsAndSharingSectionsFollow) {
  struct Case {
    std::int64_t offset;
    int status;
  } cases[] = {{3, 200}, {-5, 200}, {5, 200}, {6, 404}, {-6, 404}};
  // The window includes both ends: for 0003 at base + 300, requests for 295 and 305 match while
  // 294 and 306 do not. Folder 0004 at 400 is too far off to catch a miss.
  for (const auto& c : cases) {
    RollbackSetup s;
    auto r = s.rollback(json{{"selected_timestamp", kT0 + 300 + c.offset}}.dump());
    ASSERT_EQ(r.status, c.status) << c.offset << r.body;
    if (c.status == 404) {
      EXPECT_EQ(r.json()["error"], "No folder found matching the selected timestamp");
      // The copies made before the search are put back.
      EXPECT_FALSE(fs::exists(s.file("a.ini.bkp_brimvale")));
      continue;
    }
    auto j = r.json();
    std::string to = s.file("apo/0003");
    EXPECT_EQ(j["message"], "Sourcepath rollback completed successfully");
    EXPECT_EQ(j["selected_folder"], to);
    EXPECT_EQ(j["new_rpocustom"], to + "/custom.rpo");
    // PROD, the environment asked for, comes first, then JOBS, which shared its folder; FISCAL
    // must not appear.
    EXPECT_EQ(j["environments_updated"], json({"PROD", "JOBS"}));
    EXPECT_EQ(j["total_environments"], 2);
    // Comparing the whole file also proves that FISCAL's section and the layout came through
    // unchanged.
    EXPECT_EQ(s.srv.dir().read("a.ini"), envSection("PROD", to, to + "/custom.rpo") +
                                             envSection("FISCAL", s.file("other/0001"), s.file("other/0001/f.rpo")));
    // JOBS keeps its own custom file name.
    EXPECT_EQ(s.srv.dir().read("b.ini"), envSection("JOBS", to, to + "/jobs.rpo"));
    auto rows = s.srv.app().logDB->query("SELECT action, result, destination, log_result, tenant FROM log");
    // One row covers the whole request, with both environments joined in its destination column.
    ASSERT_EQ(rows->rows.size(), 1u);
    EXPECT_EQ(rows->rows[0].text(0), "Rollback");
    EXPECT_EQ(rows->rows[0].text(2), "[PROD JOBS]");
    EXPECT_EQ(rows->rows[0].text(3), to);
    EXPECT_EQ(rows->rows[0].text(4), "Produção");
  }
}

TEST(Rollback, TypesTiesSameFolderAndChecks) {
  {  // rpocustom only, given in capitals: sourcepath stays.
    RollbackSetup s;
    // The blanks and capitals show that the type is trimmed and compared without regard to case.
    auto r = s.rollback(json{{"selected_timestamp", kT0 + 300}, {"rollback_type", " RPOCUSTOM "}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["new_sourcepath"], "");
    EXPECT_EQ(s.srv.dir().read("a.ini"), envSection("PROD", s.file("apo/0005"), s.file("apo/0003/custom.rpo")) +
                                             envSection("FISCAL", s.file("other/0001"), s.file("other/0001/f.rpo")));
    EXPECT_EQ(s.srv.dir().read("b.ini"), envSection("JOBS", s.file("apo/0005"), s.file("apo/0003/jobs.rpo")));
  }
  {  // Two folders within reach: the first by name wins.
    RollbackSetup s;
    setMtime(s.file("apo/0004"), kT0 + 302);
    // With 0003 at 300 and 0004 moved to 302, a request for 301 is one second from both, so
    // closeness cannot decide.
    auto r = s.rollback(json{{"selected_timestamp", kT0 + 301}}.dump());
    EXPECT_EQ(r.json()["selected_folder"], s.file("apo/0003"));
  }
  {  // The current folder: 400 and a "same folder" row.
    RollbackSetup s;
    // Base + 500 is the time of 0005, the folder PROD already uses.
    auto r = s.rollback(json{{"selected_timestamp", kT0 + 500}}.dump());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "Cannot rollback to the same folder you are already using");
    auto rows = s.srv.app().logDB->query("SELECT action, result, log_result FROM log");
    // The refused attempt still leaves a row in the log, unlike a request that changes nothing
    // silently.
    ASSERT_EQ(rows->rows.size(), 1u);
    EXPECT_EQ(rows->rows[0].text(0), "Rollback - Same folder attempt");
    EXPECT_EQ(rows->rows[0].text(1), "Failed");
    EXPECT_EQ(rows->rows[0].text(2),
              "User attempted to rollback to the same folder already in use: " + s.file("apo/0005"));
  }
  {
    RollbackSetup s;
    struct Case {
      std::string body;
      std::string error;
    } cases[] = {
        {"{", "invalid request body"},
        {"{}", "selected_timestamp is required"},
        {R"({"selected_timestamp":"x"})", "invalid request body"},
        {R"({"selected_timestamp":5,"rollback_type":"rpo"})",
         "rollback_type must be \"sourcepath\", \"rpocustom\", or \"both\""},
    };
    // One setup serves all bodies because a refused one changes nothing. The last body's timestamp
    // of 5 matches no folder, yet the answer is about rollback_type, so the type is checked before
    // the folder search.
    for (const auto& c : cases) EXPECT_EQ(s.rollback(c.body).json()["error"], c.error) << c.body;
    // An INI file that cannot be written refuses before any copy is made.
    fs::remove(s.file("b.ini"));
    // A directory in the file's place cannot be opened for writing by any user, whereas cleared
    // permission bits would not stop root.
    fs::create_directories(s.file("b.ini"));
    auto r = s.rollback(json{{"selected_timestamp", kT0 + 300}}.dump());
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.json()["error"], "File " + s.file("b.ini") + " is not writable");
    EXPECT_FALSE(fs::exists(s.file("a.ini.bkp_brimvale")));
  }
}

TEST(Rollback, PointingProductionElsewhereTakesThePromotionRight) {
  RollbackSetup s;
  addUser(s.srv, "ana", "ops");
  // The first flag decides here: ana has it at 0 with the other four set and is refused, while bia
  // below passes with it at 1.
  grant(s.srv, 4, "ops", "PROD", 0, 1, 1, 1, 1);
  std::string body = json{{"selected_timestamp", kT0 + 300}}.dump();
  auto r = callAs(s.srv, "ana", "POST", "/rollback-sourcepath/4/PROD", body);
  EXPECT_EQ(r.status, 403);
  EXPECT_NE(s.srv.dir().read("a.ini").find(s.file("apo/0005")), std::string::npos);
  addUser(s.srv, "bia", "rel");
  grant(s.srv, 4, "rel", "PROD", 1);
  EXPECT_EQ(callAs(s.srv, "bia", "POST", "/rollback-sourcepath/4/PROD", body).status, 200);
}

// The route shares the server's INI file locks: an edit in progress on one of
// the topology's files holds the rollback back until it is done.
TEST(Rollback, WaitsForTheServersIniFileLock) {
  RollbackSetup s;
  // The lock is on b.ini, which holds only JOBS, so waiting here shows that the route locks the
  // topology's other files too.
  auto held = s.srv.app().iniLocks->lock(s.file("b.ini"));
  HttpResult r;
  std::thread call([&] { r = s.rollback(json{{"selected_timestamp", kT0 + 300}}.dump()); });
  // Gives the request time to reach the lock; without the pause the checks below could pass before
  // it had even started.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_NE(s.srv.dir().read("a.ini").find(s.file("apo/0005")), std::string::npos);
  EXPECT_FALSE(fs::exists(s.file("a.ini.bkp_brimvale")));
  // Releases the lock and has to precede the join, which would otherwise wait for a request that
  // is itself waiting for this lock. The result is read only after the join, so the two threads
  // never touch it at once.
  held = {};
  call.join();
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_NE(s.srv.dir().read("a.ini").find(s.file("apo/0003")), std::string::npos);
}
