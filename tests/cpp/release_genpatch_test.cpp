// Patch generation through the stand-in: the objects of an environment
// listed by the inspector (a freshly compiled source among them), a generated
// patch downloaded and applied elsewhere with /apply-patch, and every refusal
// and failure of the two routes.
#include <gtest/gtest.h>

#include "identity_support.hpp"
#include "release/genpatch.hpp"
#include "release_support.hpp"
#include "service/lock.hpp"

using namespace bvtest;
namespace release = bv::release;

namespace {

// PROD (apo/prod/0001) and HML (apo/hml/0001); the compiler's COMP at apo/comp/0001.
void buildInstall(const TempDir& d, const json& extra = json::object()) {
  fs::create_directories(d.file("bin/compiler"));
  // buildInstall runs several times on one folder within a test, so an existing copy must be
  // overwritten instead of raising an error.
  fs::copy_file(BV_STANDIN, d.file("bin/compiler/appsrvlinux"), fs::copy_options::overwrite_existing);
  d.write("bin/compiler/appserver.ini", envSection("COMP", d.file("apo/comp/0001"), d.file("apo/comp/0001/comp.rpo")));
  d.write("apo/prod/0001/tttm120.rpo",
          rpoText({"MATA010.PRW|2024-01-01 00:00:00|OK|DEFAULT|1111", "FINA050.PRW|2024-02-01 00:00:00|OK|DEFAULT|2222",
                   "U_FAT.TLPP|2024-03-01 00:00:00|OK|USER|3333"}));
  d.write("apo/prod/0001/custom.rpo", "custom");
  d.write("apo/hml/0001/tttm120.rpo", rpoText({"MATA010.PRW|2023-01-01 00:00:00|OK|DEFAULT|0000"}));
  d.write("apo/hml/0001/custom.rpo", "custom");
  d.write("inc/protheus.ch", "#define P 1\n");
  d.write("app.ini", envSection("PROD", d.file("apo/prod/0001"), d.file("apo/prod/0001/custom.rpo")) +
                         envSection("HML", d.file("apo/hml/0001"), d.file("apo/hml/0001/custom.rpo")));
  // missing.ini is never written: the search for the environment has to move on to app.ini, the
  // second entry.
  json topo = {{"id", "t"},
               {"name", "Topologia"},
               {"environments", {"PROD", "HML"}},
               {"path_to_ini", {d.file("missing.ini"), d.file("app.ini")}},
               {"path_to_compiler", d.file("bin/compiler/appserver.ini")},
               {"compiler_environment", "COMP"},
               {"includes", d.file("inc")}};
  // Replaces or adds top-level keys, which lets a test change one setting and keep the rest.
  topo.update(extra);
  d.write("config.json", json::array({topo}).dump());
}

HttpResult callJson(TestServer& s, const std::string& path, const json& body, const std::string& user = "admin") {
  // A string is sent as it stands, so "[1]" reaches the server as a JSON array; dump() would have
  // sent it as a quoted JSON string.
  return callAs(s, user, "POST", path, body.is_string() ? body.get<std::string>() : body.dump());
}

std::vector<std::string> objectNames(const HttpResult& r) {
  std::vector<std::string> v;
  // A named copy keeps the parsed document alive during the loop; looping over r.json()["objects"]
  // directly could refer into a temporary that is already gone.
  json body = r.json();
  for (const auto& o : body["objects"]) v.push_back(o["name"]);
  // Sorted, so the comparisons don't depend on where a newly compiled object lands in the
  // repository.
  std::sort(v.begin(), v.end());
  return v;
}

// Writes one part without the closing boundary; the caller adds "--XyZ--" after the last one.
std::string part(const std::string& name, const std::string& value) {
  return "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}
std::string filePart(const std::string& field, const std::string& name, const std::string& content) {
  return "--XyZ\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" + name +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
}
HttpResult postForm(TestServer& s, const std::string& path, const std::string& body) {
  return request("POST", s.url(path), body,
                 {"Authorization: Bearer " + s.token(), "Content-Type: multipart/form-data; boundary=XyZ"});
}

// Work folders are recognised by the prefix "genpatch" next to the compiler's executable; a
// different name or place in the code under test would make this check pass without proving
// anything.
bool workFoldersGone(const TempDir& d) {
  for (const auto& e : fs::directory_iterator(d.file("bin/compiler")))
    if (e.path().filename().string().rfind("genpatch", 0) == 0) return false;
  return true;
}

}  // namespace

TEST(GeneratePatch, CompiledSourceIsListedPackagedAndAppliedElsewhere) {
  TestServer srv("[]", "[setup]\napply_timeout = 30\n");
  buildInstall(srv.dir());
  auto list = callJson(srv, "/list-patch-objects", {{"tenantId", "t"}, {"environment", "PROD"}});
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_EQ(list.json()["success"], true);
  EXPECT_EQ(list.json()["environment"], "PROD");
  EXPECT_EQ(objectNames(list), (std::vector<std::string>{"FINA050.PRW", "MATA010.PRW", "U_FAT.TLPP"}));
  // Unsorted, so this is the first row of the repository. Its fifth field, 1111, is not part of
  // the answer.
  EXPECT_EQ(
      list.json()["objects"][0],
      json({{"name", "MATA010.PRW"}, {"datetime", "2024-01-01 00:00:00"}, {"status", "OK"}, {"rpo_type", "DEFAULT"}}));
  EXPECT_TRUE(workFoldersGone(srv.dir()));

  // A source compiled into PROD shows up in the next listing.
  auto compiled = postForm(srv, "/compile-source",
                           part("tenant", "t") + part("environment", "PROD") +
                               filePart("sourceFiles", "NovoFat.prw", "#include \"protheus.ch\"\nUser Function X()\n") +
                               "--XyZ--\r\n");
  ASSERT_EQ(compiled.status, 200) << compiled.body;
  list = callJson(srv, "/list-patch-objects", {{"tenantId", "t"}, {"environment", "PROD"}});
  ASSERT_EQ(list.status, 200) << list.body;
  // The source was sent as NovoFat.prw and is listed in upper case, which is the spelling the next
  // request uses.
  EXPECT_EQ(objectNames(list), (std::vector<std::string>{"FINA050.PRW", "MATA010.PRW", "NOVOFAT.PRW", "U_FAT.TLPP"}));

  // Names are trimmed and blank ones dropped, so these three entries make two objects. The patch
  // name loses its folder part and gains ".ptm".
  auto gen = callJson(srv, "/generate-patch",
                      {{"tenantId", "t"},
                       {"environment", "PROD"},
                       {"objects", {" NOVOFAT.PRW ", "", "FINA050.PRW"}},
                       {"patchName", "../Minha Entrega"}});
  ASSERT_EQ(gen.status, 200) << gen.body;
  EXPECT_EQ(gen.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(gen.header("Content-Disposition"), "attachment; filename=\"Minha Entrega.ptm\"");
  // The objects stand in the order requested, not in repository order, where FINA050.PRW was there
  // first.
  EXPECT_EQ(gen.body.rfind("#BVPTM 1\nNOVOFAT.PRW|", 0), 0u) << gen.body;
  // A patch line leaves out the status: the repository's "|OK|" between date and type is missing
  // here and is back once the patch has been applied to HML.
  EXPECT_NE(gen.body.find("\nFINA050.PRW|2024-02-01 00:00:00|DEFAULT|2222\n"), std::string::npos) << gen.body;
  EXPECT_TRUE(workFoldersGone(srv.dir()));
  // Filtered by service because the compilation above and the application below are different
  // operations on the same server.
  auto rows = srv.app().logDB->query(
      "SELECT tenant, origin, destination, origin_tenant, destination_tenant, result, log_result FROM log WHERE "
      "service = 'Patch Generate'");
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->rows.size(), 1u);
  std::vector<std::string> row;
  for (size_t i = 0; i < 7; ++i) row.push_back(rows->rows[0].text(i));
  // The destination is a single space, not an empty string, and the object count takes the place
  // of a destination tenant.
  EXPECT_EQ(row, (std::vector<std::string>{"Topologia", "PROD", " ", "Topologia", "2 objetos", "Success",
                                           "Patch gerado: Minha Entrega.ptm (2 objetos)"}));

  // The downloaded patch applies to HML through the patch application route.
  auto applied = postForm(srv, "/apply-patch",
                          part("tenant", "t") + part("environment", "HML") +
                              filePart("patchFiles", "Minha Entrega.ptm", gen.body) + "--XyZ--\r\n");
  ASSERT_EQ(applied.status, 200) << applied.body;
  // Applying leaves apo/hml/0001 alone as the old version and puts the result into the next
  // numbered folder, 0002.
  std::string hml = srv.dir().read("apo/hml/0002/tttm120.rpo");
  EXPECT_NE(hml.find("\nNOVOFAT.PRW|"), std::string::npos) << hml;
  EXPECT_NE(hml.find("\nFINA050.PRW|2024-02-01 00:00:00|OK|DEFAULT|2222\n"), std::string::npos) << hml;
}

TEST(GeneratePatch, RefusalsBeforeTheCompilerRuns) {
  TestServer srv("[]", "[setup]\napply_timeout = 30\n");
  buildInstall(srv.dir());
  // "[1]" is valid JSON but not an object, and "A" is a string where a list is expected; both
  // count as an invalid body. A list of blank names counts as empty. The last row shows that
  // environment names are compared with case here: "prod" is not "PROD".
  struct Case {
    std::string path;
    json body;
    int status;
    std::string error;
  } cases[] = {
      {"/list-patch-objects", "[1]", 400, "invalid request body"},
      {"/generate-patch", {{"tenantId", "t"}, {"environment", "PROD"}, {"objects", "A"}}, 400, "invalid request body"},
      {"/list-patch-objects", {{"tenantId", " t "}}, 400, "tenantId and environment are required"},
      {"/generate-patch",
       {{"tenantId", "t"}, {"environment", "PROD"}, {"objects", {" ", ""}}},
       400,
       "select at least one object to package"},
      {"/list-patch-objects", {{"tenantId", "x"}, {"environment", "PROD"}}, 404, "no tenant found with id x"},
      {"/list-patch-objects",
       {{"tenantId", "t"}, {"environment", "prod"}},
       400,
       "environment 'prod' not found in tenant"},
  };
  for (const auto& c : cases) {
    auto r = callJson(srv, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.error;
    EXPECT_EQ(r.json()["error"], c.error) << r.body;
  }
  // Each entry overrides one topology setting. A path that isn't an INI is taken as a folder and
  // appserver.ini is looked for inside it, as the second error shows; a path of blanks counts as
  // not set.
  struct CompilerCase {
    json change;
    std::string error;
  } compilers[] = {
      {{{"path_to_compiler", " "}}, "path_to_compiler not found in tenant"},
      {{{"path_to_compiler", srv.dir().file("nowhere")}},
       "appserver.ini not found at: " + srv.dir().file("nowhere/appserver.ini")},
      {{{"compiler_environment", "OTHER"}}, "environment 'OTHER' not found in appserver.ini"},
      {{{"path_to_ini", {srv.dir().file("missing.ini")}}}, "paths for environment 'PROD' not found"},
  };
  for (const auto& c : compilers) {
    // Rewrites config.json under the running server; the new values apply to the next request
    // without a restart.
    buildInstall(srv.dir(), c.change);
    auto r = callJson(srv, "/list-patch-objects", {{"tenantId", "t"}, {"environment", "PROD"}});
    EXPECT_EQ(r.status, 404) << c.error;
    EXPECT_EQ(r.json()["error"], c.error) << r.body;
  }

  // The compiler named by its folder works as by its INI.
  buildInstall(srv.dir(), {{"path_to_compiler", srv.dir().file("bin/compiler")}});
  // HML has one object, so this also shows that the listing follows the environment asked for.
  auto listed = callJson(srv, "/list-patch-objects", {{"tenantId", "t"}, {"environment", "HML"}});
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(objectNames(listed), (std::vector<std::string>{"MATA010.PRW"}));

  // Puts the usual topology back, so that the refusal below comes from access rights and not from
  // the setup.
  buildInstall(srv.dir());
  addUser(srv, "ana", "ops");
  // Gives the group allow01 for PROD and none of the other four; that is not enough to list
  // objects.
  ASSERT_TRUE(srv.app()
                  .mainDB
                  ->run("INSERT INTO environment_access (topology_id, group_id, environment, allow01, "
                        "allow02, allow03, allow04, allow05) VALUES ('t', 'ops', 'PROD', 1, 0, 0, 0, 0)")
                  .ok());
  EXPECT_EQ(callJson(srv, "/list-patch-objects", {{"tenantId", "t"}, {"environment", "PROD"}}, "ana").status, 403);
  // Neither the refusals nor the listing that succeeded adds a log row; under this service name
  // one is written for a generation.
  EXPECT_TRUE(srv.app().logDB->query("SELECT id FROM log WHERE service = 'Patch Generate'")->rows.empty());
}

TEST(GeneratePatch, BusyCompilerAnswers409WithoutARow) {
  Install in;
  buildInstall(in.dir);
  LogDB log{in.dir};
  auto c = jobContext(in, log);
  release::GenpatchSettings s;
  // Shortens the wait for the lock when listing, so the test needn't sit out the usual time.
  s.listLockTimeout = std::chrono::milliseconds(100);
  release::GenpatchRequest r{"t", "PROD", {"MATA010.PRW"}, ""};
  int status = 0;
  // The check takes place before the lock is asked for, so a wrong request is answered as such
  // even while the compiler is busy. It yields the target that both calls below need.
  auto target = release::gpCheck(c, s, r, status);
  ASSERT_TRUE(target.ok()) << target.message();
  // Held by this very process, so the lock has to exclude other holders within one process as well
  // as other processes. It stays held while held is in scope.
  auto held = bv::service::AcquireLock(in.dir.file("brimvale_patch.lck"), std::chrono::seconds(1));
  ASSERT_TRUE(held.ok());
  auto listed = release::ListPatchObjects(c, s, *target, r);
  EXPECT_EQ(listed.status, 409);
  EXPECT_EQ(listed.error, "Another patch/compare process is already running");
  auto gen = release::GeneratePatch(c, s, *target, r);
  EXPECT_EQ(gen.status, 409);
  EXPECT_EQ(gen.error, "Another patch/compare process is already running");
  // The lock is taken before the log row is begun, so a busy answer leaves no trace in the log.
  EXPECT_TRUE(log.rows().empty());
}

TEST(GeneratePatch, CompilerFailuresFinishTheRowAndLeaveNoWorkFolder) {
  // The first case names an object the repository lacks, and the compiler's own error line is
  // passed on. The second replaces the command with one that ends well but builds no patch. In the
  // third the compiler exits with status 1; there the answer has the extra prefix "genpatch
  // failed: " while the row starts with the bare command error.
  struct Case {
    json change;
    std::vector<std::string> objects;
    std::string error;  // the answer starts so
    std::string row;    // the finish row's text starts so
  } cases[] = {
      {json::object(),
       {"MATA010.PRW", "ZZZ.PRW"},
       "Patch generation failed: [ERROR] object ZZZ.PRW not found in repository",
       "Patch generation failed: [ERROR] object ZZZ.PRW not found in repository"},
      {{{"genpatch_command", "-compile -defragrpo -env={env}"}},
       {"MATA010.PRW"},
       "no .ptm produced by genpatch (check appserver flags / genpatch_command)",
       "no .ptm produced by genpatch (check appserver flags / genpatch_command)"},
      {{{"genpatch_command", "-compile -genpatch -patchtype=upd -files={files} -env={env} -outgenpatch={outputdir}"}},
       {"MATA010.PRW"},
       "genpatch failed: command failed: exit status 1",
       "command failed: exit status 1"},
  };
  for (const auto& c : cases) {
    // A new server for each case keeps the count of one row per generation meaningful.
    TestServer srv("[]", "[setup]\napply_timeout = 30\n");
    buildInstall(srv.dir(), c.change);
    auto r = callJson(srv, "/generate-patch", {{"tenantId", "t"}, {"environment", "PROD"}, {"objects", c.objects}});
    EXPECT_EQ(r.status, 500) << c.error;
    // rfind with position 0 tests for a prefix, so details after the expected text are allowed.
    EXPECT_EQ(r.json()["error"].get<std::string>().rfind(c.error, 0), 0u) << r.body;
    auto rows = srv.app().logDB->query("SELECT result, log_result FROM log WHERE service = 'Patch Generate'");
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->rows.size(), 1u);
    EXPECT_EQ(rows->rows[0].text(0), "Failed");
    EXPECT_EQ(rows->rows[0].text(1).rfind(c.row, 0), 0u) << rows->rows[0].text(1);
    EXPECT_TRUE(workFoldersGone(srv.dir()));
    // The compiler's source path keeps the copied repository.
    EXPECT_NE(srv.dir().read("apo/comp/0001/tttm120.rpo").find("U_FAT.TLPP|2024-03-01 00:00:00|OK|USER|3333"),
              std::string::npos);
  }
}

TEST(GeneratePatch, NamesListsAndCommandLines) {
  // The name is what follows the last slash or backslash, stripped of blanks and dots at its ends:
  // "/x/. y. /" gives "y". If nothing is left, as with " .. ", the fallback is used. ".ptm" is
  // added unless it is there in either case, so "release.PTM" stays and "c.upd" becomes
  // "c.upd.ptm".
  struct NameCase {
    std::string requested, expected;
  } names[] = {{"../My Patch", "My Patch.ptm"}, {"release.PTM", "release.PTM"}, {"", "prod_1.ptm"},
               {" .. ", "prod_1.ptm"},          {"a\\b\\c.upd", "c.upd.ptm"},   {"/x/. y. /", "y.ptm"}};
  for (const auto& c : names)
    EXPECT_EQ(release::gpSanitizePatchName(c.requested, "prod_1.ptm"), c.expected) << c.requested;
  // Each name is followed by a semicolon, the last one too.
  EXPECT_EQ(release::gpObjectList({"A.PRW", "B.TLPP"}), "A.PRW;B.TLPP;");

  // With no server name and no command of its own, the compiler runs locally with the default
  // arguments, each a separate element of argv.
  release::GenpatchCompiler c;
  c.executable = "/c/appsrvlinux";
  c.host.location = "/c";
  c.environment = "COMP";
  auto argv = release::gpBuildCmd(c, "/w/objects.lst", "/w/out");
  ASSERT_TRUE(argv.ok());
  EXPECT_EQ(*argv, (std::vector<std::string>{"/c/appsrvlinux", "-compile", "-genpatch", "-patchtype=ptm",
                                             "-files=/w/objects.lst", "-env=COMP", "-outgenpatch=/w/out"}));
  // The template is split at runs of blanks and tabs, and outer blanks are ignored, so the tab and
  // the double spaces leave no empty arguments.
  c.genpatchCommand = "  -compile\t-genpatch -patchtype=upd -files={files} -env={env}  -outgenpatch={outputdir} ";
  // A server name turns the call into a remote one: the whole command becomes the last element of
  // argv, one shell line that enters the compiler's folder and quotes the arguments singly.
  c.host.server = "h1";
  argv = release::gpBuildCmd(c, "/w/objects.lst", "/w/out");
  ASSERT_TRUE(argv.ok());
  EXPECT_EQ(argv->back(),
            "cd '/c' && ./appsrvlinux '-compile' '-genpatch' '-patchtype=upd' '-files=/w/objects.lst' '-env=COMP' "
            "'-outgenpatch=/w/out'");
  // On Windows the line is PowerShell, where a quote inside single quotes is doubled: it's.lst
  // becomes it''s.lst. The program called is appserver.exe in the location, whereas {exec} still
  // expands to the configured executable.
  c.host.windows = true;
  c.genpatchCommand = "-files={files} -x={exec}";
  argv = release::gpBuildCmd(c, "/w/it's.lst", "/w/out");
  ASSERT_TRUE(argv.ok());
  EXPECT_EQ(argv->back(),
            "Invoke-Command -ComputerName 'h1' -ScriptBlock { Set-Location '/c'; .\\appserver.exe "
            "'-files=/w/it''s.lst' '-x=/c/appsrvlinux' }");
  // A leading dash is refused before any command line is built, so the name can't end up being
  // read as an option.
  c.host.server = "-bad";
  EXPECT_EQ(release::gpBuildCmd(c, "l", "o").message(), "invalid remote server name: -bad");

  // The first line is metadata, its carriage return removed; "A|1|2|3" is ignored as it precedes
  // the start marker, and D.PRW as it follows the end marker. The column header, the blank line
  // and "short|x", with too few fields, are skipped.
  auto f = release::rhParseInspectorText(
      "#Generated|2024-05-01\r\nA|1|2|3\n#Start Content Inspector\nObjectName|DateTime|Status|RpoType\n\n"
      "B.PRW|d1|OK|USER\nshort|x\nB.PRW|d2|OK|USER\nC.PRW|d|OK|a|b\n#End of Content Inspector\nD.PRW|d|OK|USER\n");
  EXPECT_EQ(f.metadata["Generated"], "2024-05-01");
  // B.PRW appears twice: it keeps its first place but takes the later values, hence "d2". For
  // C.PRW the split stops after three bars, so the type keeps the rest, "a|b".
  ASSERT_EQ(f.objects.size(), 2u);
  EXPECT_EQ(f.objects[0].name, "B.PRW");
  EXPECT_EQ(f.objects[0].datetime, "d2");
  EXPECT_EQ(f.objects[1].rpoType, "a|b");
}
