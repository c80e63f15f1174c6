// The service INI editor: whole-text edits with backups and edit texts in the
// action log, by service name (local, compiler, name@host over the loopback
// sshd) and by path, and who may read which file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>

#include "handlers/service_ini.hpp"
#include "identity_support.hpp"
#include "ini/service_edit.hpp"
#include "service/locate.hpp"
#include "service_fixture.hpp"
#include "topology/config_store.hpp"
#include "test_support.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

namespace fs = std::filesystem;
using bv::ini::IniBackup;
using bvtest::TempDir;
using bvtest::TestServer;
using nlohmann::json;

// Reads in binary so that CR LF reaches the checks unchanged. A file that cannot be opened yields
// an empty string, the same answer as an empty file, so tests that care whether a file is there
// ask fs::exists as well.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the parent folders first, because an ofstream does not, and then replaces whatever the
// file held. Binary mode keeps the line ends exactly as given.
void writeFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Lines count from 1 and each ends in LF, so numberedLines(3) is "line1\nline2\nline3\n". Callers
// search for "line10\n" with its line end, which cannot match line100 to line109, and replace 7
// characters: the six of "line10" and the LF.
std::string numberedLines(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "line" + std::to_string(i) + "\n";
  return s;
}

// Newest action-log row.
struct Row {
  // The fields stand in the column order of the SELECT in lastRow, which fills them by position.
  // As they are all strings, swapping two here or there would still compile and would only show as
  // wrong values.
  std::string tenant, service, action, origin, result, logResult, user, date, finishDate, time, finishTime,
      destination;
};
// A failed query or an empty log gives a Row of empty strings, so the comparison in the calling
// test fails with a readable difference instead of reading past the end of the rows.
Row lastRow(TestServer& srv) {
  auto r = srv.app().logDB->query(
      "SELECT tenant, service, action, origin, result, log_result, user, date, finish_date, time, finish_time, "
      "destination FROM log ORDER BY id DESC LIMIT 1",
      {});
  if (!r || r->rows.empty()) return {};
  const auto& x = r->rows[0];
  return {x.text(0), x.text(1), x.text(2), x.text(3), x.text(4),  x.text(5),
          x.text(6), x.text(7), x.text(8), x.text(9), x.text(10), x.text(11)};
}
// Answers -1 when the query fails, which no real count can be. Tests take the count before a group
// of refused requests and compare it afterwards to show that none of them was logged.
int rowCount(TestServer& srv) {
  auto r = srv.app().logDB->query("SELECT COUNT(*) FROM log", {});
  return r && !r->rows.empty() ? std::stoi(r->rows[0].text(0)) : -1;
}

// ---- texts -----------------------------------------------------------------

TEST(IniEditText, LineEndsAndDiff) {
  // CR LF counts as one line end and a lone CR as one too. After "c" come LF, CR LF and CR, three
  // line ends in all, hence the three LFs that close the expected text.
  EXPECT_EQ(bv::ini::uniformLineEnds("a\r\nb\rc\n\r\n\r"), "a\nb\nc\n\n\n");

  std::string before = numberedLines(200);
  std::string after = before;
  after.replace(after.find("line10\n"), 7, "changed\n");
  struct Case {
    std::string before, after, want;
  };
  const Case cases[] = {
      {"same\n", "same\n", "(sem alterações de conteúdo)"},
      {before, after, "Linhas a partir de 10:\n--- ANTES ---\nline10\n--- DEPOIS ---\nchanged"},
      {"a\nb\n", "a\nx\ny\nb\n", "Linhas a partir de 2:\n--- ANTES ---\n\n--- DEPOIS ---\nx\ny"},
      {"a\nb\nc", "a\nc", "Linhas a partir de 2:\n--- ANTES ---\nb\n--- DEPOIS ---\n"},
      // Repeated lines: the trailing match never reaches into the leading one.
      {"x\nx\n", "x\nx\nx\n", "Linhas a partir de 3:\n--- ANTES ---\n\n--- DEPOIS ---\nx"},
      {"", "new", "Linhas a partir de 1:\n--- ANTES ---\n\n--- DEPOIS ---\nnew"},
  };
  for (const auto& c : cases) EXPECT_EQ(bv::ini::iniEditDiff(c.before, c.after), c.want) << c.after;

  // The limit applies to each side by itself: of the 5000 characters before the change 4000
  // remain, followed by the marker on its own line, while the short text after the change appears
  // whole.
  std::string big(5000, 'y');
  EXPECT_EQ(bv::ini::iniEditDiff("k\n" + big + "\nz", "k\nshort\nz"),
            "Linhas a partir de 2:\n--- ANTES ---\n" + std::string(4000, 'y') +
                "\n… (truncado)\n--- DEPOIS ---\nshort");
}

TEST(IniEditText, WriteAndVerify) {
  TempDir d;
  std::string path = d.file("appserver.ini");
  writeFile(path, "old\n");
  ASSERT_TRUE(bv::ini::writeAndVerify(path, "new\n", "").ok());
  EXPECT_EQ(readFile(path), "new\n");
  EXPECT_FALSE(fs::exists(path + ".tmp"));

  // The parent folder is missing, and the editor must report that rather than create it. This
  // message names the plain ".tmp" path, unlike the rename failure below, whose message carries
  // the generated name.
  auto st = bv::ini::writeAndVerify(d.file("missing/appserver.ini"), "x", "");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message(), "failed to write temp file " + d.file("missing/appserver.ini.tmp") + ": open " +
                              d.file("missing/appserver.ini.tmp") + ": No such file or directory");

  // A folder in the way: the rename and the direct write both fail, and the temporary file goes.
  fs::create_directories(d.file("dir.ini/inner"));
  st = bv::ini::writeAndVerify(d.file("dir.ini"), "x", "");
  ASSERT_FALSE(st.ok());
  // The temporary file has a fresh name each time: "dir.ini.tmp." and random letters.
  EXPECT_EQ(st.message().rfind("failed to rename " + d.file("dir.ini.tmp."), 0), 0u) << st.message();
  // One message has to carry both failures, first the rename with its source and target and then
  // the direct write, so that the reader learns that the fallback was tried as well.
  EXPECT_NE(st.message().find(" → " + d.file("dir.ini") + ": rename "), std::string::npos) << st.message();
  EXPECT_NE(st.message().find("; direct write also failed: open " + d.file("dir.ini")), std::string::npos);
  // The random part of the name is not known here, so the check looks for the prefix in the whole
  // folder instead of testing one path.
  for (const auto& e : fs::directory_iterator(d.path()))
    EXPECT_EQ(e.path().filename().string().rfind("dir.ini.tmp", 0), std::string::npos) << e.path();
}

TEST(IniEditText, TopologyForPath) {
  TempDir d;
  // The list mixes in odd values on purpose: a number among the paths, which must be skipped, and
  // a number as a name, which must come back as the text "42". Topologies 2 and 3 share one path
  // to show that the earlier entry wins.
  d.write("config.json", R"([
    {"id": 1, "name": "Prod", "path_to_ini": [7, "C:\\TOTVS\\Bin\\AppServer.ini"]},
    {"id": 2, "name": 42, "path_to_ini": ["/totvs/h/appserver.ini"]},
    {"id": 3, "name": "Late", "path_to_ini": ["/totvs/h/appserver.ini"]}
  ])");
  // Paths match regardless of letter case and of the slash direction, so
  // "c:/totvs/bin/appserver.ini" finds "C:\TOTVS\Bin\AppServer.ini". A path that no topology lists
  // gives an empty name, not an error.
  const std::pair<std::string, std::string> cases[] = {
      {"c:/totvs/bin/appserver.ini", "Prod"},
      {"/totvs/h/appserver.ini", "42"},
      {"/totvs/h/APPSERVER.INI", "42"},
      {"/totvs/other.ini", ""},
  };
  bv::topology::ConfigStore store(d.file("config.json"));
  auto list = store.load();
  ASSERT_TRUE(list.ok());
  for (const auto& [path, want] : cases) EXPECT_EQ(bv::topology::nameForIniPath(**list, path), want);
  // The same store has already loaded a good list from this path. Once the file is broken, load
  // must report the failure and not answer with the earlier list.
  d.write("config.json", "{broken");
  EXPECT_FALSE(store.load().ok());
}

TEST(IniEditText, BackupListing) {
  TempDir d;
  std::string ini = d.file("appserver.ini");
  EXPECT_TRUE(bv::ini::listIniBackups(ini).empty());  // no backup_ini yet

  d.write("backup_ini/appserver.ini_20240101_120000", "a");
  d.write("backup_ini/appserver.ini_20240301_090501", "bbb");
  d.write("backup_ini/appserver.ini_manual", "cc");
  d.write("backup_ini/appserver.ini_20240230_000000", "d");  // no 30 February
  // This entry and the next two must stay out of the list: a backup of another INI, a name without
  // the underscore after "appserver.ini", and a folder whose name would otherwise fit.
  d.write("backup_ini/dbaccess.ini_20240101_120000", "x");
  d.write("backup_ini/appserver.ini", "x");
  fs::create_directories(d.file("backup_ini/appserver.ini_folder"));
  // 2023-06-15 10:20:30 local
  std::tm tm{};
  // tm_year counts from 1900 and tm_mon from 0, so 123 and 5 mean June 2023. With tm_isdst at -1
  // mktime works out daylight saving itself; a fixed value could shift the expected hour in some
  // time zones.
  tm.tm_year = 123, tm.tm_mon = 5, tm.tm_mday = 15, tm.tm_hour = 10, tm.tm_min = 20, tm.tm_sec = 30, tm.tm_isdst = -1;
  utimbuf t{std::mktime(&tm), std::mktime(&tm)};
  // Both files whose names hold no valid stamp get this modification time, because that is where
  // the listing must take their date from.
  ASSERT_EQ(::utime(d.file("backup_ini/appserver.ini_manual").c_str(), &t), 0);
  ASSERT_EQ(::utime(d.file("backup_ini/appserver.ini_20240230_000000").c_str(), &t), 0);

  // The order is by file name, descending, not by date: "manual" comes first because letters sort
  // after digits, though its date is the oldest shown. The date comes from the stamp in the name
  // when that is a real date, otherwise from the file's modification time. The last value is the
  // size in bytes, 3 for "bbb".
  EXPECT_EQ(bv::ini::listIniBackups(ini), (std::vector<IniBackup>{
                                              {"appserver.ini_manual", "2023-06-15 10:20:30", 2},
                                              {"appserver.ini_20240301_090501", "2024-03-01 09:05:01", 3},
                                              {"appserver.ini_20240230_000000", "2023-06-15 10:20:30", 1},
                                              {"appserver.ini_20240101_120000", "2024-01-01 12:00:00", 1},
                                          }));

  // The prefix "appserver.ini_" is enough, even with nothing after it, and the file need not
  // exist. A name with a path separator is refused even when the prefix fits, since the name
  // becomes part of a path inside backup_ini.
  for (const auto& [name, ok] : std::vector<std::pair<std::string, bool>>{
           {"appserver.ini_manual", true},
           {"appserver.ini_", true},
           {"appserver.ini", false},
           {"dbaccess.ini_20240101_120000", false},
           {"appserver.ini_x/../../secret", false},
           {"../appserver.ini_x", false},
       })
    EXPECT_EQ(bv::ini::validBackupName(ini, name), ok) << name;
}

TEST(IniEditText, CopiesBesideAndInBackupFolderNewestFirst) {
  TempDir d;
  std::string ini = d.file("appserver.ini");
  // Sets the modification time of a file to 08:00 local time on the given day, for the copies
  // whose names carry no stamp. Here year and month are the usual numbers, converted to what
  // std::tm expects.
  auto at = [&](const std::string& rel, int year, int month, int day) {
    std::tm tm{};
    tm.tm_year = year - 1900, tm.tm_mon = month - 1, tm.tm_mday = day, tm.tm_hour = 8, tm.tm_isdst = -1;
    utimbuf t{std::mktime(&tm), std::mktime(&tm)};
    ASSERT_EQ(::utime(d.file(rel).c_str(), &t), 0) << rel;
  };
  d.write("backup_ini/appserver.ini_20240101_120000", "jan");
  d.write("backup_ini/appserver.ini_20240301_090501", "march");
  d.write("backup_ini/appserver.ini_manual", "m");
  at("backup_ini/appserver.ini_manual", 2024, 5, 1);
  EXPECT_EQ(bv::ini::listIniCopies(ini), bv::ini::listIniBackups(ini)) << "without a .bkp beside, the same list";
  // The copy a multi-file write left, dated between the two stamped ones.
  d.write("appserver.ini.bkp", "before-last-write");
  at("appserver.ini.bkp", 2024, 2, 10);
  // Neither of these two may be listed: the first belongs to another INI, and the second goes on
  // after ".bkp", where the name has to match in full.
  d.write("dbaccess.ini.bkp", "other file");
  d.write("appserver.ini.bkp_brimvale", "temporary");

  // The copy beside the INI takes its place by date among those from backup_ini: 10 February falls
  // between 1 March and 1 January. Its size of 17 is the length of "before-last-write".
  EXPECT_EQ(bv::ini::listIniCopies(ini), (std::vector<IniBackup>{
                                             {"appserver.ini_manual", "2024-05-01 08:00:00", 1},
                                             {"appserver.ini_20240301_090501", "2024-03-01 09:05:01", 5},
                                             {"appserver.ini.bkp", "2024-02-10 08:00:00", 17},
                                             {"appserver.ini_20240101_120000", "2024-01-01 12:00:00", 3},
                                         }));
  // Accepts what validBackupName accepts and, in addition, exactly the INI's own name with ".bkp".
  for (const auto& [name, ok] : std::vector<std::pair<std::string, bool>>{
           {"appserver.ini.bkp", true},
           {"appserver.ini_manual", true},
           {"appserver.ini.bkp_brimvale", false},
           {"dbaccess.ini.bkp", false},
           {"../appserver.ini.bkp", false},
       })
    EXPECT_EQ(bv::ini::validCopyName(ini, name), ok) << name;
  // The name alone decides the folder: the ".bkp" copy is read from beside the INI, the other one
  // from backup_ini.
  EXPECT_EQ(*bv::ini::readIniCopy(ini, "appserver.ini.bkp"), "before-last-write");
  EXPECT_EQ(*bv::ini::readIniCopy(ini, "appserver.ini_manual"), "m");
}

// ---- routes ------------------------------------------------------------------

class ServiceIniRoutes : public bvtest::ServiceTest {};

TEST_F(ServiceIniRoutes, EditLocalServiceWithBackupsAndLog) {
  std::string dir = host->addInitScript({.name = "bvini"});
  std::string ini = dir + "/appserver.ini";
  // The topology lists the INI's path as well as the service. The path is what gives the log row
  // its tenant "Prod"; the compiler and remote tests, whose INI no topology lists, show the
  // fallback.
  TestServer srv(json::array({{{"id", 1}, {"name", "Prod"}, {"path_to_ini", {ini}}, {"services", {"bvini"}}}}).dump());
  std::string original = readFile(ini);

  auto res = srv.get("/get-ini/bvini");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.body, original);
  EXPECT_EQ(res.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(res.header("Content-Disposition"), "attachment; filename=\"appserver.ini\"");
  EXPECT_EQ(res.header("X-Ini-Path"), ini);
  EXPECT_EQ(res.header("Cache-Control"), "no-store");

  // CR LF arrives, LF is stored, and the verification compares with that.
  res = srv.call("PUT", "/put-ini/bvini", "[General]\r\nconsolefile=other.log\r\n");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.json(), json({{"message", "INI file for service 'bvini' updated successfully."}, {"path", ini}}));
  EXPECT_EQ(readFile(ini), "[General]\nconsolefile=other.log\n");
  Row row = lastRow(srv);
  EXPECT_EQ(row.tenant, "Prod");
  EXPECT_EQ(row.service, "INI Edit");
  EXPECT_EQ(row.action, "Edit INI");
  EXPECT_EQ(row.origin, ini);
  EXPECT_EQ(row.result, "Success");
  EXPECT_EQ(row.user, "admin");
  EXPECT_EQ(row.destination, "");
  EXPECT_EQ(row.date, row.finishDate);
  EXPECT_EQ(row.time, row.finishTime);
  EXPECT_EQ(row.logResult,
            "INI 'appserver.ini' editado (serviço 'bvini').\nLinhas a partir de 2:\n--- ANTES ---\n"
            "consolefile=console.log\n--- DEPOIS ---\nconsolefile=other.log");

  // The copy taken before the edit holds the original text.
  res = srv.get("/list-ini-backups/bvini");
  ASSERT_EQ(res.status, 200) << res.body;
  ASSERT_EQ(res.json().size(), 1u) << res.body;
  // The rest of the name depends on the time of the edit, so the test takes it from the answer,
  // checks its prefix and uses it in the requests below.
  std::string backup = res.json()[0]["file"];
  EXPECT_EQ(backup.rfind("appserver.ini_", 0), 0u);
  EXPECT_EQ(res.json()[0]["size"], original.size());
  res = srv.get("/get-ini-backup/bvini?file=" + backup);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.body, original);
  EXPECT_EQ(res.header("Cache-Control"), "no-store");

  // A multi-file write keeps its copy beside the file; the full list shows it first.
  res = srv.post("/update-section/1", R"({"section":"General","updates":{"consolefile":"third.log"}})");
  ASSERT_EQ(res.status, 200) << res.body;
  res = srv.get("/list-ini-backups/bvini?all=1");
  ASSERT_EQ(res.status, 200) << res.body;
  ASSERT_EQ(res.json().size(), 2u) << res.body;
  EXPECT_EQ(res.json()[0]["file"], "appserver.ini.bkp");
  EXPECT_EQ(res.json()[1]["file"], backup);
  res = srv.get("/get-ini-backup/bvini?file=appserver.ini.bkp");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.body, "[General]\nconsolefile=other.log\n");
  EXPECT_EQ(srv.get("/list-ini-backups/bvini").json().size(), 1u) << "the plain list keeps to backup_ini";
  // Puts other.log back in place of third.log. Without this step the next request would be a real
  // change and the log would show a diff.
  ASSERT_EQ(srv.call("PUT", "/put-ini/bvini", "[General]\nconsolefile=other.log\n").status, 200);

  // The same text again: the log says nothing changed.
  res = srv.call("PUT", "/put-ini/bvini", "[General]\nconsolefile=other.log\n");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(lastRow(srv).logResult, "INI 'appserver.ini' editado (serviço 'bvini').\n(sem alterações de conteúdo)");

  // Every case below must be refused before anything is written, so the row count and the file's
  // text are compared with this state after the loop.
  int rows = rowCount(srv);
  struct Case {
    std::string method, path, body;
    int status;
    std::string error;
  };
  // The query value is decoded before it is checked: %20 becomes a blank and counts as missing,
  // and %2F becomes a slash and makes the name invalid, even in front of a backup that exists. A
  // well-formed name without a file gives 404 instead of 400.
  const Case cases[] = {
      {"PUT", "/put-ini/bvini", " \r\n\t\n ", 400, "empty INI content provided"},
      {"PUT", "/put-ini/bvnone", "[x]\n", 404, bv::service::execNotFoundMsg("bvnone")},
      {"GET", "/get-ini/bvnone", "", 404, bv::service::execNotFoundMsg("bvnone")},
      {"GET", "/list-ini-backups/bvnone", "", 404, bv::service::execNotFoundMsg("bvnone")},
      {"GET", "/get-ini-backup/bvini", "", 400, "file query param required"},
      {"GET", "/get-ini-backup/bvini?file=%20", "", 400, "file query param required"},
      {"GET", "/get-ini-backup/bvini?file=backup_ini%2F" + backup, "", 400, "invalid backup file"},
      {"GET", "/get-ini-backup/bvini?file=..%2Fappserver.ini", "", 400, "invalid backup file"},
      {"GET", "/get-ini-backup/bvini?file=dbaccess.ini_1", "", 400, "invalid backup file"},
      {"GET", "/get-ini-backup/bvini?file=appserver.ini_gone", "", 404, "backup file not found: appserver.ini_gone"},
  };
  for (const auto& c : cases) {
    res = srv.call(c.method, c.path, c.body);
    EXPECT_EQ(res.status, c.status) << c.path;
    EXPECT_EQ(res.json()["error"], c.error) << c.path;
  }
  EXPECT_EQ(rowCount(srv), rows);
  EXPECT_EQ(readFile(ini), "[General]\nconsolefile=other.log\n");

  // Editing needs the service's "Editar o INI" (or the topology's "Editar INI"); the file is gone: not found.
  bvtest::addUser(srv, "ana", "users");
  res = bvtest::callAs(srv, "ana", "PUT", "/put-ini/bvini", "[x]\n");
  EXPECT_EQ(res.status, 403);
  EXPECT_EQ(readFile(ini), "[General]\nconsolefile=other.log\n");
  // Grants the group the right on this one service. The same request that gave 403 above must now
  // succeed, so the right alone makes the difference.
  ASSERT_EQ(srv.post("/service_access", R"({"topology_id":1,"group_id":"users","service":"bvini","allow05":1})").status,
            200);
  res = bvtest::callAs(srv, "ana", "PUT", "/put-ini/bvini", "[x]\n");
  EXPECT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(readFile(ini), "[x]\n");
  // The service can still be found, so the 404 now has to name the missing file and not use the
  // message for an unknown service.
  fs::remove(ini);
  res = srv.get("/get-ini/bvini");
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.json()["error"], "INI file not found: " + ini);
}

TEST(ServiceIniFiles, CompilerIniThroughPatchApplyFile) {
  TempDir d;
  d.write("compiler/appserver.ini", "[General]\n");
  // path_to_compiler names the program, and the INI is expected in the same folder under the name
  // appserver.ini. The second topology has an empty path, for the failing case below.
  TestServer srv(json::array({{{"id", 7}, {"name", "Dev"}, {"path_to_compiler", d.file("compiler/appsrvlinux")}},
                              {{"id", 8}, {"name", "NoCompiler"}, {"path_to_compiler", ""}}})
                     .dump());

  // PATCHAPPLYFILE stands in the place of a service name and is matched in any letter case. The
  // tenant parameter is a topology id, and that topology says which compiler is meant.
  auto res = srv.get("/get-ini/PATCHAPPLYFILE?tenant=7");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.body, "[General]\n");
  EXPECT_EQ(res.header("X-Ini-Path"), d.file("compiler/appserver.ini"));

  res = srv.call("PUT", "/put-ini/patchApplyFile?tenant=7", "[General]\r\nx=1\r\n");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(d.read("compiler/appserver.ini"), "[General]\nx=1\n");
  EXPECT_TRUE(fs::is_directory(d.file("compiler/backup_ini")));
  Row row = lastRow(srv);
  // The fallback is the service name exactly as the request spelled it, here in mixed case.
  EXPECT_EQ(row.tenant, "patchApplyFile");  // no topology lists the compiler INI
  EXPECT_EQ(row.origin, d.file("compiler/appserver.ini"));

  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/get-ini/PATCHAPPLYFILE"}, {"PUT", "/put-ini/PATCHAPPLYFILE"}}) {
    res = srv.call(method, path, "[x]\n");
    EXPECT_EQ(res.status, 400) << path;
    EXPECT_EQ(res.json()["error"], "tenant required for PATCHAPPLYFILE");
    // No topology has the id 9, while 8 exists without a compiler path; both must end in the same
    // 404 and message.
    for (const char* tenant : {"9", "8"}) {
      res = srv.call(method, path + "?tenant=" + tenant, "[x]\n");
      EXPECT_EQ(res.status, 404) << path << tenant;
      EXPECT_EQ(res.json()["error"], std::string("compiler path not found for tenant ") + tenant);
    }
  }
}

TEST(ServiceIniFiles, PutIniFileByPath) {
  TempDir d;
  std::string listed = d.file("listed/appserver.ini");
  std::string other = d.file("other/custom.ini");
  writeFile(listed, numberedLines(200));
  writeFile(other, "[a]\n");
  TestServer srv(json::array({{{"id", 1}, {"name", "Prod"}, {"path_to_ini", {listed}}}}).dump());

  std::string changed = numberedLines(200);
  changed.replace(changed.find("line10\n"), 7, "line10=changed\n");
  // The blanks around the path must be trimmed: the answer, the file written and the tenant lookup
  // all rely on the bare path.
  auto res = srv.call("PUT", "/put-ini-file", json({{"ini_file_path", "  " + listed + " "}, {"content", changed}}).dump());
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.json(), json({{"message", "INI file 'appserver.ini' updated successfully."}, {"path", listed}}));
  EXPECT_EQ(readFile(listed), changed);
  EXPECT_FALSE(fs::exists(d.file("listed/backup_ini")));  // no copy on this route
  Row row = lastRow(srv);
  EXPECT_EQ(row.tenant, "Prod");
  EXPECT_EQ(row.logResult,
            "INI 'appserver.ini' editado.\nLinhas a partir de 10:\n--- ANTES ---\nline10\n--- DEPOIS ---\nline10=changed");

  res = srv.call("PUT", "/put-ini-file", json({{"ini_file_path", other}, {"content", "[a]\r\nk=v\r\n"}}).dump());
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(readFile(other), "[a]\nk=v\n");
  // No topology lists this path and the request names no service, so the file name stands in as
  // tenant.
  EXPECT_EQ(lastRow(srv).tenant, "custom.ini");

  int rows = rowCount(srv);
  // A body that is not JSON is treated like one without fields, and the path is checked before the
  // content, so "not json" gets the message about the path. A path that is a number counts as
  // missing, and content of nothing but white space counts as empty.
  const std::pair<std::string, std::string> refused[] = {
      {"not json", "field 'ini_file_path' is required"},
      {R"({"ini_file_path": "  ", "content": "x"})", "field 'ini_file_path' is required"},
      {R"({"ini_file_path": 5, "content": "x"})", "field 'ini_file_path' is required"},
      {R"({"ini_file_path": "/x.ini", "content": " \n "})", "field 'content' is required and must not be empty"},
      {R"({"ini_file_path": "/x.ini"})", "field 'content' is required and must not be empty"},
  };
  for (const auto& [body, error] : refused) {
    res = srv.call("PUT", "/put-ini-file", body);
    EXPECT_EQ(res.status, 400) << body;
    EXPECT_EQ(res.json()["error"], error) << body;
  }
  // The folder does not exist and must not be created. The request itself is valid, so the answer
  // is 500 rather than 400, and the failed write leaves no row in the log either.
  res = srv.call("PUT", "/put-ini-file", json({{"ini_file_path", d.file("nodir/x.ini")}, {"content", "x"}}).dump());
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.json()["error"].get<std::string>().rfind("failed to write temp file " + d.file("nodir/x.ini.tmp"), 0),
            0u);
  EXPECT_EQ(rowCount(srv), rows);
}

TEST_F(ServiceIniRoutes, WhoMayReadFilesByPath) {
  TempDir d;
  std::string listed = d.file("listed/appserver.ini");
  std::string compilerIni = d.file("compiler/appserver.ini");
  writeFile(listed, "[listed]\n");
  writeFile(compilerIni, "[compiler]\n");
  std::string svcDir = host->addInitScript({.name = "bvread"});
  TestServer srv(json::array({{{"id", 1},
                               {"name", "Prod"},
                               {"path_to_ini", {listed}},
                               {"path_to_compiler", d.file("compiler/appsrvlinux")},
                               {"services", {"bvread", "bvother@elsewhere"}}}})
                     .dump());
  bvtest::addUser(srv, "ana", "users");
  bvtest::addUser(srv, "bea", "guests");
  // The right goes to the group "users", which is ana's. bea's group "guests" gets none, so the
  // two users differ in nothing else that matters here.
  ASSERT_EQ(srv.post("/topology_access", R"({"topology_id":1,"group_id":"users","allow01":1})").status, 200);
  std::string passwd = readFile("/etc/passwd");

  struct Case {
    std::string user, path;
    int status;
    std::string body;
  };
  // For ana a path is allowed when it is a listed INI, the INI beside the compiler or the INI of a
  // local service of the topology. A "." in the path does no harm, but a path with ".." is refused
  // even where it leads back to an allowed file. The administrator may read any path, so a missing
  // file there gives 404.
  const Case cases[] = {
      {"ana", listed, 200, "[listed]\n"},
      {"ana", d.file("listed/./appserver.ini"), 200, "[listed]\n"},
      {"ana", compilerIni, 200, "[compiler]\n"},
      {"ana", svcDir + "/appserver.ini", 200, readFile(svcDir + "/appserver.ini")},
      {"ana", "/etc/passwd", 403, ""},
      {"ana", d.file("listed/../listed/appserver.ini"), 403, ""},
      {"ana", svcDir + "/../" + fs::path(svcDir).filename().string() + "/appserver.ini", 403, ""},
      {"admin", "/etc/passwd", 200, passwd},
      {"admin", d.file("none.ini"), 404, ""},
  };
  for (const auto& c : cases) {
    auto res = bvtest::callAs(srv, c.user, "POST", "/get-ini-file", json({{"ini_file_path", c.path}}).dump());
    EXPECT_EQ(res.status, c.status) << c.user << " " << c.path << " " << res.body;
    if (c.status == 200) {
      EXPECT_EQ(res.body, c.body);
      EXPECT_EQ(res.header("Content-Type"), "text/plain; charset=utf-8");
    } else if (c.status == 403) {
      EXPECT_EQ(res.json()["error"], "Access denied. Not an INI file of this installation: " + c.path);
    } else {
      EXPECT_EQ(res.json()["error"], "INI file not found: " + c.path);
    }
  }
  // A group that may not see the topology reads none of its files.
  for (const auto& path : {listed, compilerIni, svcDir + "/appserver.ini"}) {
    auto res = bvtest::callAs(srv, "bea", "POST", "/get-ini-file", json({{"ini_file_path", path}}).dump());
    EXPECT_EQ(res.status, 403) << path << " " << res.body;
  }
  auto res = srv.post("/get-ini-file", R"({"ini_file_path": " "})");
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.json()["error"], "field 'ini_file_path' is required");

  // A file the installation list names is allowed without asking the locators.
  bv::handlers::ServiceIniHandler h;
  // The handler is called directly, with the server's own stores but with the fixture's recording
  // runner, so the test can see whether a lookup ran any command.
  h.Topologies = srv.app().topologies;
  h.Settings = srv.app().settings;
  h.Rights = srv.app().rights();
  h.Runner = &runner;
  bv::http::Request req;
  req.method = "POST";
  // No login takes place on this direct call, so the test sets the user itself. It has to be ana,
  // because an administrator may read any path and the lookup would not matter.
  req.ctx["current_user"] = "ana";
  req.body = json({{"ini_file_path", listed}}).dump();
  EXPECT_EQ(h.GetINIFile(req).status, 200);
  EXPECT_TRUE(runner.commands().empty());
  // This INI is neither a listed path nor beside the compiler, so it is allowed only after the
  // service has been located, and that takes commands.
  req.body = json({{"ini_file_path", svcDir + "/appserver.ini"}}).dump();
  EXPECT_EQ(h.GetINIFile(req).status, 200);
  EXPECT_FALSE(runner.commands().empty());
  // Only the local service was looked up, not the one on another host.
  for (const auto& argv : runner.commands()) EXPECT_NE(argv[0], "ssh");
}

class RemoteServiceIni : public bvtest::RemoteServiceTest {};

TEST_F(RemoteServiceIni, EditThroughSsh) {
  std::string dir = host->addInitScript({.name = "bvrini"});
  std::string ini = dir + "/appserver.ini";
  std::string name = std::string("bvrini@") + kHost;
  // The topology names the service with its host but lists no INI path, so this edit is logged
  // under the service name without the host.
  TestServer srv(json::array({{{"id", 1}, {"name", "Prod"}, {"services", {name}}}}).dump());
  std::string original = readFile(ini);

  auto res = srv.get("/get-ini/" + name);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.body, original);
  // The host is added to the download name, which the local route does not do.
  EXPECT_EQ(res.header("Content-Disposition"), "attachment; filename=\"appserver.ini_bvtest-remote\"");
  EXPECT_EQ(res.header("X-Ini-Path"), ini);
  EXPECT_EQ(res.header("Cache-Control"), "");

  res = srv.call("PUT", "/put-ini/" + name, "[General]\r\nremote=1\r\n");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.json(),
            json({{"message", "INI file for service 'bvrini' updated successfully on server 'bvtest-remote'."}}));
  // The alias leads to an sshd on this same machine, so the file changed over ssh can be read
  // directly here. That also lets the loop below compare with readFile.
  EXPECT_EQ(readFile(ini), "[General]\nremote=1\n");
  EXPECT_FALSE(fs::exists(dir + "/backup_ini"));
  Row row = lastRow(srv);
  EXPECT_EQ(row.tenant, "bvrini");
  EXPECT_EQ(row.origin, ini);
  EXPECT_EQ(row.logResult,
            "INI 'appserver.ini' editado (serviço 'bvrini') no servidor remoto 'bvtest-remote'. "
            "Conteúdo anterior indisponível para diff.");

  // The list is empty and not an error, though asking for the contents of a backup on a remote
  // service is refused with 400, even under a well-formed name.
  res = srv.get("/list-ini-backups/" + name);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.json(), json::array());
  res = srv.get("/get-ini-backup/" + name + "?file=appserver.ini_20240101_000000");
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.json()["error"], "backups not available for remote services");

  // By path on that host: any file for an administrator, the listed service's INI for others
  // who may see the service.
  bvtest::addUser(srv, "ana", "users");
  ASSERT_EQ(srv.post("/topology_access", R"({"topology_id":1,"group_id":"users","allow01":1})").status, 200);
  for (const auto& [user, path, status] : std::vector<std::tuple<std::string, std::string, int>>{
           {"admin", "/etc/passwd", 200},
           {"ana", ini, 200},
           {"ana", "/etc/passwd", 403},
           {"admin", dir + "/none.ini", 404},
       }) {
    // The blank in front of the host name is deliberate: the server field has to be trimmed like
    // the path.
    res = bvtest::callAs(srv, user, "POST", "/get-ini-file",
                         json({{"ini_file_path", path}, {"server", std::string(" ") + kHost}}).dump());
    EXPECT_EQ(res.status, status) << user << " " << path << " " << res.body;
    if (status == 200) {
      EXPECT_EQ(res.body, readFile(path));
    }
  }
  // The same path without a server is a local file no topology names.
  res = bvtest::callAs(srv, "ana", "POST", "/get-ini-file", json({{"ini_file_path", ini}}).dump());
  EXPECT_EQ(res.status, 403);
}

}  // namespace
