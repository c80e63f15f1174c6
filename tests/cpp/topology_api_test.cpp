/*
 * Drives the topology routes of a running server and checks changes in up to three places: the
 * answer, config.json on disk and the rows of the log database. Each test has its own server and
 * temp folder, so nothing carries over between tests. Within a test the order of calls matters,
 * because later expectations build on earlier writes. Many answers are compared as exact text,
 * with key order and the final line feed, so a reworded message or a moved field fails.
 */
#include <gtest/gtest.h>

#include <thread>

#include "test_support.hpp"
#include "topology/secret.hpp"

using bvtest::TestServer;
using nlohmann::json;

namespace {
// The name is pasted into the JSON as it is, so it must not need escaping. The user is created
// with the admin token that post() sends by default.
std::string userToken(TestServer& s, const std::string& user) {
  // A plain (non-admin) user in group "g1".
  s.post("/users", R"({"username":")" + user + R"(","password":"pw12345","name":"U","role":"g1"})");
  return s.token(user);
}
// Reads the file from disk each time, so a test sees what was really stored and not what the
// server would answer.
json file(TestServer& s) { return json::parse(s.dir().read("config.json")); }
// Counts all rows of this one service, whatever their action or result.
long lastLogCount(TestServer& s) {
  auto r = s.app().logDB->query("SELECT COUNT(*) FROM log WHERE service='Configuration Management'");
  return long(r->rows[0].integer(0));
}
}  // namespace

TEST(TopologyApi, RecordsAndTokenRule) {
  TestServer s(R"([{"id":7,"name":"numeric"},{"id":"a","name":"A","git_access_token":"clear-by-hand","extra":{"k":1}}])");
  // Typed match: a numeric id is invisible here, visible through /tenants.
  EXPECT_EQ(s.get("/configs/7").status, 404);
  // The same record 7 is found here because this route compares ids by their text.
  EXPECT_EQ(s.get("/tenants/7").status, 200);
  auto a = s.get("/configs/a").json();
  // A stored token is never part of this answer; the git_has_token flag stands in for it.
  EXPECT_FALSE(a.contains("git_access_token"));
  EXPECT_EQ(a["git_has_token"], true);

  // The caller claims git_has_token is false while sending a token. The answer below says true, so
  // the flag follows from the token and the sent value is ignored.
  auto created = s.post("/configs", R"({"name":"New","git_access_token":"tok","git_has_token":false})");
  ASSERT_EQ(created.status, 201);
  auto id = created.json()["id"].get<std::string>();
  // 36 is the length of a UUID in text form, 32 hex digits and 4 hyphens.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(created.json()["git_has_token"], true);
  EXPECT_FALSE(created.json().contains("git_access_token"));
  EXPECT_EQ(s.post("/configs", R"({"id":")" + id + R"("})").body,
            "{\"error\":\"Topology with this ID already exists\"}\n");

  // Tokens are sealed at rest, the hand-written one included, and open again.
  auto stored = file(s);
  // Opened on the server's own data folder, so that this box can read what the server sealed.
  auto box = bv::topology::SecretBox::open(s.dir().file("data"));
  ASSERT_TRUE(box.ok());
  for (auto& rec : stored) {
    if (!rec.contains("git_access_token")) continue;
    auto v = rec["git_access_token"].get<std::string>();
    EXPECT_TRUE(bv::topology::SecretBox::isSealed(v)) << v;
    auto plain = box->openValue(v);
    ASSERT_TRUE(plain.ok());
    // Either text will do, because the loop does not track which record it is on. Record 7 has no
    // token and was skipped above.
    EXPECT_TRUE(*plain == "tok" || *plain == "clear-by-hand");
  }
  EXPECT_EQ(file(s)[1]["extra"]["k"], 1);  // unknown keys survive

  // PUT keeps the token when none (or an empty one) is sent; drops keys not sent.
  auto put = s.call("PUT", "/configs/a", R"({"name":"A2","git_access_token":""})");
  EXPECT_EQ(put.status, 200);
  EXPECT_EQ(put.json()["git_has_token"], true);
  EXPECT_FALSE(file(s)[1].contains("extra"));
  // The first delete succeeds and the repeat below gets a 404, so deleting a missing record is
  // reported and not passed over.
  EXPECT_EQ(s.call("DELETE", "/configs/" + id).json()["message"], "Topology deleted successfully");
  EXPECT_EQ(s.call("DELETE", "/configs/" + id).status, 404);
  // Create, replace and delete account for the three rows. The check is a minimum, so further rows
  // do not break it.
  EXPECT_GE(lastLogCount(s), 3);
  // Writes through the API are two-space indented.
  EXPECT_NE(s.dir().read("config.json").find("\n  {\n    \""), std::string::npos);
}

TEST(TopologyApi, StringLists) {
  TestServer s(R"([{"id":"t","services":["a",5,"b"],"path_to_ini":["/x.ini","/y.ini"]}])");
  struct Case {
    std::string method, path, body;
    long status;
    std::string answer;
  };
  // The cases share one server and run in order. Services start as a, 5, b and read back as a, b;
  // adding A works because the comparison minds case, and deleting a leaves b, A. Entries of
  // path_to_ini are deleted by position: with two of them, x is no index (400), 2 is past the end
  // (404) and 0 removes /x.ini.
  std::vector<Case> cases = {
      {"GET", "/configs/t/services", "", 200, "[\"a\",\"b\"]\n"},
      {"GET", "/configs/t/environments", "", 200, "[]\n"},
      {"POST", "/configs/t/services", "{}", 400, "{\"error\":\"service is required\"}\n"},
      {"POST", "/configs/t/services", R"({"service":"a"})", 400, "{\"error\":\"a already exists\"}\n"},
      {"POST", "/configs/t/services", R"({"service":"A"})", 200, "{\"message\":\"Add Service added successfully\"}\n"},
      {"POST", "/configs/t/environments", R"({"environment":"PROD"})", 200,
       "{\"message\":\"Add Environment added successfully\"}\n"},
      {"DELETE", "/configs/t/services/zzz", "", 404, "{\"error\":\"zzz not found\"}\n"},
      {"DELETE", "/configs/t/services_always_on/svc", "", 404, "{\"error\":\"svc not found\"}\n"},
      {"DELETE", "/configs/t/services/a", "", 200, "{\"message\":\"Delete Service removed successfully\"}\n"},
      {"DELETE", "/configs/t/path_to_ini/x", "", 400, "{\"error\":\"Invalid index\"}\n"},
      {"DELETE", "/configs/t/path_to_ini/2", "", 404, "{\"error\":\"Path index not found in path_to_ini\"}\n"},
      {"DELETE", "/configs/t/path_to_ini/0", "", 200, "{\"message\":\"Path removed from path_to_ini successfully\"}\n"},
      {"GET", "/configs/t/path_to_ini", "", 200, "[\"/y.ini\"]\n"},
      {"GET", "/configs/t/services", "", 200, "[\"b\",\"A\"]\n"},
      {"POST", "/configs/nope/services", R"({"service":"x"})", 404, "{\"error\":\"Topology not found\"}\n"},
      {"POST", "/configs/t/services", "not json", 400, "{\"error\":\"Invalid JSON\"}\n"},
  };
  for (auto& c : cases) {
    auto r = s.call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body;
    EXPECT_EQ(r.body, c.answer) << c.method << " " << c.path << " " << c.body;
  }
  // The rewritten list dropped the number.
  EXPECT_EQ(file(s)[0]["services"], json::parse(R"(["b","A"])"));
  // The newest row is the removal at index 0, since the cases after it are reads and refusals. It
  // names the removed path, not the index.
  auto row = s.app().logDB->query("SELECT action, log_result, result FROM log ORDER BY id DESC LIMIT 1");
  EXPECT_EQ(row->rows[0].text(0), "Operation: Remove Path from Path to INI: /x.ini");
}

TEST(TopologyApi, ObjectListsAndSettings) {
  TestServer s(R"([{"id":"t","links":[{"name":"no id","url":"u"},{"id":"l1","name":"x"}]}])");
  EXPECT_EQ(s.post("/configs/t/path_to_files", R"({"id":"1","name":"n"})").body,
            "{\"error\":\"File entry must include id, name, and path\"}\n");
  // A record without the list gets a different message from a list without the entry, which is
  // checked further down with id 9.
  EXPECT_EQ(s.call("PUT", "/configs/t/shared_folders/1", R"({"name":"n","path":"/p"})").body,
            "{\"error\":\"No shared_folders found in this Topology\"}\n");
  // An unknown key such as color is accepted and reaches the log row too.
  EXPECT_EQ(s.post("/configs/t/shared_folders", R"({"id":"1","name":"n","path":"/p","color":"red"})").status, 200);
  EXPECT_EQ(s.post("/configs/t/shared_folders", R"({"id":"1","name":"n","path":"/p"})").body,
            "{\"error\":\"Folder entry with this ID already exists\"}\n");
  auto row = s.app().logDB->query("SELECT log_result FROM log ORDER BY id DESC LIMIT 1");
  // The log text lists the keys in alphabetical order, not in the order they were sent.
  EXPECT_EQ(row->rows[0].text(0), "map[color:red id:1 name:n path:/p]");
  EXPECT_EQ(s.call("PUT", "/configs/t/shared_folders/9", R"({"name":"n","path":"/p"})").body,
            "{\"error\":\"Folder entry not found\"}\n");
  // An empty path is accepted, so the fields need to be present but not filled.
  EXPECT_EQ(s.call("PUT", "/configs/t/shared_folders/1", R"({"name":"m","path":""})").status, 200);
  // The entry is replaced, not merged: color is gone, and the id comes from the URL because the
  // body had none.
  EXPECT_EQ(file(s)[0]["shared_folders"][0], json::parse(R"({"id":"1","name":"m","path":""})"));
  EXPECT_EQ(s.call("DELETE", "/configs/t/shared_folders/1").json()["message"], "Shared folder removed successfully");

  auto ad = s.call("PUT", "/configs/t/ad_settings", R"({"ad_enabled":true,"ad_server":"srv","ad_domain":"corp"})");
  // The answer has its own fixed field order, whereas the log row below sorts the same three keys.
  EXPECT_EQ(ad.body, "{\"ad_enabled\":true,\"ad_server\":\"srv\",\"ad_domain\":\"corp\"}\n");
  row = s.app().logDB->query("SELECT log_result FROM log ORDER BY id DESC LIMIT 1");
  EXPECT_EQ(row->rows[0].text(0), "map[ad_domain:corp ad_enabled:true ad_server:srv]");
  // Settings that were never stored come back as empty strings, with all four keys present.
  EXPECT_EQ(s.get("/configs/t/compiler_settings").body,
            "{\"path_to_compiler\":\"\",\"compiler_environment\":\"\",\"path_to_compiler_location\":\"\","
            "\"server_compiler\":\"\"}\n");
  EXPECT_EQ(s.call("PUT", "/configs/t/git_token", R"({"token":"abc"})").body, "{\"git_has_token\":true}\n");
  EXPECT_EQ(s.get("/configs/t").json()["git_has_token"], true);
  // An empty token clears the stored one here, whereas a PUT of the whole record treats it as no
  // change. The key then disappears from the file instead of staying behind empty.
  EXPECT_EQ(s.call("PUT", "/configs/t/git_token", R"({"token":""})").body, "{\"git_has_token\":false}\n");
  EXPECT_FALSE(file(s)[0].contains("git_access_token"));

  auto links = s.get("/list-links/t").json();
  ASSERT_EQ(links.size(), 2u);
  // The link stored without an id is listed with a generated one of UUID length, and a missing url
  // is listed as null.
  EXPECT_EQ(links[0]["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(links[1]["url"], nullptr);
}

TEST(TopologyApi, ReorderAndAdminOnly) {
  // The numeric id 5 cannot be named in a list of strings. It is therefore not demanded by the
  // completeness check, and it keeps its place behind the ordered records.
  TestServer s(R"([{"id":"a"},{"id":"b"},{"id":"c"},{"id":5}])");
  auto bad = [&](const std::string& body) { return s.post("/reorder-topology", body).body; };
  EXPECT_EQ(bad(R"({"topology_ids":[]})"), "{\"error\":\"topology_ids must be a non-empty list\"}\n");
  EXPECT_EQ(bad(R"({"topology_ids":["a",1]})"), "{\"error\":\"topology_ids must contain strings\"}\n");
  EXPECT_EQ(bad(R"({"topology_ids":["a","zz"]})"), "{\"error\":\"Topology with ID 'zz' not found\"}\n");
  EXPECT_EQ(bad(R"({"topology_ids":["a","b"]})"),
            "{\"error\":\"All existing topology IDs must be included in the ordered list\"}\n");
  // Three entries for three text ids, yet c is missing and b appears twice. Comparing counts alone
  // would let this through.
  EXPECT_EQ(bad(R"({"topology_ids":["a","b","b"]})"),
            "{\"error\":\"All existing topology IDs must be included in the ordered list\"}\n");
  auto ok = s.post("/reorder-topology", R"({"topology_ids":["c","a","b"]})");
  EXPECT_EQ(ok.body, "{\"message\":\"Topologies reordered successfully\",\"order\":[\"c\",\"a\",\"b\"]}\n");
  EXPECT_EQ(file(s), json::parse(R"([{"id":"c"},{"id":"a"},{"id":"b"},{"id":5}])"));

  auto tok = userToken(s, "maria");
  for (auto [m, p] : std::vector<std::pair<std::string, std::string>>{
           {"POST", "/configs"}, {"DELETE", "/configs/a"}, {"POST", "/configs/a/services"}, {"POST", "/reorder-topology"}}) {
    // The same body goes to all four routes, although it has no topology_ids for the reorder. The
    // expected answer is still 403, so the role counts before the content.
    auto r = bvtest::request(m, s.url(p), R"({"service":"x"})", {"Authorization: Bearer " + tok});
    EXPECT_EQ(r.status, 403) << m << p;
  }
  // Reading stays open to a user who may not write.
  auto read = bvtest::request("GET", s.url("/configs"), "", {"Authorization: Bearer " + tok});
  EXPECT_EQ(read.status, 200);
}

TEST(TopologyApi, PathTools) {
  TestServer s;
  bvtest::TempDir d;
  d.write("srv/APPSERVER.INI", "[PROD]\nSourcePath=/a\n[general]\nx=1\n");
  d.write("srv/.hidden/x.ini", "[H]\nsourcepath=/h\n");
  d.write("srv/sub/apssrv.ini", "");
  d.write("srv/sub/other.Ini", "[TESTE]\nsourcepath=/t\n[PROD]\nsourcepath=/b\n");
  auto files = s.post("/discover-ini-files", R"({"base_path":")" + d.file("srv") + R"("})").json()["files"];
  // The extension matches in any case, as .INI and .Ini show. The file in the hidden folder and
  // the empty one are left out.
  EXPECT_EQ(files, json::parse("[\"" + d.file("srv/APPSERVER.INI") + "\",\"" + d.file("srv/sub/other.Ini") + "\"]"));
  EXPECT_EQ(s.post("/discover-ini-files", R"({"base_path":"/nonexistent"})").status, 400);
  auto envs = s.post("/discover-ini-environments",
                     json{{"ini_paths", {d.file("srv/APPSERVER.INI"), d.file("srv/sub/other.Ini"), "/missing.ini"}}}.dump());
  // PROD occurs in both files but is listed once. The section general has no source path and is
  // left out, and the missing third file does not fail the request. The key matches in any case,
  // as SourcePath shows.
  EXPECT_EQ(envs.json()["environments"], json::parse(R"(["PROD","TESTE"])"));
  // The type must match as well: the folder exists but is not a file, so the answer is false.
  EXPECT_EQ(s.post("/validate-path", json{{"path", d.file("srv")}, {"type", "file"}}.dump()).body, "{\"exists\":false}\n");
  EXPECT_EQ(s.post("/validate-path", json{{"path", d.file("srv")}, {"type", "dir"}}.dump()).body, "{\"exists\":true}\n");
  // An empty path with an unknown type is answered with false, not with an error.
  EXPECT_EQ(s.post("/validate-path", json{{"path", ""}, {"type", "x"}}.dump()).body, "{\"exists\":false}\n");
}

TEST(TopologyApi, FiftyConcurrentChangesLoseNothing) {
  TestServer s(R"([{"id":"t","services":[]}])");
  std::vector<std::thread> ts;
  // The server has eight workers, so requests overlap. If two of them read the same list and both
  // wrote it back, one entry would vanish and the count would fall below 50. The joins below must
  // finish before the file is read.
  for (int i = 0; i < 50; ++i)
    ts.emplace_back([&, i] { s.post("/configs/t/services", "{\"service\":\"svc" + std::to_string(i) + "\"}"); });
  for (auto& t : ts) t.join();
  EXPECT_EQ(file(s)[0]["services"].size(), 50u);
}
