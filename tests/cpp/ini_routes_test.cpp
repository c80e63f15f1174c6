// The INI editing routes: section comparison and changes across files, the
// streamed search, environment properties, validation and repairs, and the
// rule on which files a request may name.
#include <gtest/gtest.h>

#include <filesystem>

#include "handlers/compare_section.hpp"
#include "handlers/ini_access.hpp"
#include "handlers/promote.hpp"
#include "handlers/properties.hpp"
#include "http/router.hpp"
#include "identity_support.hpp"
#include "ini_testutil.hpp"
#include "test_support.hpp"

using bvtest::TestServer;
using initest::readFile;
using initest::writeFile;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A plain user of group g1, created through the API by the administrator.
std::string makeUser(TestServer& s, const std::string& name) {
  auto r = s.post("/users", json{{"username", name}, {"password", "pw12345"}, {"name", "U"}, {"role", "g1"}}.dump());
  // The fatal ASSERT macros need a function returning void, so this helper can only record the
  // failure; the test goes on and later requests by this user may then fail as well.
  EXPECT_LT(r.status, 300) << r.body;
  return name;
}

bvtest::HttpResult as(TestServer& s, const std::string& user, const std::string& method, const std::string& path,
                      const json& body = nullptr) {
  // A null body is sent as an empty string and not as the JSON text null, so calls without a body
  // really have none.
  return bvtest::callAs(s, user, method, path, body.is_null() ? "" : body.dump());
}

// Calls a route family directly, as the given user, without the HTTP frame;
// lets a test shorten the write retries.
template <class H>
bv::http::Response dispatch(H& h, const bv::policy::Rights& rights, const std::string& method, const std::string& path,
                            const json& body, const std::string& user = "admin") {
  // A fresh router is built for each call and the handler registers its routes on it, so the
  // handler's fields must be set before this is called. The user name is put into the request
  // context by hand, because no login takes place on this path.
  bv::http::Router r;
  bv::policy::RouteGroup g(r.group(), rights);
  h.Routes(g);
  bv::http::Request req;
  req.method = method;
  req.path = path;
  req.body = body.dump();
  req.ctx["current_user"] = user;
  return r.dispatch(req);
}

// Exceptions are switched off for the parse: a body that is not JSON gives a discarded value
// instead of throwing here.
json bodyOf(const bv::http::Response& r) { return json::parse(r.body, nullptr, false); }

// The file turns append-only: it reads and opens for appending, but every
// durable write of it fails (also as root) until the result is destroyed.
[[nodiscard]] bvtest::AppendOnly blockWrites(const std::string& file) { return bvtest::AppendOnly(file); }

// Returns the newest log row as an object keyed by column name, with database nulls turned into
// empty strings. A failed query or an empty log gives JSON null. Highest id means newest, so call
// it right after the request whose row is wanted.
json lastLogRow(TestServer& s) {
  auto r = s.app().logDB->query(
      "SELECT service, action, origin, result, log_result, tenant, user FROM log ORDER BY id DESC LIMIT 1");
  if (!r || r->rows.empty()) return nullptr;
  json o;
  for (size_t i = 0; i < r->columns.size(); ++i) o[r->columns[i]] = r->rows[0].isNull(i) ? "" : r->rows[0].text(i);
  return o;
}

}  // namespace

// --- which files a request may name -----------------------------------------

TEST(IniAccess, InstallationFilesAndRule) {
  // Covers the ways a file gets onto the list. In path_to_ini, the number and the empty string are
  // dropped. A compiler path that already ends in .ini, in any letter case, is taken as it stands;
  // otherwise appserver.ini in the same folder is used, so /srv/comp/appsrvlinux yields
  // /srv/comp/appserver.ini. A blank compiler path adds nothing.
  auto topologies = json::parse(R"([
    {"id":"a","path_to_ini":["/srv/a/appserver.ini", 5, ""],"path_to_compiler":"/srv/comp/appsrvlinux"},
    {"id":"b","path_to_compiler":"/srv/c2/Tools.INI"},
    {"id":"c","path_to_compiler":"  "}
  ])");
  bv::topology::Records records;
  for (const auto& r : topologies) records.push_back(bv::topology::Record::decode(r));
  auto known = bv::handlers::installationIniFiles(records);
  EXPECT_EQ(known, (std::vector<std::string>{"/srv/a/appserver.ini", "/srv/comp/appserver.ini", "/srv/c2/Tools.INI"}));

  // The admin flag chooses between two rules. A plain user's path must match a known file once
  // doubled slashes and "." are tidied away, and may not contain "..". An administrator's path
  // need not be known, but must end in .ini in any letter case.
  struct Case {
    std::string path;
    bool admin;
    bool allowed;
  };
  std::vector<Case> cases = {
      {"/srv/a/appserver.ini", false, true},
      {"/srv//a/./appserver.ini", false, true},      // same file, tidied
      {"/srv/x/../a/appserver.ini", false, false},   // ".." may cross a symbolic link
      {"/srv/comp/appserver.ini", false, true},      // compiler INI beside its executable
      {"/srv/c2/Tools.INI", false, true},
      {"/srv/a/other.ini", false, false},
      {"/etc/cron.d/job", false, false},
      {"", false, false},
      {"/srv/a/other.ini", true, true},
      {"/tmp/UPPER.INI", true, true},
      {"/etc/cron.d/job", true, false},
      {"/etc/passwd", true, false},
      {"/srv/a/appserver.ini.bak", true, false},
      {"/srv/x/../a/appserver.ini", true, true},     // an administrator may name any .ini
  };
  for (auto& c : cases)
    EXPECT_EQ(bv::handlers::iniFileAllowed(c.path, c.admin, known), c.allowed) << c.path << " admin=" << c.admin;
}

TEST(IniAccess, RoutesRefuseFilesOutsideTheInstallation) {
  initest::TempDir d;
  std::string known = d / "known.ini", other = d / "other.ini", comp = d / "comp/appserver.ini";
  fs::create_directories(d / "comp");
  fs::create_directories(d / "sub");
  const std::string content = "[Env]\nk=v\n";
  for (auto& f : {known, other, comp, d / "UP.INI"}) writeFile(f, content);
  json cfg = json::array({{{"id", "t"}, {"path_to_ini", {known}}, {"path_to_compiler", d / "comp/appsrvlinux"}}});
  TestServer s(cfg.dump());
  std::string bob = makeUser(s, "bob");
  // bob's group may see and edit topology "t"'s files.
  ASSERT_EQ(s.post("/topology_access", json{{"topology_id", "t"}, {"group_id", "g1"}, {"allow01", 1}, {"allow03", 1}}.dump())
                .status,
            200);

  struct Case {
    std::string user, path;
    json body;
    long status;
  };
  // Builds the body for the comparison routes; Env exists in all the files created above, so a
  // refusal cannot be due to a missing section.
  auto cmp = [](std::vector<std::string> files) { return json{{"section", "Env"}, {"ini_files", files}}; };
  // One file outside the installation refuses the whole request, even when a known file is named
  // beside it. The administrator's remove-section names a section that other.ini lacks, so it
  // answers 200 without changing the file, and the content check after the loop still holds.
  std::vector<Case> cases = {
      {bob, "/compare-section/t", cmp({known}), 200},
      {bob, "/compare-section/t", cmp({d / "./known.ini"}), 200},
      {bob, "/compare-section/t", json{{"section", "Env"}}, 200},  // the topology's own files
      {bob, "/compare-section/t", cmp({d / "sub/../known.ini"}), 403},
      {bob, "/compare-section/t", cmp({known, other}), 403},
      {bob, "/compare-section/t", cmp({"/etc/passwd"}), 403},
      {bob, "/compare-section/t/summary", cmp({other}), 403},
      {bob, "/update-section/t", json{{"section", "X"}, {"updates", {{"a", "b"}}}, {"ini_files", {other}}}, 403},
      {bob, "/remove-section/t", json{{"section", "Env"}, {"ini_files", {other}}}, 403},
      {bob, "/remove-key/t", json{{"section", "Env"}, {"keys", {"k"}}, {"ini_files", {other}}}, 403},
      {bob, "/validate-ini", json{{"ini_file_path", other}}, 403},
      {bob, "/validate-ini", json{{"ini_file_path", comp}}, 200},
      {bob, "/file-to-utf8", json{{"file_path", other}}, 403},
      {bob, "/remove-duplicate", json{{"file_path", other}}, 403},
      {bob, "/remove-duplicate", json{{"file_path", known}}, 200},
      {"admin", "/compare-section/t", cmp({"/etc/passwd"}), 403},
      {"admin", "/validate-ini", json{{"ini_file_path", "/etc/hostname"}}, 403},
      {"admin", "/validate-ini", json{{"ini_file_path", d / "UP.INI"}}, 200},
      {"admin", "/remove-section/t", json{{"section", "Nope"}, {"ini_files", {other}}}, 200},
  };
  for (auto& c : cases) {
    auto r = as(s, c.user, "POST", c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.user << " " << c.path << " " << c.body.dump() << " -> " << r.body;
    if (c.status == 403) {
      // The text is checked along with the status, so that a 403 with some other message does not
      // pass.
      EXPECT_NE(r.json()["error"].get<std::string>().find("Access denied"), std::string::npos) << r.body;
    }
  }
  // Nothing was touched by the refusals.
  EXPECT_EQ(readFile(other), content);
  // Missing copies show that the refusals come before any backup is made. The permitted
  // remove-duplicate on known.ini leaves no backup folder either, because that file has no
  // duplicates.
  EXPECT_FALSE(fs::exists(other + ".bkp_brimvale"));
  EXPECT_FALSE(fs::exists(d / "backup_ini"));
}

// --- section comparison -----------------------------------------------------

namespace {
// Sets up the situations a comparison can meet: a.ini and b.ini hold the section in different
// letter case and with different line ends, c.ini lacks it, and one listed file does not exist.
// Topology 7 has a numeric id and no files, and "gone" lists nothing but the missing file. The
// server is declared last, so it is destroyed before the temporary folder.
struct CompareFixture {
  initest::TempDir d;
  std::string a = d / "a.ini", b = d / "b.ini", c = d / "c.ini", missing = d / "missing.ini";
  std::unique_ptr<TestServer> s;
  CompareFixture() {
    writeFile(a, "[Prod]\nSourcePath=/rpo/a\nRpoCustom=/c/x.rpo\nOnly=1\n");
    writeFile(b, "; comment\n[PROD]\r\nsourcepath = /rpo/b\r\nRpoCustom=/c/x.rpo\r\n");
    writeFile(c, "[Other]\nx=1\n");
    json cfg = json::array({{{"id", "t"}, {"name", "Topo"}, {"path_to_ini", {a, b, c, missing}}},
                            {{"id", 7}, {"path_to_ini", json::array()}},
                            {{"id", "gone"}, {"path_to_ini", {missing}}}});
    s = std::make_unique<TestServer>(cfg.dump());
  }
};
}  // namespace

TEST(CompareSection, KeysAcrossFiles) {
  CompareFixture f;
  auto r = f.s->post("/compare-section/t", R"({"section":"prod"})");
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = r.json();
  EXPECT_EQ(j["skipped_files"], json({f.missing + " (não existe)"}));
  EXPECT_EQ(j["warning"], "1 arquivo(s) INI ignorado(s) por inacessibilidade");
  auto cmp = j["comparison"];
  EXPECT_EQ(cmp["section_name"], "prod");
  // The missing file is left out of the totals, so 3 of the 4 listed files are analysed. Letter
  // case is ignored for sections and keys: "prod" finds [Prod] and [PROD], and SourcePath and
  // sourcepath count as one key, which makes three with RpoCustom and Only.
  EXPECT_EQ(cmp["total_files_analyzed"], 3);
  EXPECT_EQ(cmp["files_with_section"], 2);
  EXPECT_EQ(cmp["files_without_section"], 1);
  EXPECT_EQ(cmp["total_unique_keys"], 3);
  EXPECT_EQ(cmp["summary"]["keys_in_some_files"]["keys"], json({"Only", "RpoCustom", "SourcePath"}));
  // No key can be in all files here, since a file without the section counts as lacking each key.
  // RpoCustom is in both a.ini and b.ini, but c.ini keeps it out of this group.
  EXPECT_EQ(cmp["summary"]["keys_in_all_files"], json({{"count", 0}, {"keys", json::array()}}));
  auto sp = cmp["detailed_analysis"]["SourcePath"];
  EXPECT_EQ(sp["status"], "present_in_some");
  EXPECT_EQ(sp["present_in"], json({f.a, f.b}));
  EXPECT_EQ(sp["missing_in"], json({f.c}));
  EXPECT_EQ(sp["values"], json({{f.a, "/rpo/a"}, {f.b, "/rpo/b"}}));
  // The merged entry keeps the spelling used in each file, so a caller can still tell the variants
  // apart.
  EXPECT_EQ(sp["actual_key_names"], json({{f.a, "SourcePath"}, {f.b, "sourcepath"}}));
  EXPECT_EQ(sp["files_count"], json({{"with_key", 2}, {"without_key", 1}, {"total", 3}}));
  EXPECT_EQ(cmp["files_analyzed"], json({f.a, f.b, f.c}));

  // Named files replace the topology's; a key in every file has missing_in null.
  auto named = f.s->post("/compare-section/t", json{{"section", "Prod"}, {"ini_files", {f.b, f.a}}}.dump()).json();
  auto rc = named["comparison"]["detailed_analysis"]["RpoCustom"];
  EXPECT_EQ(rc["status"], "present_in_all");
  EXPECT_TRUE(rc["missing_in"].is_null());
  EXPECT_TRUE(named["comparison"]["detailed_analysis"].contains("sourcepath"));  // spelled as in the first file
  EXPECT_FALSE(named.contains("skipped_files"));

  // A section nobody has.
  auto none = f.s->post("/compare-section/t", R"({"section":"Nope"})").json()["comparison"];
  EXPECT_EQ(none["total_unique_keys"], 0);
  EXPECT_EQ(none["files_with_section"], 0);
  // Empty groups stay empty arrays, unlike missing_in above, which becomes null when there is
  // nothing to list.
  for (auto k : {"keys_in_all_files", "keys_in_some_files", "keys_in_no_files"})
    EXPECT_EQ(none["summary"][k]["keys"], json::array());

  // The summary compares every file, the missing one counting as without the section.
  auto sum = f.s->post("/compare-section/t/summary", R"({"section":"prod"})").json();
  EXPECT_EQ(sum["total_files_analyzed"], 4);
  EXPECT_EQ(sum["files_without_section"], 2);
  EXPECT_FALSE(sum.contains("detailed_analysis"));
}

TEST(CompareSection, Errors) {
  CompareFixture f;
  struct Case {
    std::string path, body;
    long status;
    std::string answer;
  };
  // An absent section, a body that is not JSON and an ini_files of the wrong type share one
  // answer. The topology cases tell three states apart: unknown id (404), no files configured
  // (404), and files configured but none reachable (400, with the skipped list). In update-section
  // a number as a value is rejected, because values must be strings there.
  std::vector<Case> cases = {
      {"/compare-section/t", "{}", 400, R"({"error":"section parameter is required"})"},
      {"/compare-section/t", "not json", 400, R"({"error":"section parameter is required"})"},
      {"/compare-section/t", R"({"section":"x","ini_files":"a"})", 400, R"({"error":"section parameter is required"})"},
      {"/compare-section/zz", R"({"section":"x"})", 404, R"({"error":"Tenant not found"})"},
      {"/compare-section/7", R"({"section":"x"})", 404, R"({"error":"No INI files configured for this tenant"})"},
      {"/compare-section/gone", R"({"section":"x"})", 400,
       json{{"error", "No accessible INI files to compare"}, {"skipped_files", {f.missing + " (não existe)"}}}.dump()},
      {"/update-section/t", R"({"section":"x"})", 400, R"({"error":"updates must be a non-empty dictionary"})"},
      {"/update-section/t", R"({"section":"x","updates":{"a":1}})", 400, R"({"error":"invalid request body"})"},
      {"/update-section/t", R"({"updates":{"a":"1"}})", 400, R"({"error":"section parameter is required"})"},
      {"/update-section/gone", R"({"section":"x","updates":{"a":"1"}})", 400,
       json{{"error", "No writable INI files to update"}, {"skipped_files", {f.missing + " (não existe)"}}}.dump()},
      {"/remove-section/t", R"({"section":"  "})", 400, R"({"error":"section parameter is required"})"},
      {"/remove-key/t", R"({"section":"Prod","keys":[]})", 400, R"({"error":"keys must be a non-empty list"})"},
      {"/get-ini-path/zz", "", 404, R"({"error":"Tenant not found"})"},
  };
  for (auto& c : cases) {
    auto r = f.s->call(c.path.rfind("/get-", 0) == 0 ? "GET" : "POST", c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.body;
    // Both sides are compared as parsed JSON, so the order of members and the spacing do not
    // matter.
    EXPECT_EQ(r.json(), json::parse(c.answer)) << c.path << " " << c.body << " -> " << r.body;
  }
  // Line breaks in a section name, key or value would become extra lines.
  const std::string before = readFile(f.a);
  // The three bodies put the line break in the value, the key and the section name in turn, with
  // both line feed and carriage return. Written as it is, "v\n[Evil]" would start a new section.
  for (auto body : {json{{"section", "Prod"}, {"updates", {{"k", "v\n[Evil]"}}}},
                    json{{"section", "Prod"}, {"updates", {{"k\rx", "v"}}}},
                    json{{"section", "Prod\n[Evil]"}, {"updates", {{"k", "v"}}}}}) {
    auto r = f.s->post("/update-section/t", body.dump());
    EXPECT_EQ(r.status, 400) << body.dump();
  }
  EXPECT_EQ(readFile(f.a), before);
}

TEST(CompareSection, IniPathStatus) {
  CompareFixture f;
  auto j = f.s->get("/get-ini-path/t").json();
  EXPECT_EQ(j["tenant_name"], "Topo");
  EXPECT_EQ(j["total_ini_files"], 4);
  // Entries follow the topology's file order, so index 0 is a.ini and index 3 the absent file.
  // This route reports an unreachable file with all flags false and does not leave it out.
  EXPECT_EQ(j["file_status"][0], json({{"path", f.a}, {"exists", true}, {"readable", true}, {"writable", true}}));
  EXPECT_EQ(j["file_status"][3],
            json({{"path", f.missing}, {"exists", false}, {"readable", false}, {"writable", false}}));
  EXPECT_EQ(f.s->get("/get-ini-path/7").json()["ini_files"], json::array());  // text match on a numeric id
}

TEST(CompareSection, UpdateSection) {
  initest::TempDir d;
  std::string a = d / "a.ini", b = d / "b.ini";
  // Brings the delicate spots together: an indented key with blanks around the equals sign, a
  // comment and an empty line closing the block, and a second [Env] block further down.
  writeFile(a, "[Env]\n  SourcePath = /old\nTheme=ocean\n; keep me last\n\n[Next]\nz=1\n[Env]\nlate=1\n");
  writeFile(b, "[Other]\nx=1\n");
  TestServer s(json::array({{{"id", "t"}, {"path_to_ini", {a, b, d / "nope.ini"}}}}).dump());

  auto r = s.post("/update-section/t",
                  R"({"section":"ENV","updates":{"sourcepath":"/new","NewKey":"v"},"create_section":false})");
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = r.json();
  // ENV matches the first [Env] block and the second is left alone. An existing key keeps its
  // place and spelling while losing its indentation and the blanks around the equals sign. NewKey
  // goes after the last key and before the closing comment, so the comment stays last.
  EXPECT_EQ(readFile(a),
            "[Env]\nSourcePath=/new\nTheme=ocean\nNewKey=v\n; keep me last\n\n[Next]\nz=1\n[Env]\nlate=1\n");
  EXPECT_EQ(readFile(b), "[Other]\nx=1\n");  // create_section false: left alone
  EXPECT_EQ(j["files_updated"], 1);
  // Two files, not three: nope.ini is dropped before the count and shows up under skipped_files
  // instead.
  EXPECT_EQ(j["total_files"], 2);
  EXPECT_EQ(j["sections_not_found"], json({b}));
  EXPECT_EQ(j["skipped_files"], json({d / "nope.ini (não existe)"}));
  EXPECT_EQ(j["warning"], "1 arquivo(s) INI ignorado(s) por inacessibilidade");  // the skipped text wins
  // Entries come in sorted key order and not in request order, so NewKey precedes SourcePath
  // although it was sent second. A key that was added has an empty old_value, and "key" gives the
  // spelling in the file where "requested_key" repeats the request.
  EXPECT_EQ(j["keys_updated_details"][a],
            json::parse(R"([{"key":"NewKey","requested_key":"NewKey","old_value":"","new_value":"v"},
                            {"key":"SourcePath","requested_key":"sourcepath","old_value":"/old","new_value":"/new"}])"));
  EXPECT_EQ(j["updates_applied"], json({{"sourcepath", "/new"}, {"NewKey", "v"}}));
  EXPECT_TRUE(fs::exists(a + ".bkp_brimvale"));  // temporary copies of a success stay
  auto row = lastLogRow(s);
  EXPECT_EQ(row["service"], "INI Section Update");
  EXPECT_EQ(row["result"], "Success");
  EXPECT_EQ(row["log_result"], "Updated section \"ENV\" in 1 file(s)");
  EXPECT_EQ(row["tenant"], "t");

  // create_section absent: the section is added where missing.
  j = s.post("/update-section/t", R"({"section":"Other2","updates":{"k":"1"}})").json();
  // Other2 is not confused with the existing [Other]: the whole name has to match, and both files
  // get the new section. It is appended at the end of the file after an empty line.
  EXPECT_EQ(j["sections_created"], json({a, b}));
  EXPECT_EQ(readFile(b), "[Other]\nx=1\n\n[Other2]\nk=1\n");
}

TEST(CompareSection, RemoveSectionAndKeys) {
  initest::TempDir d;
  std::string a = d / "a.ini", b = d / "b.ini";
  // Key and key in one block, and [Env] and [env] in one file, make it visible which occurrence is
  // removed and where letter case counts.
  writeFile(a, "[Env]\nKey=1\nkey=2\nOther=3\n[B]\nx=1\n[env]\ny=2\n");
  writeFile(b, "[B]\nx=1\n");
  TestServer s(json::array({{{"id", "t"}, {"path_to_ini", {a, b}}}}).dump());

  auto r = s.post("/remove-key/t", R"({"section":"ENV","keys":["KEY","other","absent"]})");
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = r.json();
  // ENV finds [Env], the first block that matches without regard to case, and [env] is left
  // untouched. KEY removes Key=1 and spares key=2.
  EXPECT_EQ(readFile(a), "[Env]\nkey=2\n[B]\nx=1\n[env]\ny=2\n");  // first occurrence only
  // The details give key names in lower case, even though the file said Key and Other. The
  // requested key that was not found has no entry here, but the log text below still names it.
  EXPECT_EQ(j["keys_removed_details"][a],
            json::parse(R"([{"key":"key","requested_key":"KEY","old_value":"1"},
                            {"key":"other","requested_key":"other","old_value":"3"}])"));
  EXPECT_EQ(j["files_updated_list"], json({a}));
  EXPECT_EQ(j["sections_not_found"], json({b}));
  // A successful removal deletes its temporary copy, whereas a successful update-section keeps it.
  EXPECT_FALSE(fs::exists(a + ".bkp_brimvale"));
  EXPECT_EQ(lastLogRow(s)["log_result"], "Removed keys [KEY other absent] from section \"ENV\" in 1 file(s)");

  // A file where none of the keys exists is not written.
  auto bBefore = fs::last_write_time(b);
  EXPECT_EQ(s.post("/remove-key/t", R"({"section":"B","keys":["nope"]})").json()["files_updated"], 0);
  EXPECT_EQ(fs::last_write_time(b), bBefore);
  EXPECT_FALSE(fs::exists(b + ".bkp"));

  // Section names match exactly here, while remove-key accepted ENV for [Env].
  j = s.post("/remove-section/t", R"({"section":"Env"})").json();
  EXPECT_EQ(readFile(a), "[B]\nx=1\n[env]\ny=2\n");  // exact name's blocks; [env] is another section
  EXPECT_EQ(j["sections_removed_from"], json({a}));
  EXPECT_EQ(lastLogRow(s)["service"], "INI Section Remove");
}

TEST(CompareSection, FailedWritePutsEveryFileBack) {
  initest::TempDir d;
  std::string a = d / "a.ini", b = d / "b.ini";
  const std::string contentA = "[Env]\nk=1\n", contentB = "[Env]\nk=2\n";
  writeFile(a, contentA);
  writeFile(b, contentB);
  TestServer s(json::array({{{"id", "t"}, {"path_to_ini", {a, b}}}}).dump());
  // b.ini is listed second, so a.ini has already been changed when the write of b.ini fails. The
  // hold has to last through the whole loop, as all three routes must fail.
  auto held = blockWrites(b);

  // The handler is built by hand to cut the retries and the delay, but it shares the server's
  // topologies, rights and log. That is why lastLogRow can find the rows it writes.
  bv::handlers::CompareSectionHandler h;
  h.Topologies = s.app().topologies;
  h.Rights = s.app().rights();
  h.Log = s.app().actionLog();
  h.WriteRetries = 1;
  h.WriteDelay = std::chrono::milliseconds(0);
  struct Case {
    std::string path;
    json body;
  };
  // The cases share the same two files, so each one depends on the rollback before it: had a.ini
  // kept k=9 or lost its section, the next content check would fail.
  for (auto& c : std::vector<Case>{{"/update-section/t", {{"section", "Env"}, {"updates", {{"k", "9"}}}}},
                                   {"/remove-section/t", {{"section", "Env"}}},
                                   {"/remove-key/t", {{"section", "Env"}, {"keys", {"k"}}}}}) {
    auto r = dispatch(h, s.app().rights(), "POST", c.path, c.body);
    EXPECT_EQ(r.status, 500) << c.path;
    std::string msg = bodyOf(r)["error"];
    EXPECT_EQ(msg.rfind("Failed to write " + b + ": ", 0), 0u) << msg;
    EXPECT_EQ(readFile(a), contentA) << c.path;  // written, then put back
    EXPECT_EQ(readFile(b), contentB) << c.path;
    // Once the old contents are back, the temporary copy is removed as well.
    EXPECT_FALSE(fs::exists(a + ".bkp_brimvale"));
    auto row = lastLogRow(s);
    EXPECT_EQ(row["result"], "Failed");
    // The log row carries the same text as the answer, including the path of the file that failed.
    EXPECT_EQ(row["log_result"], msg);
  }
}

// --- search -----------------------------------------------------------------

TEST(SearchIni, StreamsMatchesWithTruncation) {
  initest::TempDir d;
  std::string big = d / "big.ini", small = d / "small.ini", longLine = d / "long.ini";
  std::string text = "[Env]\n";
  for (int i = 0; i < 300; ++i) text += "key" + std::to_string(i) + "=Needle\n";
  writeFile(big, text);
  writeFile(small, "a\r\nthe NEEDLE here\r\n");
  // The middle line is just over 1 MiB, and a further match follows it to show that the reader
  // does not get that far.
  writeFile(longLine, "needle\n" + std::string(1024 * 1024 + 10, 'x') + "\nneedle again\n");
  TestServer s(json::array({{{"id", "t"}, {"path_to_ini", {big, d / "missing.ini", small, longLine}}}}).dump());

  // %20 decodes to a single blank, and a keyword of blanks counts as missing.
  EXPECT_EQ(s.get("/search-ini/t?q=%20").json(), json({{"error", "q (keyword) is required"}}));
  auto r = s.get("/search-ini/t?q=NeEdLe");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "text/event-stream");
  EXPECT_EQ(r.header("Cache-Control"), "no-cache");
  EXPECT_EQ(r.header("X-Accel-Buffering"), "no");

  // Every event is one "data: <json>\n\n" frame.
  std::vector<json> events;
  // A view into the response body, so r must outlive the loop. Each round checks the 6 characters
  // of "data: ", parses up to the empty line and drops the frame with its 2 closing line feeds.
  // JSON escapes line feeds inside snippets, so the first double one is the end of the frame.
  std::string_view rest = r.body;
  while (!rest.empty()) {
    ASSERT_EQ(rest.substr(0, 6), "data: ");
    auto end = rest.find("\n\n");
    ASSERT_NE(end, std::string_view::npos);
    events.push_back(json::parse(rest.substr(6, end - 6)));
    rest.remove_prefix(end + 2);
  }
  // In topology order: 200 matches and the truncation notice for big.ini, the skipped missing.ini,
  // one match in small.ini, one in long.ini, and the closing "done", which makes 205.
  ASSERT_EQ(events.size(), 200u + 1 + 1 + 1 + 1 + 1);
  EXPECT_EQ(events[0], json({{"type", "match"},
                             {"service", big},
                             {"file", big},
                             {"line", 2},
                             {"contextStart", 1},
                             {"snippet", "[Env]\nkey0=Needle"}}));
  EXPECT_EQ(events[199]["line"], 201);
  EXPECT_EQ(events[199]["contextStart"], 198);
  EXPECT_EQ(events[199]["snippet"], "key196=Needle\nkey197=Needle\nkey198=Needle\nkey199=Needle");
  EXPECT_EQ(events[200], json({{"type", "truncated"}, {"service", big}, {"file", big},
                               {"message", "showing first 200 matches"}}));
  EXPECT_EQ(events[201], json({{"type", "skipped"}, {"service", d / "missing.ini"}, {"reason", "não existe"}}));
  EXPECT_EQ(events[202]["snippet"], "a\nthe NEEDLE here");  // carriage returns removed
  EXPECT_EQ(events[202]["contextStart"], 1);
  EXPECT_EQ(events[203]["file"], longLine);  // reading stops at the over-long line
  EXPECT_EQ(events[203]["line"], 1);
  EXPECT_EQ(events[204], json({{"type", "done"}}));
}

// --- environment properties ---------------------------------------------------

namespace {
// Two files hold the same environment under [Env] and [env]. The first names a source folder that
// does not exist and the second one that does. Topology 3 has both files, 4 mixes a reachable file
// with a missing one, and 5 has nothing reachable.
struct PropsFixture {
  initest::TempDir d;
  std::string p1 = d / "p1.ini", p2 = d / "p2.ini", rpo = d / "rpo";
  std::unique_ptr<TestServer> s;
  PropsFixture() {
    fs::create_directories(rpo);
    writeFile(p1, "[Env]\nTHEME=sunset\nMaxStringSize=500\nSourcePath=" + (d / "gone") + "\n[Other]\nk=1\n");
    writeFile(p2, "[env]\nmaxstringsize=1000\nTopMemoMega=8\nsourcepath=" + rpo + "\n");
    json cfg = json::array({{{"id", 3}, {"name", "Topo"}, {"path_to_ini", {p1, p2}}},
                            {{"id", 4}, {"path_to_ini", {p1, d / "missing.ini"}}},
                            {{"id", 5}, {"path_to_ini", {d / "missing.ini"}}}});
    s = std::make_unique<TestServer>(cfg.dump());
  }
};
}  // namespace

TEST(Properties, ReadsWithDefaults) {
  PropsFixture f;
  auto keys = f.s->get("/get-ini-keys/3/Env").json();
  // Values are looked up key by key across the files and returned under lower-case names. The
  // theme comes from p1.ini, topmemomega is taken from p2.ini because p1.ini lacks it, and ixblog
  // is in neither and gets its default, an empty string.
  EXPECT_EQ(keys["theme"], "sunset");
  EXPECT_EQ(keys["maxstringsize"], "500");  // the first file decides
  EXPECT_EQ(keys["topmemomega"], "8");
  EXPECT_EQ(keys["ixblog"], "");
  // An unknown topology yields the plain defaults here, whereas get-sourcepath below answers 404
  // for the same id.
  EXPECT_EQ(f.s->get("/get-ini-keys/99/Env").json(),
            json({{"ixblog", ""}, {"theme", "ocean"}, {"topmemomega", "2"}, {"maxstringsize", "500"}}));
  EXPECT_EQ(f.s->get("/get-key-defaults").json(),
            json({{"theme", {"ocean", "sunset", "dark"}}, {"ixblog", {"logrun", "norun", ""}}}));

  struct Case {
    std::string path;
    long status;
    json answer;
  };
  // ENV matches [Env] and [env]. The value in p1.ini is passed over because its folder does not
  // exist, so the one from p2.ini is returned. The 404 answers differ in text to separate a
  // missing value, unreachable files and an unknown topology.
  std::vector<Case> cases = {
      {"/get-sourcepath/3/ENV", 200, {{"sourcepath", f.rpo}}},  // first value naming a folder
      {"/get-sourcepath/3/Other", 404, {{"error", "Sourcepath not found in any INI file"}}},
      {"/get-sourcepath/5/Env", 404, {{"error", "No accessible INI files found"}}},
      {"/get-sourcepath/99/Env", 404, {{"error", "Tenant not found"}}},
  };
  for (auto& c : cases) {
    auto r = f.s->get(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.json(), c.answer) << c.path;
  }
}

TEST(Properties, UpdatesEveryFileWithTheSection) {
  PropsFixture f;
  // Mixes the value kinds the route has to turn into text: a number, an empty string, a string
  // with outer blanks and a null.
  auto r = f.s->post("/update-ini-keys/3/Env", R"({"MaxStringSize":1000,"IXBLOG":"","Theme":" dark ","n":null})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), json({{"message", "Properties updated successfully"}}));
  // Existing keys keep their place and spelling, and new ones are added in lower case at the end
  // of the section. The number becomes its digits, " dark " is trimmed, and both the empty string
  // and the null are written as a single blank.
  EXPECT_EQ(readFile(f.p1), "[Env]\nTHEME=dark\nMaxStringSize=1000\nSourcePath=" + (f.d / "gone") +
                                "\nixblog= \nn= \n[Other]\nk=1\n");
  EXPECT_EQ(readFile(f.p2), "[env]\nmaxstringsize=1000\nTopMemoMega=8\nsourcepath=" + f.rpo +
                                "\nixblog= \ntheme=dark\nn= \n");
  auto rows = f.s->app().logDB->query("SELECT action, tenant, service, origin, result FROM log ORDER BY action");
  // One row per requested key, not per file: four keys in two files give four rows. Sorted by
  // action text, capitals come before small letters, so the order is IXBLOG, MaxStringSize, Theme,
  // n. The null is logged as <nil> although the file received a blank.
  ASSERT_EQ(rows->rows.size(), 4u);
  EXPECT_EQ(rows->rows[1].text(0), "Replace ini key MaxStringSize with 1000");
  EXPECT_EQ(rows->rows[3].text(0), "Replace ini key n with <nil>");
  EXPECT_EQ(rows->rows[0].text(1), "Topo");
  EXPECT_EQ(rows->rows[0].text(2), "INI file update");
  EXPECT_EQ(rows->rows[0].text(3), "Env");

  // Taken after the successful update, so the refusals below are measured against the updated
  // content and not the fixture's.
  const std::string p1Now = readFile(f.p1);
  struct Case {
    std::string path, body;
    long status;
    std::string error;
  };
  // Topology 4 is refused as a whole because one of its files is missing, unlike update-section,
  // which skips such files and goes on. The line break cases cover both a value and a key.
  std::vector<Case> cases = {
      {"/update-ini-keys/4/Env", R"({"theme":"x"})", 403, "File " + (f.d / "missing.ini") + " is not writable"},
      {"/update-ini-keys/3/Nope", R"({"theme":"x"})", 404, "Environment section Nope not found in any INI file"},
      {"/update-ini-keys/3/Env", "[1]", 400, "Invalid JSON"},
      {"/update-ini-keys/3/Env", R"({"theme":"a\nb"})", 400, "keys and values must not contain line breaks"},
      {"/update-ini-keys/3/Env", R"({"a\r\n[x]":"b"})", 400, "keys and values must not contain line breaks"},
      {"/update-ini-keys/99/Env", R"({"theme":"x"})", 404, "Tenant not found"},
  };
  for (auto& c : cases) {
    auto res = f.s->post(c.path, c.body);
    EXPECT_EQ(res.status, c.status) << c.path << " " << c.body;
    EXPECT_EQ(res.json()["error"], c.error) << c.path << " " << c.body;
  }
  EXPECT_EQ(readFile(f.p1), p1Now);
  EXPECT_FALSE(fs::exists(f.p1 + ".bkp_brimvale"));  // the not-found case deleted its copies
}

TEST(Properties, Allow04Required) {
  PropsFixture f;
  makeUser(*f.s, "bob");
  EXPECT_EQ(as(*f.s, "bob", "POST", "/update-ini-keys/3/Env", json{{"theme", "dark"}}).status, 403);
  // The fourth flag stays 0. The 403 that follows and the 200 once allow04 is set show that the
  // other rights do not make up for this one.
  bvtest::grant(*f.s, 3, "g1", "Env", 1, 1, 1, 0, 1);
  EXPECT_EQ(as(*f.s, "bob", "POST", "/update-ini-keys/3/Env", json{{"theme", "dark"}}).status, 403);
  // The row is changed directly in the database, and the very next request already sees it without
  // a restart.
  ASSERT_TRUE(f.s->app().mainDB->run("UPDATE environment_access SET allow04 = 1").ok());
  EXPECT_EQ(as(*f.s, "bob", "POST", "/update-ini-keys/3/Env", json{{"theme", "dark"}}).status, 200);
  // The right is tied to the exact environment name, so a grant for Env does not cover env,
  // although the lookup in the INI files ignores letter case.
  EXPECT_EQ(as(*f.s, "bob", "POST", "/update-ini-keys/3/env", json{{"theme", "dark"}}).status, 403);  // exact name
}

TEST(Properties, FailedWritePutsEveryFileBack) {
  PropsFixture f;
  const std::string c1 = readFile(f.p1), c2 = readFile(f.p2);
  // Holding the second file of the topology lets the test see that p1.ini also ends up with its
  // old content when p2.ini cannot be written.
  auto held = blockWrites(f.p2);
  bv::handlers::PropertiesHandler h;
  h.Topologies = f.s->app().topologies;
  h.Log = f.s->app().actionLog();
  h.WriteRetries = 0;
  h.WriteDelay = std::chrono::milliseconds(0);
  auto r = dispatch(h, f.s->app().rights(), "POST", "/update-ini-keys/3/Env", json{{"theme", "dark"}});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(bodyOf(r)["error"].get<std::string>().rfind("An error occurred while updating properties: ", 0), 0u);
  EXPECT_EQ(readFile(f.p1), c1);
  EXPECT_EQ(readFile(f.p2), c2);
}

// --- validation and repairs ------------------------------------------------------

TEST(IniRepair, ValidateConvertAndDeduplicate) {
  initest::TempDir d;
  // No topology is configured. The calls below go out as the administrator, who may name any .ini
  // file, so the files in the temporary folder are accepted.
  TestServer s;
  struct File {
    std::string name, content;
  };
  // \xe9 and \xe3 are é and ã in CP1252. The byte \x81 has no character there, so latin.ini is
  // recognised as Latin-1 instead. The three bytes opening bom.ini are the UTF-8 byte order mark.
  // dupsec.ini repeats a key before any header, a section, and a key across the two blocks of that
  // section.
  for (auto& f : std::vector<File>{
           {"cp.ini", "[Env]\r\n  Nome=Jos\xe9\r\n\tCidade=S\xe3o Paulo\r\n"},
           {"latin.ini", "[Env]\nk=\x81\n"},
           {"bom.ini", "\xEF\xBB\xBF[A]\nk=v\n"},
           {"plain.ini", "[A]\nk=v\n"},
           {"dup.ini", "[Producao]\nSourcePath=/a\nx=1\nsourcepath=/b\n"},
           {"dupsec.ini", "top=1\ntop=2\n[A]\nk=1\n[B]\nz=1\n[A]\nk=2\nm=3\n"},
           {"indented.ini", "  [A]\n  k=v\n"},
           {"comments.ini", "; nothing here\n"},
       })
    writeFile(d / f.name, f.content);

  struct Validation {
    std::string file;
    long status;
    std::vector<std::string> errors, warnings;
  };
  // An error gives 422; encoding, indentation and a lack of sections are mere warnings and leave
  // the file valid. A missing file is reported as an error in the list, not as a 404. These checks
  // run before the repairs, which change the same files.
  std::vector<Validation> validations = {
      {"cp.ini",
       200,
       {},
       {"Arquivo detectado com codificação CP1252. Recomenda-se conversão para UTF-8",
        "Arquivo contém espaços em branco no início das linhas que seriam removidos durante o processamento",
        "Seções encontradas: Env"}},
      {"latin.ini",
       200,
       {},
       {"Arquivo detectado com codificação LATIN1. Recomenda-se conversão para UTF-8", "Seções encontradas: Env"}},
      {"bom.ini",
       200,
       {},
       {"Arquivo detectado com UTF-8 BOM. Recomenda-se conversão para UTF-8 sem BOM para melhor compatibilidade",
        "Seções encontradas: A"}},
      {"dup.ini",
       422,
       {"Chaves duplicadas encontradas na seção 'Producao': sourcepath"},
       {"Seções encontradas: Producao"}},
      {"comments.ini", 200, {}, {"Nenhuma seção encontrada no arquivo INI"}},
      {"missing.ini", 422, {"Arquivo não existe: " + (d / "missing.ini")}, {}},
  };
  for (auto& v : validations) {
    auto r = s.post("/validate-ini", json{{"ini_file_path", d / v.file}}.dump());
    EXPECT_EQ(r.status, v.status) << v.file;
    EXPECT_EQ(r.json(), json({{"valid", v.status == 200},
                              {"errors", v.errors},
                              {"warnings", v.warnings},
                              {"file_path", d / v.file}}))
        << r.body;
  }
  EXPECT_EQ(s.post("/validate-ini", "{}").json(),
            json({{"error", "Campo 'ini_file_path' ausente no corpo da requisição"}, {"valid", false}}));

  // Conversion to UTF-8.
  auto conv = [&](const std::string& f) {
    // The doubled slash is deliberate: the answers are expected to name the tidied path.
    return s.post("/file-to-utf8", json{{"file_path", d.str() + "//" + f}}.dump());
  };
  auto r = conv("cp.ini").json();
  EXPECT_EQ(r["converted"], true);
  EXPECT_EQ(r["original_encoding"], "cp1252");
  EXPECT_EQ(r["message"], "Arquivo convertido para UTF-8 com sucesso: " + (d / "cp.ini"));  // the cleaned path
  // Conversion also strips the indentation, while the CR LF endings stay. The backup holds the
  // original bytes, with both the old encoding and the old indentation.
  EXPECT_EQ(readFile(d / "cp.ini"), "[Env]\r\nNome=José\r\nCidade=São Paulo\r\n");
  EXPECT_EQ(readFile(r["backup_path"]), "[Env]\r\n  Nome=Jos\xe9\r\n\tCidade=S\xe3o Paulo\r\n");
  EXPECT_EQ(conv("latin.ini").json()["original_encoding"], "latin1");
  // Latin-1 maps byte 81 to the code point of the same number, which takes the two bytes C2 81 in
  // UTF-8.
  EXPECT_EQ(readFile(d / "latin.ini"), "[Env]\nk=\xc2\x81\n");
  EXPECT_EQ(conv("bom.ini").json()["converted"], true);
  EXPECT_EQ(readFile(d / "bom.ini"), "[A]\nk=v\n");
  // A file that needs no conversion is still a success, and "converted" tells the two outcomes
  // apart.
  EXPECT_EQ(conv("plain.ini").json(),
            json({{"message", "Arquivo já está em codificação UTF-8 sem BOM: " + (d / "plain.ini")},
                  {"success", true},
                  {"original_encoding", "utf-8"},
                  {"converted", false}}));

  // Duplicate removal.
  r = s.post("/remove-duplicate", json{{"file_path", d / "dup.ini"}}.dump()).json();
  EXPECT_EQ(r["duplicates_removed"],
            json::parse(R"({"sections":[],"keys":[{"section":"Producao","key":"sourcepath","line":4}]})"));
  EXPECT_EQ(r["total_duplicates_removed"], 1);
  EXPECT_EQ(r["changes_made"], true);
  EXPECT_EQ(readFile(d / "dup.ini"), "[Producao]\nSourcePath=/a\nx=1\n");
  r = s.post("/remove-duplicate", json{{"file_path", d / "dupsec.ini"}}.dump()).json();
  EXPECT_EQ(r["duplicates_removed"], json::parse(R"({"sections":[{"section":"A","line":7}],
                                                    "keys":[{"section":"A","key":"k","line":8}]})"));
  EXPECT_NE(readFile(d / "dupsec.ini").find("m=3"), std::string::npos);  // keys before any header are never duplicates
  EXPECT_NE(readFile(d / "dupsec.ini").find("top=2"), std::string::npos);
  r = s.post("/remove-duplicate", json{{"file_path", d / "indented.ini"}}.dump()).json();
  // With no duplicates there is nothing to write, so the indentation stays as it was.
  EXPECT_EQ(r["changes_made"], false);
  EXPECT_EQ(r["duplicates_removed"], json::parse(R"({"sections":[],"keys":[]})"));
  EXPECT_EQ(readFile(d / "indented.ini"), "  [A]\n  k=v\n");

  struct Refusal {
    std::string route, body;
    long status;
    std::string error;
  };
  // These two routes answer 404 for a missing file, where validate-ini gives 422. A file_path of
  // the wrong type is treated like an absent one.
  std::vector<Refusal> refusals = {
      {"/remove-duplicate", json{{"file_path", d / "missing.ini"}}.dump(), 404,
       "Arquivo não existe: " + (d / "missing.ini")},
      {"/file-to-utf8", json{{"file_path", d / "missing.ini"}}.dump(), 404,
       "Arquivo não existe: " + (d / "missing.ini")},
      {"/file-to-utf8", "{}", 400, "Campo 'file_path' ausente no corpo da requisição"},
      {"/remove-duplicate", R"({"file_path":3})", 400, "Campo 'file_path' ausente no corpo da requisição"},
  };
  for (auto& c : refusals) {
    auto res = s.post(c.route, c.body);
    EXPECT_EQ(res.status, c.status) << c.route << " " << c.body;
    EXPECT_EQ(res.json()["error"], c.error);
  }
}

TEST(IniRepair, FailedWriteKeepsTheFile) {
  initest::TempDir d;
  TestServer s;
  // The byte order mark gives the conversion something to do and the repeated key gives the
  // duplicate removal something to do, so both routes get as far as the blocked write.
  const std::string bom = "\xEF\xBB\xBF[A]\nk=1\nk=2\n";
  writeFile(d / "f.ini", bom);
  auto held = blockWrites(d / "f.ini");
  bv::handlers::PromoteHandler h;
  h.Topologies = s.app().topologies;
  h.Rights = s.app().rights();
  // The number of attempts appears in the error text, so the expected "Todas as 2 tentativas"
  // depends on this value.
  h.WriteAttempts = 2;
  h.WriteDelay = std::chrono::milliseconds(0);
  for (auto route : {"/file-to-utf8", "/remove-duplicate"}) {
    auto r = dispatch(h, s.app().rights(), "POST", route, json{{"file_path", d / "f.ini"}});
    EXPECT_EQ(r.status, 500) << route;
    EXPECT_EQ(bodyOf(r)["error"].get<std::string>().rfind("Todas as 2 tentativas falharam: ", 0), 0u) << r.body;
    // Both routes work on the same file, so the second one relies on the first having left it
    // unchanged.
    EXPECT_EQ(readFile(d / "f.ini"), bom);
  }
  // The backup is made before the write is tried and is kept when the write fails.
  EXPECT_TRUE(fs::exists(d / "backup_ini"));
}
