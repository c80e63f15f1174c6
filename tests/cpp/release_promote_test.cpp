// Promotion against real INI files and repository folders: the three types,
// recycling of old folders, refused and blocked INI files, the lock, and the
// route's checks.
#include <gtest/gtest.h>

#include <thread>

#include "identity_support.hpp"
#include "release/promote.hpp"
#include "release_support.hpp"
#include "service/lock.hpp"

using namespace bvtest;
namespace release = bv::release;

namespace {

// hml/0002 promotes to prod (current folder prod/0003, listed in two INI files).
struct PromoteSetup {
  // The declaration order matters: log opens its database in this directory, so the installation
  // has to be built first and destroyed last.
  Install in;
  LogDB log{in.dir};
  std::vector<json> sent;

  // The default null leaves the property out of the configuration; other values, numbers or
  // strings, are written as given.
  explicit PromoteSetup(json history = nullptr) {
    in.repo("apo/hml/0002", {"A|2024-01-01 00:00:00|OK|USER|1"}, "hml-custom");
    // This file and the subfolder below must not reach the destination. extra.bin exists on both
    // sides with different content, so a test can tell which side filled the new folder.
    in.dir.write("apo/hml/0002/nao_atualizar.txt", "x");
    in.dir.write("apo/hml/0002/extra.bin", "hml-extra");
    in.dir.write("apo/hml/0002/sub/deep.txt", "deep");
    in.repo("apo/prod/0001");
    in.repo("apo/prod/0002");
    in.repo("apo/prod/0003", {"B|2024-01-01 00:00:00|OK|USER|2"}, "prod-custom");
    in.dir.write("apo/prod/0003/extra.bin", "prod-extra");
    // A folder without a number must neither influence the next number nor be recycled.
    in.dir.write("apo/prod/notnumbered/x", "x");
    in.dir.write("hml.ini", envSection("HOMOLOG", in.dir.file("apo/hml/0002"), in.dir.file("apo/hml/0002/hml.rpo")));
    // FISCAL belongs to the same tenant but runs from 0002, so a promotion of PRODUCAO has to
    // leave its section and its folder alone.
    in.dir.write("prod1.ini",
                 "; master\n" +
                     envSection("PRODUCAO", in.dir.file("apo/prod/0003"), in.dir.file("apo/prod/0003/custom.rpo")) +
                     envSection("FISCAL", in.dir.file("apo/prod/0002"), in.dir.file("apo/prod/0002/f.rpo")));
    // The second file spells the section in lower case and names another custom file, slave.rpo.
    // JOB is not a listed environment but shares folder 0003, so it has to move along.
    in.dir.write("prod2.ini",
                 envSection("producao", in.dir.file("apo/prod/0003"), in.dir.file("apo/prod/0003/slave.rpo")) +
                     "[JOB]\nSourcePath=" + in.dir.file("apo/prod/0003") +
                     "\nRPOCustom=" + in.dir.file("apo/prod/0003/custom.rpo") + "\n");
    json props = json::array();
    if (!history.is_null()) props.push_back({{"environment", "PRODUCAO"}, {"history", history}});
    // gone.ini is listed but never created: a missing file is passed over and does not stop the
    // promotion. The origin's id is the number 1 here and the string "1" in the request.
    in.config(json::array(
        {{{"id", 1}, {"name", "Homologação"}, {"environments", {"HOMOLOG"}}, {"path_to_ini", {in.dir.file("hml.ini")}}},
         {{"id", "p"},
          {"name", "Produção"},
          {"environments", {"PRODUCAO", "FISCAL"}},
          {"path_to_ini", {in.dir.file("prod1.ini"), in.dir.file("gone.ini"), in.dir.file("prod2.ini")}},
          {"properties", props}}}));
  }
  release::Outcome promote(const std::string& type) {
    auto c = jobContext(in, log, &sent);
    // The id starts at 0 and is passed by reference, as the log row is started inside Promote and
    // not by the caller.
    std::int64_t logId = 0;
    return release::Promote(c, {"1", "HOMOLOG", "p", "PRODUCAO", type}, logId);
  }
  std::vector<std::string> prodFolders() const {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(in.dir.file("apo/prod"))) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
  }
};

}  // namespace

// "both" takes the whole content from the origin. "standard" takes the origin's files but keeps
// the destination's custom repository. "custom" is the reverse: the destination's own files with
// the origin's custom repository on top.
TEST(Promote, EachTypeFillsTheNewFolderFromTheRightSide) {
  struct Case {
    std::string type;
    std::string custom, extra, label;
  } cases[] = {
      {"both", "hml-custom", "hml-extra", "Ambos"},
      {"standard", "prod-custom", "hml-extra", "RPO Padrão"},
      {"custom", "hml-custom", "prod-extra", "RPO Custom"},
  };
  for (const auto& c : cases) {
    PromoteSetup s;
    auto out = s.promote(c.type);
    ASSERT_EQ(out.status, 200) << c.type << ": " << out.error;
    // The highest number under apo/prod is 0003, so the new folder is 0004; "notnumbered" plays no
    // part.
    std::string dest = s.in.dir.file("apo/prod/0004");
    EXPECT_EQ(out.body["new_destination"], dest);
    EXPECT_EQ(out.body["origin_path"], s.in.dir.file("apo/hml/0002"));
    // The trailing space belongs to the message: the list of blocked files is appended right after
    // it when there is one.
    EXPECT_EQ(out.body["message"],
              "RPO files successfully promoted from HOMOLOG (Topology 1) to PRODUCAO (Topology p) ");
    EXPECT_EQ(s.in.dir.read("apo/prod/0004/custom.rpo"), c.custom) << c.type;
    EXPECT_EQ(s.in.dir.read("apo/prod/0004/extra.bin"), c.extra) << c.type;
    std::string repo = s.in.dir.read("apo/prod/0004/tttm120.rpo");
    // B is the destination's object and A the origin's, so a custom promotion must carry the old
    // standard repository forward.
    EXPECT_EQ(repo, c.type == "custom" ? rpoText({"B|2024-01-01 00:00:00|OK|USER|2"})
                                       : rpoText({"A|2024-01-01 00:00:00|OK|USER|1"}))
        << c.type;
    EXPECT_FALSE(fs::exists(dest + "/nao_atualizar.txt"));
    EXPECT_FALSE(fs::exists(dest + "/sub"));

    // Both INI files point at the new folder, each keeping its own custom file name; the
    // section that shared the old folder follows; the other environment stays.
    std::string p1 = s.in.dir.read("prod1.ini"), p2 = s.in.dir.read("prod2.ini");
    EXPECT_NE(p1.find("[PRODUCAO]\nSourcePath=" + dest + "\nRootPath=/totvs/data\nRPOCustom=" + dest + "/custom.rpo"),
              std::string::npos)
        << p1;
    EXPECT_NE(p1.find("SourcePath=" + s.in.dir.file("apo/prod/0002")), std::string::npos);
    // The comment at the top survives, so the INI file is edited in place of being rebuilt from
    // its parsed values.
    EXPECT_EQ(p1.rfind("; master\n", 0), 0u);
    EXPECT_NE(p2.find("RPOCustom=" + dest + "/slave.rpo"), std::string::npos) << p2;
    EXPECT_NE(p2.find("[JOB]\nSourcePath=" + dest + "\n"), std::string::npos) << p2;
    EXPECT_TRUE(fs::is_directory(s.in.dir.file("backup_ini")));

    auto rows = s.log.rows();
    ASSERT_EQ(rows.size(), 1u);
    // The row records topology names and a Portuguese label for the type, while the message to the
    // caller uses the ids.
    EXPECT_EQ(rows[0], json({"tester", "Homologação", "Promote RPO", "Promote", "HOMOLOG", "PRODUCAO", "Success",
                             "Promovido com Sucesso. Tipo: " + c.label + ". ", "Homologação", "Produção"}));
    ASSERT_FALSE(s.sent.empty());
    EXPECT_EQ(s.sent.back()["channel"], "alert");
    EXPECT_EQ(s.sent.back()["content"], out.body["message"]);
  }
}

// The limit counts the newest numbered folders, including the one just made: with 3, folders 0002
// to 0004 stay and 0001 goes. Without a property, or with 0, 1 or "2.5", nothing is removed. The
// string "2" works like a number: it would leave 0003 and 0004, but 0002 is still in use.
TEST(Promote, RecyclingKeepsHistoryAndNeverTheCurrentFolders) {
  struct Case {
    json history;
    std::vector<std::string> left;
  } cases[] = {
      {nullptr, {"0001", "0002", "0003", "0004", "notnumbered"}},
      {0, {"0001", "0002", "0003", "0004", "notnumbered"}},
      {1, {"0001", "0002", "0003", "0004", "notnumbered"}},
      {"2.5", {"0001", "0002", "0003", "0004", "notnumbered"}},
      {3, {"0002", "0003", "0004", "notnumbered"}},
      // 0002 is FISCAL's current folder: it stays although beyond the limit.
      {"2", {"0002", "0003", "0004", "notnumbered"}},
  };
  for (const auto& c : cases) {
    PromoteSetup s(c.history);
    ASSERT_EQ(s.promote("both").status, 200);
    EXPECT_EQ(s.prodFolders(), c.left) << c.history.dump();
  }
}

TEST(Promote, RefusedAndBlockedDestinationFiles) {
  {  // A destination INI that cannot be opened for writing: 403 before any folder is made.
    PromoteSetup s;
    fs::remove(s.in.dir.file("prod2.ini"));
    // A directory in the file's place cannot be opened for writing even by root, whom permission
    // bits would not stop.
    fs::create_directories(s.in.dir.file("prod2.ini"));
    auto out = s.promote("both");
    EXPECT_EQ(out.status, 403);
    EXPECT_EQ(out.error, "File " + s.in.dir.file("prod2.ini") + " is not writable");
    // All destination files are tried before the new folder is made, so a refusal leaves nothing
    // to undo.
    EXPECT_FALSE(fs::exists(s.in.dir.file("apo/prod/0004")));
    auto rows = s.log.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][6], "Failed");
    EXPECT_EQ(rows[0][7], "Erro: " + out.error);
    // The notification has a prefix of its own, different from the "Erro: " of the log row.
    EXPECT_EQ(s.sent.back()["content"], "Error occurred in promote_rpo: " + out.error);
  }
  {  // Duplicate keys: 422 naming the section and keys.
    PromoteSetup s;
    // Keys are compared without regard to case, so x and X count as the same key, and the message
    // names it once in lower case.
    s.in.dir.write("prod2.ini", s.in.dir.read("prod2.ini") + "[JOB]\nx=1\nX=2\n");
    auto out = s.promote("both");
    EXPECT_EQ(out.status, 422);
    EXPECT_EQ(out.error, "Duplicate keys found in section 'JOB' of " + s.in.dir.file("prod2.ini") + ": x");
  }
  {  // A file that cannot be staged still lets the promotion succeed, named in the suffix.
    PromoteSetup s;
    // prod2.ini itself can still be opened, so the early check passes. The directory occupies the
    // name of its staging file, so the trouble shows up later, when the new content is to be
    // written.
    fs::create_directories(s.in.dir.file("prod2.ini.stage"));
    auto out = s.promote("both");
    ASSERT_EQ(out.status, 200) << out.error;
    std::string msg = out.body["message"];
    EXPECT_NE(msg.find(") Blocked files not updated. Check: " + s.in.dir.file("prod2.ini")), std::string::npos) << msg;
    // One blocked file does not hold back the others: prod1.ini already points at the new folder.
    EXPECT_NE(s.in.dir.read("prod1.ini").find("SourcePath=" + s.in.dir.file("apo/prod/0004")), std::string::npos);
    EXPECT_NE(s.log.rows()[0][7].get<std::string>().find("Blocked files not updated"), std::string::npos);
  }
  {  // Origin missing from its INI files and destination missing from them.
    PromoteSetup s;
    // HOMOLOG is still listed in the configuration, but its section is gone from the INI file, and
    // that is where its folder is read. The second half needs a setup of its own, with an intact
    // origin, to get as far as the destination.
    s.in.dir.write("hml.ini", "[OTHER]\nsourcepath=/x\nrpocustom=/x/c.rpo\n");
    EXPECT_EQ(s.promote("both").error, "Origin environment 'HOMOLOG' not found in any .ini file of tenant");
    PromoteSetup t;
    t.in.dir.write("prod1.ini", "[X]\n");
    t.in.dir.write("prod2.ini", "[Y]\n");
    auto out = t.promote("both");
    EXPECT_EQ(out.status, 400);
    EXPECT_EQ(out.error, "Destination environment 'PRODUCAO' not found");
  }
}

TEST(Promote, ASecondPromotionWaitsForTheLockThenGets429) {
  PromoteSetup s;
  // The result has to be kept in a variable: the lock is held through it until release() is called
  // below.
  auto held = bv::service::AcquireLock(s.in.dir.file("brimvale.lck"), std::chrono::seconds(1));
  ASSERT_TRUE(held.ok());
  auto t0 = std::chrono::steady_clock::now();
  auto out = s.promote("both");
  // The lower bound proves that the promotion waited for the lock and did not give up at the first
  // try.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
  EXPECT_EQ(out.status, 429);
  EXPECT_EQ(out.error, "Another blocking process is running. Please wait..");
  // The lock comes before the log entry, so a promotion turned away here leaves no row.
  EXPECT_TRUE(s.log.rows().empty());
  held->release();
  EXPECT_EQ(s.promote("both").status, 200);
}

// Another INI edit of a destination file holds its lock: the promotion waits
// for it instead of writing under the other editor's feet.
TEST(Promote, WaitsForTheLockOfADestinationIniFile) {
  PromoteSetup s;
  // The context is built here instead of through promote(), so that the test and the promotion
  // lock through the same iniLocks.
  auto c = jobContext(s.in, s.log, &s.sent);
  std::string before = s.in.dir.read("prod1.ini");
  // The lock is on prod2.ini, but the file watched is prod1.ini. If it is unchanged, the promotion
  // collects its locks before it writes the first file.
  auto held = c.iniLocks->lock(s.in.dir.file("prod2.ini"));
  // The thread writes this and the test reads it after join(), so the two do not race.
  release::Outcome out;
  std::thread job([&] {
    std::int64_t logId = 0;
    out = release::Promote(c, {"1", "HOMOLOG", "p", "PRODUCAO", "both"}, logId);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(s.in.dir.read("prod1.ini"), before);
  // Assigning an empty value gives the lock back. It has to come before join(), or the test would
  // wait for a job that is waiting for the test.
  held = {};
  job.join();
  ASSERT_EQ(out.status, 200) << out.error;
  EXPECT_NE(s.in.dir.read("prod1.ini").find(s.in.dir.file("apo/prod/0004")), std::string::npos);
}

TEST(PromoteRoute, ChecksTheBodyAndTheRight) {
  TestServer srv;
  auto& d = srv.dir();
  d.write("apo/hml/0001/tttm120.rpo", "r");
  d.write("apo/prod/0001/tttm120.rpo", "p");
  d.write("hml.ini", envSection("HML", d.file("apo/hml/0001"), d.file("apo/hml/0001/c.rpo")));
  d.write("prod.ini", envSection("PRD", d.file("apo/prod/0001"), d.file("apo/prod/0001/c.rpo")));
  d.write("config.json",
          json::array({{{"id", 1}, {"name", "H"}, {"environments", {"HML"}}, {"path_to_ini", {d.file("hml.ini")}}},
                       {{"id", 2}, {"name", "P"}, {"environments", {"PRD"}}, {"path_to_ini", {d.file("prod.ini")}}}})
              .dump());
  // The rows follow the order of the checks: readable JSON, required fields, promotion type,
  // tenant, environments. A tenant id must be a string in the body even though the configuration
  // has numbers. The type is matched in exact case, so "Both" is refused, but it may be left out,
  // as the later rows do.
  struct Case {
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {"{", 400, "invalid request body"},
      {R"({"origin_tenant":1})", 400, "invalid request body"},
      {R"({"origin_tenant":"1","origin":"HML","destination_tenant":"2"})", 400,
       "Missing required fields in request body"},
      {R"({"origin_tenant":"1","origin":"HML","destination_tenant":"2","destination":"PRD","promotion_type":"Both"})",
       400, "promotion_type must be 'standard', 'custom', or 'both'"},
      {R"({"origin_tenant":"9","origin":"HML","destination_tenant":"2","destination":"PRD"})", 400,
       "No tenant found with id 9"},
      {R"({"origin_tenant":"1","origin":"XX","destination_tenant":"2","destination":"PRD"})", 400,
       "Origin environment 'XX' not found in tenant '1'"},
      {R"({"origin_tenant":"1","origin":"HML","destination_tenant":"2","destination":"YY"})", 400,
       "Destination environment 'YY' not found in tenant '2'"},
  };
  for (const auto& c : cases) {
    auto r = srv.post("/promote", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.json()["error"], c.error) << c.body;
  }
  addUser(srv, "ana", "ops");
  grant(srv, 2, "ops", "PRD", 0, 1);
  std::string ok = R"({"origin_tenant":"1","origin":"HML","destination_tenant":"2","destination":"PRD"})";
  EXPECT_EQ(callAs(srv, "ana", "POST", "/promote", ok).status, 403);
  // The refusal comes before any work on disk; the administrator's request with the same body then
  // creates this folder.
  EXPECT_FALSE(fs::exists(d.file("apo/prod/0002")));
  auto r = srv.post("/promote", ok);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["new_destination"], d.file("apo/prod/0002"));
  // "r" is the origin's repository and "p" the destination's, so without a promotion type the
  // standard repository is taken from the origin.
  EXPECT_EQ(d.read("apo/prod/0002/tttm120.rpo"), "r");
}
