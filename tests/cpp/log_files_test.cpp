// Console logs, their keyword search, configured files, the clean-up of an
// environment's temporary files and the repository zip, over real services
// (init scripts), real files and a real zip reader.
#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "files/log_search.hpp"
#include "identity_support.hpp"
#include "service_fixture.hpp"
#include "test_support.hpp"

using namespace bvtest;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Unpacks a zip held in memory into a map from entry name to content. The map sorts its keys and
// merges equal names, so the optional order vector records the entries as they come in the
// archive. A read error ends the loop just as the end of the archive does, and then shows up as
// missing entries.
std::map<std::string, std::string> unzipAll(const std::string& bytes, std::vector<std::string>* order = nullptr) {
  std::map<std::string, std::string> out;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  archive_read_open_memory(a, bytes.data(), bytes.size());
  archive_entry* e = nullptr;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    // The buffer gets the size given in the entry's header before the data is read into it.
    std::string data(std::size_t(archive_entry_size(e)), '\0');
    archive_read_data(a, data.data(), data.size());
    if (order) order->push_back(archive_entry_pathname(e));
    out[archive_entry_pathname(e)] = data;
  }
  archive_read_free(a);
  return out;
}

// Collects the JSON payloads of a server-sent event stream. Lines without the "data: " prefix,
// such as the blank ones between events, are skipped; substr(6) cuts off exactly that prefix. A
// payload that is not JSON throws and fails the test.
std::vector<json> events(const std::string& stream) {
  std::vector<json> out;
  std::istringstream in(stream);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("data: ", 0) == 0) out.push_back(json::parse(line.substr(6)));
  return out;
}

}  // namespace

TEST(LogSearch, MatchesSnippetsTailAndLimit) {
  TempDir d;
  d.write("small.log", "start\nERRO na ação\nok\r\nAÇÃO concluída\n");
  auto small = bv::files::searchLogFile(d.file("small.log"), "ação");
  ASSERT_TRUE(small.skipped.empty());
  ASSERT_EQ(small.matches.size(), 2u);
  EXPECT_EQ(small.matches[0].line, 2);
  EXPECT_EQ(small.matches[0].contextStart, 1);
  EXPECT_EQ(small.matches[0].snippet, "start\nERRO na ação");
  EXPECT_EQ(small.matches[1].line, 4);
  EXPECT_EQ(small.matches[1].snippet, "start\nERRO na ação\nok\nAÇÃO concluída");  // the \r is dropped
  EXPECT_FALSE(small.truncated);

  // 12 MiB: only the last 10 are read, from the first whole line there.
  {
    std::ofstream big(d.file("big.log"), std::ios::binary);
    std::string filler(1023, 'x');
    for (int i = 0; i < 12 * 1024; ++i) big << (i == 10 ? "early needle" : filler) << "\n";
    big << "late needle\n";
  }
  auto tail = bv::files::searchLogFile(d.file("big.log"), "needle");
  ASSERT_EQ(tail.matches.size(), 1u);
  // The match is the last line of its snippet, so the text after the final newline is the matching
  // line itself.
  EXPECT_EQ(tail.matches[0].snippet.substr(tail.matches[0].snippet.rfind('\n') + 1), "late needle");
  EXPECT_EQ(tail.matches[0].line, 10 * 1024);  // 10 MiB of 1 KiB lines, the partial first one dropped

  {
    std::ofstream many(d.file("many.log"));
    for (int i = 1; i <= 250; ++i) many << "hit " << i << "\n";
  }
  auto limited = bv::files::searchLogFile(d.file("many.log"), "hit");
  EXPECT_TRUE(limited.truncated);
  ASSERT_EQ(limited.matches.size(), 200u);
  EXPECT_EQ(limited.matches.front().line, 51);
  EXPECT_EQ(limited.matches.back().line, 250);

  // A file that cannot be opened is reported through skipped, which stays empty after a normal
  // search.
  EXPECT_EQ(bv::files::searchLogFile(d.file("none.log"), "x").skipped, "cannot open log file");
}

class LogRoutes : public ServiceTest {};

TEST_F(LogRoutes, SearchDownloadAndDeleteConsoleLogs) {
  std::string withLog = host->addInitScript({.name = "bvlog1"});
  host->addInitScript({.name = "bvlog2"});
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // server reads it. The second service gets no console.log on purpose.
  std::ofstream(withLog + "/console.log") << "boot\nfirst line\nThread ERROR here\nend\n";
  TestServer srv(json::array({{{"id", 1},
                               {"name", "Prod"},
                               {"services", {"bvlog1", "bvlog2", "bvlog3@elsewhere", ""}}}})
                     .dump());

  auto res = srv.get("/search-logs/1?q=Error");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.header("Content-Type"), "text/event-stream");
  auto evs = events(res.body);
  // Must stop the test here if nothing came, because back() on an empty vector is undefined.
  ASSERT_FALSE(evs.empty());
  EXPECT_EQ(evs.back(), (json{{"type", "done"}}));
  // Keeps the last event of each service; the closing "done" event names no service and is left
  // out.
  std::map<std::string, json> byService;
  for (const auto& e : evs)
    if (e.contains("service")) byService[e["service"]] = e;
  // The query "Error" finds "ERROR", so the search ignores case over the route too.
  EXPECT_EQ(byService["bvlog1"], (json{{"type", "match"},
                                       {"service", "bvlog1"},
                                       {"file", withLog + "/console.log"},
                                       {"line", 3},
                                       {"contextStart", 1},
                                       {"snippet", "boot\nfirst line\nThread ERROR here"}}));
  EXPECT_EQ(byService["bvlog2"]["reason"], "log file not found");
  EXPECT_EQ(byService["bvlog3@elsewhere"]["reason"], "remote service not supported");
  // A keyword of only a space, sent as %20, is refused like a missing one.
  EXPECT_EQ(srv.get("/search-logs/1?q=%20").json()["error"], "q (keyword) is required");
  EXPECT_EQ(srv.get("/search-logs/9?q=x").json()["error"], "tenant not found");

  auto log = srv.get("/get-log/bvlog1");
  ASSERT_EQ(log.status, 200) << log.body;
  EXPECT_EQ(log.body, "boot\nfirst line\nThread ERROR here\nend\n");
  EXPECT_EQ(log.header("Content-Disposition"), "attachment; filename=\"console.log\"");
  EXPECT_EQ(srv.get("/get-log/bvlog2").json()["error"], "log file not found");

  auto del = srv.call("DELETE", "/delete-log/bvlog1");
  ASSERT_EQ(del.status, 200) << del.body;
  EXPECT_EQ(del.json()["message"], "log file deleted");
  EXPECT_FALSE(fs::exists(withLog + "/console.log"));
  EXPECT_EQ(srv.call("DELETE", "/delete-log/bvlog1").json()["error"], "log file not found");

  // Someone who may not see the service gets nothing of it.
  addUser(srv, "bia", "user");
  // The log was deleted above, so a 403 instead of "log file not found" shows that access is
  // decided before the file is looked up.
  EXPECT_EQ(callAs(srv, "bia", "GET", "/get-log/bvlog1").status, 403);
  EXPECT_EQ(callAs(srv, "bia", "GET", "/search-logs/1?q=x").status, 403);
}

TEST(LogFileRoutes, ConfiguredFilesCleanupAndRepositoryZip) {
  TempDir d;
  d.write("files/app.log", "APP");
  d.write("root/a.tmp", "");
  d.write("root/sub/deep/x.idx", "");
  d.write("root/sub/console2.log", "");
  d.write("root/keep.txt", "");
  d.write("root/mpupd.tsk", "");
  d.write("root/other.tsk", "");
  d.write("apo/0001/tttm120.rpo", "STD");
  d.write("apo/0001/custom/custom.rpo", "CUSTOM");
  // RootPath is written with "sub/../" and a trailing slash to check that it is normalised: the
  // clean-up must report plain "root". RPOCustom is relative, and the file exists only below
  // SourcePath, so it has to be resolved from there.
  d.write("env.ini", "[PROD]\nSourcePath=" + d.file("apo/0001") + "\nRootPath=" + d.file("root/sub/../") +
                         "\nRPOCustom=custom/custom.rpo\n");
  TestServer srv(json::array({{{"id", 1},
                               {"name", "Prod"},
                               {"environments", {"PROD"}},
                               {"path_to_ini", {d.file("env.ini")}},
                               {"path_to_files",
                                {{{"id", 5}, {"name", " App log "}, {"path", d.file("files/./app.log")}},
                                 {{"id", "6"}, {"path", d.file("files/app.log")}},
                                 {{"id", "7"}, {"name", "Sem caminho"}}}}}})
                     .dump());

  // The name is trimmed and each id keeps its JSON type, 5 as a number and "7" as a string. Entry
  // 6 has no name and is not listed, though it can still be downloaded below, under the file name
  // from its path. Entry 7 is listed but has no path to download.
  EXPECT_EQ(srv.get("/list-files/1").body, R"([{"id":5,"name":"App log"},{"id":"7","name":"Sem caminho"}])"
                                           "\n");
  auto file = srv.get("/download-file/1/5");
  ASSERT_EQ(file.status, 200) << file.body;
  EXPECT_EQ(file.body, "APP");
  EXPECT_EQ(file.header("Content-Disposition"), "attachment; filename=\"App log\"");
  EXPECT_EQ(srv.get("/download-file/1/6").header("Content-Disposition"), "attachment; filename=\"app.log\"");
  EXPECT_EQ(srv.get("/download-file/1/7").json()["error"], "file path not configured");
  EXPECT_EQ(srv.get("/download-file/1/8").json()["error"], "file 8 not found in tenant 1");
  EXPECT_EQ(srv.get("/download-file/2/8").json()["error"], "tenant 2 not found");

  // The mode is compared with its case, so "ALL" is refused.
  EXPECT_EQ(srv.call("DELETE", "/cleanup-files/1?mode=ALL").json()["error"], "mode must be 'all' or 'tsk'");
  auto tsk = srv.call("DELETE", "/cleanup-files/1?mode=tsk");
  ASSERT_EQ(tsk.status, 200) << tsk.body;
  // The two deleted files are mpupd.tsk and other.tsk.
  EXPECT_EQ(tsk.json(), (json{{"deleted", 2}, {"failed", 0}, {"rootpath", d.file("root")}}));
  auto all = srv.call("DELETE", "/cleanup-files/1?mode=all");
  // With the .tsk files already gone, the three left to delete are a.tmp, console2.log and the
  // deeply nested x.idx, so subfolders are searched as well.
  EXPECT_EQ(all.json()["deleted"], 3);
  EXPECT_TRUE(fs::exists(d.file("root/keep.txt")));
  EXPECT_FALSE(fs::exists(d.file("root/sub/deep/x.idx")));

  auto zip = srv.get("/download-rpo/1/PROD");
  ASSERT_EQ(zip.status, 200) << zip.body;
  EXPECT_EQ(zip.header("Content-Disposition"), "attachment; filename=\"PROD_rpo.zip\"");
  std::vector<std::string> order;
  auto entries = unzipAll(zip.body, &order);
  // Indexing the map with a missing name yields an empty string, so an absent entry fails the
  // comparison instead of crashing.
  EXPECT_EQ(entries["sourcepath/tttm120.rpo"], "STD");
  EXPECT_EQ(entries["sourcepath/custom/custom.rpo"], "CUSTOM");
  EXPECT_EQ(entries["rpocustom/custom.rpo"], "CUSTOM");
  // custom.rpo is packed twice, once within the SourcePath tree and once under rpocustom, which
  // makes three entries from two files.
  EXPECT_EQ(order.size(), 3u);
  EXPECT_EQ(order.back(), "rpocustom/custom.rpo");
  EXPECT_EQ(srv.get("/download-rpo/1/NADA").status, 404);
}
