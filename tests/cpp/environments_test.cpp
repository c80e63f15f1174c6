/*
 * Checks how environments of a topology are added, removed, typed and given a status, first
 * through the pure functions in topo and then through HTTP requests against a TestServer. The pure
 * tests compare derived paths, key lists and whole INI texts. The request tests write INI files,
 * repository folders and a config.json into a temporary folder, send a request, and then read back
 * the files, the grants in mainDB and the newest row in logDB. Write failures are provoked by
 * holding an INI file with AppendOnly and calling a handler directly with its retries set to zero.
 * The last two tests send requests from several threads at once and check that no change to
 * config.json or to a shared INI file is lost.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "handlers/environments.hpp"
#include "identity_support.hpp"
#include "topology/environments.hpp"

using bvtest::TempDir;
using bvtest::TestServer;
using nlohmann::json;
namespace fs = std::filesystem;
namespace topo = bv::topology;

namespace {

// A parse error is recorded as a failed expectation here, so the callers can work with the file
// directly instead of checking a result themselves.
bv::ini::File parse(const std::string& text) {
  auto f = bv::ini::ParseBytes(text);
  EXPECT_TRUE(f.ok());
  return std::move(*f);
}

// Reads the first column of the first row, meant for COUNT queries. A failed query or an empty
// result gives -1, so it can't be mistaken for a true count of 0.
long rows(TestServer& s, const std::string& sql) {
  auto r = s.app().logDB->query(sql);
  return r && !r->rows.empty() ? long(r->rows[0].integer(0)) : -1;
}

// Gives the newest row of a service, by descending id, as result, log_result, action, tenant and
// user in that order. SQL NULL becomes "<null>" to keep it apart from an empty text. With no row
// the vector is empty, so callers that index it rely on a row having been written.
std::vector<std::string> lastLog(TestServer& s, const std::string& service) {
  auto r = s.app().logDB->query(
      "SELECT result, log_result, action, tenant, user FROM log WHERE service = ? ORDER BY id DESC LIMIT 1", {service});
  if (!r || r->rows.empty()) return {};
  std::vector<std::string> out;
  for (int i = 0; i < 5; ++i) out.push_back(r->rows[0].isNull(i) ? "<null>" : r->rows[0].text(i));
  return out;
}

// A handler family on its own router, called as the administrator, so a
// test can lower the INI write retries.
template <class H>
bv::http::Response callDirect(H& h, const std::string& method, const std::string& path, const std::string& body) {
  bv::http::Router r;
  // The group takes its rights from h.Access while it is being built, so the handler's Access must
  // be set before callDirect is called.
  bv::policy::RouteGroup g(r.group(), bv::policy::Rights(h.Access));
  h.Routes(g);
  bv::http::Request req;
  req.method = method;
  req.path = req.rawPath = req.target = path;
  req.body = body;
  req.bodySize = body.size();
  // The user is put straight into the request context because no login takes place on this private
  // router.
  req.ctx["current_user"] = "admin";
  return r.dispatch(req);
}

}  // namespace

// --- pure helpers ----------------------------------------------------------

TEST(Environments, DeriveDestSourcePath) {
  struct Case {
    const char *base, *origin, *dest, *want;
  };
  // The folder named like the origin is replaced by the destination, everything below it is cut
  // off, and APO0001 is appended. In the third case /totvs/PRODUCAO/apo/APO0012/ is cut at
  // PRODUCAO, which gives /totvs/teste/APO0001. In the second case no folder is called homolog, so
  // the last one, prod, gives way instead.
  const Case cases[] = {
      {"/totvs/apo/producao/APO0012", "producao", "teste", "/totvs/apo/teste/APO0001"},
      {"/rpo/prod", "homolog", "teste", "/rpo/teste/APO0001"},
      {"/totvs/PRODUCAO/apo/APO0012/", "producao", "teste", "/totvs/teste/APO0001"},  // any case, deeper
      {"/rpo/producao", "producao", "teste", "/rpo/teste/APO0001"},                   // the base itself
  };
  for (const auto& c : cases) EXPECT_EQ(topo::deriveDestSourcePath(c.base, c.origin, c.dest), c.want) << c.base;
}

TEST(Environments, BuildEnvironmentEntries) {
  // The section holds RpoDb twice, a value with spaces around it and a key with no value, so that
  // one input covers duplicates, trimming and empty values.
  auto f = parse(
      "[producao]\nSourcePath=/a/producao/APO0012\nRPOCUSTOM=/a/producao/APO0012/custom.rpo\nRpoDb = TOP \n"
      "Vazio=\nRpoDb=second\nStartPath=/data/\n");
  auto got = topo::buildEnvironmentEntries(f.KeysWithOriginalCase("producao"), "/a/teste/APO0001",
                                           "/a/producao/APO0012/custom.rpo");
  // sourcepath and rpocustom come out in lower case with the new folder, while other keys keep
  // their spelling. The first RpoDb wins and is trimmed to TOP, the later "second" is dropped, and
  // the empty Vazio becomes a single space.
  std::vector<std::pair<std::string, std::string>> want = {{"sourcepath", "/a/teste/APO0001"},
                                                           {"rpocustom", "/a/teste/APO0001/custom.rpo"},
                                                           {"RpoDb", "TOP"},
                                                           {"Vazio", " "},
                                                           {"StartPath", "/data/"}};
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].key, want[i].first);
    EXPECT_EQ(got[i].value, want[i].second);
  }
  // Without an origin rpocustom there is none in the new section.
  auto plain = topo::buildEnvironmentEntries(f.KeysWithOriginalCase("producao"), "/d", "");
  // Index 0 is sourcepath, so finding RpoDb at index 1 shows that rpocustom was left out although
  // the origin section has an RPOCUSTOM key.
  EXPECT_EQ(plain[1].key, "RpoDb");
}

TEST(Environments, ListOperations) {
  // Blank items between commas and at the end vanish, and the names keep their case. Comparing
  // without regard to case is left to functions such as removeFold.
  EXPECT_EQ(topo::splitCSV(" prod, HOMOLOG ,, teste ,"), (std::vector<std::string>{"prod", "HOMOLOG", "teste"}));
  EXPECT_TRUE(topo::splitCSV("  ").empty());
  EXPECT_EQ(topo::removeFold({"prod", "HOMOLOG", "teste"}, "homolog"), (std::vector<std::string>{"prod", "teste"}));
  struct Case {
    std::vector<std::string> list;
    std::string principal;
    std::vector<std::string> want;
  };
  // The principal moves to the front only if the list already holds it, compared without regard to
  // case. A principal that is absent, or an empty one, leaves the list as it was and is not
  // inserted.
  const Case cases[] = {
      {{"a", "B", "c"}, "b", {"b", "a", "c"}},  // the principal's spelling as passed
      {{"a", "c"}, "b", {"a", "c"}},
      {{"a", "c"}, "", {"a", "c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(topo::orderExtra(c.list, c.principal), c.want) << c.principal;
}

TEST(Environments, ApplyEnvType) {
  struct Case {
    const char* name;
    std::string ini;
    const char* action;
    const char* env;
    std::string want;
  };
  const std::string envs = "[producao]\nsourcepath=/p\n[teste]\nsourcepath=/t\n[homolog]\nsourcepath=/h\n";
  // The expected text is the complete file, so a case also fails if an unrelated line moves or
  // changes. In the first case there is no extra list yet: enabling teste starts one with the
  // principal, giving producao,teste, and places it right below app_environment. In the last case
  // ghost has no section and drops out, which leaves teste, and homolog is appended.
  const Case cases[] = {
      {"enable adds the key after app_environment", "[general]\napp_environment=producao\nmaxstringsize=10\n" + envs,
       "enable", "teste",
       "[general]\napp_environment=producao\napp_environment_extra=producao,teste\nmaxstringsize=10\n" + envs},
      {"disable of the principal", "[General]\nApp_Environment=producao\napp_environment_extra=producao,teste,homolog\n" + envs,
       "disable", "PRODUCAO", "[General]\napp_environment_extra=teste,homolog\n" + envs},
      {"principal moves to the front", "[general]\napp_environment=producao\napp_environment_extra=producao,teste\n" + envs,
       "principal", "homolog", "[general]\napp_environment=homolog\napp_environment_extra=homolog,producao,teste\n" + envs},
      {"principal without extra adds no list", "[general]\nx=1\n" + envs, "principal", "teste",
       "[general]\nx=1\napp_environment=teste\n" + envs},
      {"disable leaving only the principal removes the list",
       "[general]\napp_environment=producao\napp_environment_extra=producao,teste\n" + envs, "disable", "teste",
       "[general]\napp_environment=producao\n" + envs},
      {"names that are no sections are dropped", "[general]\napp_environment_extra=ghost,teste\n" + envs, "enable",
       "homolog", "[general]\napp_environment_extra=teste,homolog\n" + envs},
  };
  for (const auto& c : cases) {
    // A fresh parse for each case is needed because applyEnvType changes the file object in place.
    auto f = parse(c.ini);
    topo::applyEnvType(f, c.action, c.env);
    EXPECT_EQ(f.Bytes(), c.want) << c.name;
  }
}

TEST(Environments, StandaloneFile) {
  struct Case {
    std::string ini;
    bool want;
  };
  // A file counts as standalone when app_environment names, in any case, the one section that has
  // a non-blank sourcepath. [Drivers] has no sourcepath and so doesn't count as a second
  // environment, nor does [teste] in the last case, where the value is a single space. A name
  // without a section of its own, or no app_environment at all, gives false.
  const Case cases[] = {
      {"[general]\napp_environment=HOMOLOG\n[homolog]\nsourcepath=/h\n[Drivers]\nactive=tcp\n", true},
      {"[general]\napp_environment=homolog\n[homolog]\nsourcepath=/h\n[teste]\nsourcepath=/t\n", false},
      {"[general]\napp_environment=homolog\n[teste]\nsourcepath=/t\n", false},
      {"[general]\n[homolog]\nsourcepath=/h\n", false},
      {"[general]\napp_environment=homolog\n[homolog]\nsourcepath=/h\n[teste]\nsourcepath= \n", true},
  };
  for (const auto& c : cases) EXPECT_EQ(topo::isStandaloneFile(parse(c.ini)), c.want) << c.ini;
}

TEST(Environments, ClassifyEnvTypes) {
  // None of these files has an environment section, so the result rests on the [general] keys
  // alone.
  TempDir d;
  d.write("a.ini", "[general]\napp_environment=producao\napp_environment_extra=producao, teste\n");
  d.write("b.ini", "[GENERAL]\nApp_Environment= PRODUCAO \n");
  d.write("c.ini", "[general]\napp_environment=homolog\napp_environment_extra=Teste,dev\n");
  d.write("d.ini", "[general]\nother=1\n");
  // The file that doesn't exist is passed over without spoiling the result of the others.
  auto t = topo::classifyEnvTypes({d.file("a.ini"), d.file("b.ini"), d.file("c.ini"), d.file("missing.ini")});
  EXPECT_TRUE(t.found);
  // producao is named by a.ini and, as " PRODUCAO ", by b.ini. Both count as one name after
  // trimming and case folding, and the first spelling is kept.
  EXPECT_EQ(t.principal, std::vector<std::string>{"producao"});
  EXPECT_EQ(t.standalone, std::vector<std::string>{"homolog"});
  // The extra lists of the files are merged in file order. "Teste" from c.ini repeats the "teste"
  // of a.ini and is dropped, while producao stays in the list although it is also the principal.
  EXPECT_EQ(t.extra, (std::vector<std::string>{"producao", "teste", "dev"}));
  // found tells whether a file sets one of the environment keys, not whether a file could be read:
  // d.ini has a [general] section but neither key.
  EXPECT_FALSE(topo::classifyEnvTypes({d.file("d.ini")}).found);
}

TEST(Environments, RemoveEnvDirectory) {
  struct Case {
    const char* name;
    std::vector<std::string> make;  // folders to create below the temp folder
    std::string remove;
    std::vector<std::string> inUse;
    std::vector<std::string> gone, kept;
  };
  // The parent folder goes along only when the removed folder has an APO name, the parent's own
  // name is not a general one such as apo or Protheus_Data, and no other environment uses a folder
  // below it. In the first case teste/APO0003 takes teste with it because the folder in use lies
  // under prod. In the fifth case APO0001 in the same parent is in use, so only APO0003 goes.
  const Case cases[] = {
      {"APO folder and its environment folder", {"totvs/ambientes/teste/APO0003/sub", "totvs/ambientes/prod/APO0001"},
       "totvs/ambientes/teste/APO0003", {"totvs/ambientes/prod/APO0001"},
       {"totvs/ambientes/teste"}, {"totvs/ambientes/prod/APO0001"}},
      {"parent named apo stays", {"totvs/apo/APO0003"}, "totvs/apo/APO0003/", {}, {"totvs/apo/APO0003"},
       {"totvs/apo"}},
      {"parent named Protheus stays", {"x/Protheus_Data/APO0003"}, "x/Protheus_Data/APO0003", {},
       {"x/Protheus_Data/APO0003"}, {"x/Protheus_Data"}},
      {"folder used by another environment stays", {"amb/teste/APO0003"}, "amb/teste/APO0003",
       {"amb/teste/APO0003"}, {}, {"amb/teste/APO0003"}},
      {"parent holding another environment's folder stays", {"amb/teste/APO0003", "amb/teste/APO0001"},
       "amb/teste/APO0003", {"amb/teste/APO0001"}, {"amb/teste/APO0003"}, {"amb/teste/APO0001"}},
      {"no APO name: only the folder goes", {"rpo/teste/repositorio"}, "rpo/teste/repositorio", {},
       {"rpo/teste/repositorio"}, {"rpo/teste"}},
      {"a missing folder changes nothing", {"keep/teste"}, "keep/teste/APO0009", {}, {}, {"keep/teste"}},
  };
  for (const auto& c : cases) {
    // A new temporary folder per case keeps the leftovers of one case from deciding the checks of
    // the next.
    TempDir d;
    for (const auto& m : c.make) {
      fs::create_directories(d.file(m));
      // A file in each folder makes sure that removal has to work on folders with content, not
      // just on empty ones.
      d.write(m + "/f.rpo", "x");
    }
    // The case table holds relative names, which must become full paths below the temporary folder
    // before they can match the folder to be removed.
    std::vector<std::string> inUse;
    for (const auto& u : c.inUse) inUse.push_back(d.file(u));
    topo::removeEnvDirectory(d.file(c.remove), inUse);
    for (const auto& g : c.gone) EXPECT_FALSE(fs::exists(d.file(g))) << c.name << ": " << g;
    for (const auto& k : c.kept) EXPECT_TRUE(fs::exists(d.file(k))) << c.name << ": " << k;
  }
}

// --- POST /add-environment -------------------------------------------------

namespace {

// A topology with two INI files and a repository on disk, shared by the tests for adding. Only
// b.ini holds the origin section producao; a.ini has none, so it shows what happens to files that
// don't take part.
struct Installation {
  TestServer s;
  std::string a, b, repo;
  Installation() {
    // The repository path goes into b.ini and is also the source of the copy. With producao as
    // origin and teste as destination it leads to apo/teste/APO0001.
    repo = s.dir().file("apo/producao/APO0012");
    a = s.dir().file("ini/a.ini");
    b = s.dir().file("ini/b.ini");
    s.dir().write("ini/a.ini", "[general]\nmaxstringsize=10\n[Drivers]\nactive=tcp\n");
    s.dir().write("ini/b.ini", "[producao]\nSourcePath=" + repo + "\nRpoCustom=" + repo +
                                    "/custom.rpo\nRpoDb = TOP \nRegionalLanguage=\n[homolog]\nsourcepath=" +
                                    s.dir().file("apo/homolog/APO0001") + "\n[Drivers]\nActive=TCP\n");
    s.dir().write("apo/producao/APO0012/tttm120.rpo", "rpo");
    s.dir().write("apo/producao/APO0012/sub/custom.rpo", "custom");
    // The record is deliberately uneven: a numeric id that requests send as the text "7", a number
    // among the INI paths that must be passed over, a property entry for an environment that isn't
    // listed, and an unknown key that must survive the rewrite.
    s.dir().write("config.json",
                  json::array({{{"id", 7},
                                {"name", "Topo"},
                                {"path_to_ini", {a, 5, b}},
                                {"environments", {"producao", "homolog"}},
                                {"properties", {{{"environment", "dev"}, {"history", 9}}}},
                                {"keep", {{"x", 1}}}}})
                      .dump());
  }
  bvtest::HttpResult add(const std::string& body, const std::string& user = "admin") {
    return bvtest::callAs(s, user, "POST", "/add-environment", body);
  }
};
}  // namespace

TEST(AddEnvironment, CopiesSectionRepositoryAndRecord) {
  Installation in;
  // bob's group g1 is what the grant check further down looks for. The user must exist before the
  // request is sent in his name.
  bvtest::addUser(in.s, "bob", "g1");
  std::string aBefore = in.s.dir().read("ini/a.ini");
  auto r = in.add(R"({"tenantId":"7","origin_environment":"producao","destination_environment":"teste"})", "bob");
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(r.body, "{\"message\":\"Environment successfully added\",\"destination_env\":\"teste\"}\n");

  // a.ini has no origin section: skipped, untouched.
  EXPECT_EQ(in.s.dir().read("ini/a.ini"), aBefore);
  std::string dest = in.s.dir().file("apo/teste/APO0001");
  // The new section is placed ahead of [Drivers] and set off by blank lines, and the existing
  // lines stay byte for byte. Its values follow buildEnvironmentEntries: the new path, " TOP "
  // trimmed, and the empty RegionalLanguage written as a single space.
  EXPECT_EQ(in.s.dir().read("ini/b.ini"),
            "[producao]\nSourcePath=" + in.repo + "\nRpoCustom=" + in.repo +
                "/custom.rpo\nRpoDb = TOP \nRegionalLanguage=\n[homolog]\nsourcepath=" +
                in.s.dir().file("apo/homolog/APO0001") + "\n\n[teste]\nsourcepath=" + dest + "\nrpocustom=" + dest +
                "/custom.rpo\nRpoDb=TOP\nRegionalLanguage= \n\n[Drivers]\nActive=TCP\n");
  // The copy covers subfolders too, not just the files at the top of the repository.
  EXPECT_EQ(in.s.dir().read("apo/teste/APO0001/sub/custom.rpo"), "custom");
  EXPECT_EQ(in.s.dir().read("apo/teste/APO0001/tttm120.rpo"), "rpo");
  // Backups exist only while the change is under way and must be gone after success. Changing an
  // environment type differs here, as it leaves its copies in place.
  EXPECT_FALSE(fs::exists(in.b + ".bkp_brimvale"));
  EXPECT_FALSE(fs::exists(in.a + ".bkp_brimvale"));

  std::string text = in.s.dir().read("config.json");
  EXPECT_NE(text.find("\n    {\n        \""), std::string::npos);  // four-space file
  auto rec = json::parse(text)[0];
  EXPECT_EQ(rec["environments"], json::parse(R"(["producao","homolog","teste"])"));
  // The entry for teste is appended behind the existing dev entry with a history of 2.
  EXPECT_EQ(rec["properties"][1], json::parse(R"({"environment":"teste","history":2})"));
  EXPECT_EQ(rec["keep"]["x"], 1);

  auto grant = in.s.app().mainDB->query(
      "SELECT allow01 + allow02 + allow03 + allow04 + allow05 FROM environment_access WHERE topology_id = 7 AND "
      "group_id = 'g1' AND environment = 'teste'");
  ASSERT_TRUE(grant.ok());
  ASSERT_EQ(grant->rows.size(), 1u);
  // The five flags are summed in the query, so with flags of 0 or 1 a total of 5 means that the
  // creator's group received all of them for the new environment.
  EXPECT_EQ(grant->rows[0].integer(0), 5);
  EXPECT_EQ(lastLog(in.s, "Add Environment"),
            (std::vector<std::string>{"Success", "Ambiente criado com sucesso.", "Creation", "Topo", "bob"}));

  // An environment that has a property entry already keeps it as it is.
  ASSERT_EQ(in.add(R"({"tenantId":"7","origin_environment":"producao","destination_environment":"dev"})").status, 201);
  rec = json::parse(in.s.dir().read("config.json"))[0];
  EXPECT_EQ(rec["properties"], json::parse(R"([{"environment":"dev","history":9},{"environment":"teste","history":2}])"));
}

TEST(AddEnvironment, RefusalsChangeNothing) {
  Installation in;
  struct Case {
    std::string body;
    long status;
    std::string error;
  };
  const std::string repoDest = in.s.dir().file("apo/teste/APO0001");
  // tenantId must be a text in the request even though the record stores a number, which is why 7
  // without quotes counts as invalid JSON. HoMoLoG collides with [homolog] because section names
  // are compared without regard to case. The case with origin nada must stay last, since the log
  // checks after the loop read the newest row.
  const Case cases[] = {
      {"[1]", 400, "Invalid JSON"},
      {R"({"tenantId":7,"origin_environment":"a","destination_environment":"b"})", 400, "Invalid JSON"},
      {R"({"tenantId":"7","origin_environment":"producao"})", 400,
       "Missing required fields: tenantId, origin_environment, or destination_environment"},
      {R"({"tenantId":"8","origin_environment":"producao","destination_environment":"x"})", 404, "Tenant not found"},
      {R"({"tenantId":"7","origin_environment":"producao","destination_environment":"HoMoLoG"})", 500,
       "Section 'HoMoLoG' already exists in file " + in.b},
      {R"({"tenantId":"7","origin_environment":"nada","destination_environment":"teste"})", 500,
       "Origin environment 'nada' not found in any INI file"},
  };
  // The contents are taken once before the loop, so a change made by one case would show up in
  // that case and in all later ones.
  std::string aBefore = in.s.dir().read("ini/a.ini"), bBefore = in.s.dir().read("ini/b.ini");
  std::string cfgBefore = in.s.dir().read("config.json");
  for (const auto& c : cases) {
    auto r = in.add(c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.json()["error"], c.error) << c.body;
    EXPECT_EQ(in.s.dir().read("ini/a.ini"), aBefore) << c.body;
    EXPECT_EQ(in.s.dir().read("ini/b.ini"), bBefore) << c.body;
    EXPECT_EQ(in.s.dir().read("config.json"), cfgBefore) << c.body;
    EXPECT_FALSE(fs::exists(in.b + ".bkp_brimvale")) << c.body;
  }
  EXPECT_EQ(lastLog(in.s, "Add Environment")[0], "Failed");
  EXPECT_EQ(lastLog(in.s, "Add Environment")[1], "Erro: Origin environment 'nada' not found in any INI file");

  // The new repository folder exists already: the INI files are put back.
  fs::create_directories(repoDest);
  auto r = in.add(R"({"tenantId":"7","origin_environment":"producao","destination_environment":"teste"})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.json()["error"], "Destination path '" + repoDest + "' already exists");
  EXPECT_EQ(in.s.dir().read("ini/b.ini"), bBefore);
  EXPECT_FALSE(fs::exists(in.b + ".bkp_brimvale"));
  EXPECT_EQ(in.s.dir().read("config.json"), cfgBefore);

  // The path list isn't empty but holds just a number, which is passed over, so the tenant counts
  // as having no INI files.
  in.s.dir().write("config.json", R"([{"id":"7","path_to_ini":[1]}])");
  EXPECT_EQ(in.add(R"({"tenantId":"7","origin_environment":"a","destination_environment":"b"})").json()["error"],
            "No INI files found for tenant");
}

// --- POST /remove-environment ------------------------------------------------

TEST(RemoveEnvironment, SectionsExtraListFolderAndRecord) {
  TestServer s;
  auto& d = s.dir();
  std::string homologRepo = d.file("totvs/ambientes/homolog/APO0003");
  d.write("totvs/ambientes/homolog/APO0003/tttm120.rpo", "x");
  d.write("totvs/ambientes/prod/APO0001/tttm120.rpo", "x");
  // The file has two [Homolog] blocks, one of them at the very end, and an extra list with uneven
  // spaces and case. The request asks for "homolog", so matching has to ignore case in both
  // places.
  d.write("a.ini", "[General]\napp_environment=prod\napp_environment_extra=prod, HOMOLOG , teste\n[prod]\nsourcepath=" +
                       d.file("totvs/ambientes/prod/APO0001") + "\n[Homolog]\nSourcePath=" + homologRepo +
                       "\nx=1\n\n[teste]\nsourcepath=/elsewhere\n[Homolog]\nagain=1\n");
  d.write("b.ini", "[general]\napp_environment=prod\n[prod]\nsourcepath=/p\n");
  d.write("config.json", json::array({{{"id", "t"},
                                       {"name", "Topo"},
                                       {"path_to_ini", {d.file("a.ini"), d.file("b.ini")}},
                                       {"environments", {"prod", "homolog", "teste", "HOMOLOG"}},
                                       {"properties", {{{"environment", "homolog"}, {"history", 2}}}}}})
                             .dump());
  // ops gets access through g1, whose row for homolog sets allow03 and nothing else. That is
  // enough for the removal below, whereas teste has no row for the group and is answered with 403.
  bvtest::addUser(s, "ops", "g1");
  (void)s.app().mainDB->run(
      "INSERT INTO environment_access (topology_id, group_id, environment, allow01, allow02, allow03, allow04, "
      "allow05) VALUES ('t', 'g1', 'homolog', 0, 0, 1, 0, 0), ('t', 'g2', 'HOMOLOG', 1, 1, 1, 1, 1), "
      "('t', 'g1', 'prod', 1, 1, 1, 1, 1)");

  auto body = R"({"tenantId":"t","environment":"homolog"})";
  // The refused request comes first, while all files are still complete, so the exact comparisons
  // below would also reveal anything it had changed.
  EXPECT_EQ(bvtest::callAs(s, "ops", "POST", "/remove-environment", R"({"tenantId":"t","environment":"teste"})").status,
            403);
  auto r = bvtest::callAs(s, "ops", "POST", "/remove-environment", body);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["message"], "Environment 'homolog' successfully removed");

  // Both blocks of the section go; the extra list keeps the principal first.
  EXPECT_EQ(d.read("a.ini"), "[General]\napp_environment=prod\napp_environment_extra=prod,teste\n[prod]\nsourcepath=" +
                                 d.file("totvs/ambientes/prod/APO0001") + "\n[teste]\nsourcepath=/elsewhere\n");
  // The parent folder homolog disappears together with APO0003, since the folder of prod lies
  // outside it.
  EXPECT_FALSE(fs::exists(d.file("totvs/ambientes/homolog")));
  EXPECT_TRUE(fs::exists(d.file("totvs/ambientes/prod/APO0001/tttm120.rpo")));

  auto rec = json::parse(d.read("config.json"))[0];
  EXPECT_EQ(rec["environments"], json::parse(R"(["prod","teste","HOMOLOG"])"));  // exact match only
  EXPECT_EQ(rec["properties"].size(), 1u);                                         // the property entry stays
  // Grants are matched without regard to case, unlike the names in config.json: the rows for
  // homolog and HOMOLOG are both gone, across both groups, and just the prod row of g1 is left.
  auto left = s.app().mainDB->query("SELECT group_id FROM environment_access WHERE topology_id = 't'");
  ASSERT_EQ(left->rows.size(), 1u);
  EXPECT_EQ(left->rows[0].text(0), "g1");
  EXPECT_EQ(lastLog(s, "Remove Environment"),
            (std::vector<std::string>{"Success", "Environment 'homolog' successfully removed from tenant 't'", "Removal",
                                      "Topo", "ops"}));
}

TEST(RemoveEnvironment, PrincipalAndRefusals) {
  TestServer s;
  auto& d = s.dir();
  // The spaces around Producao and the different case in the request make sure that the check for
  // the principal compares trimmed names without regard to case.
  d.write("a.ini", "[general]\napp_environment= Producao \n[producao]\nsourcepath=/p\n");
  d.write("config.json", json::array({{{"id", "t"}, {"path_to_ini", {d.file("a.ini")}}}, {{"id", "empty"}}}).dump());
  struct Case {
    std::string body;
    long status;
    std::string error;
  };
  // The cases follow the order of the checks: body, fields, tenant, INI files, and then the
  // principal. The second record has no path_to_ini at all and serves the case without INI files.
  const Case cases[] = {
      {"nope", 400, "Invalid JSON"},
      {R"({"tenantId":"t"})", 400, "Missing required fields: tenantId or environment"},
      {R"({"tenantId":"x","environment":"e"})", 404, "Tenant not found"},
      {R"({"tenantId":"empty","environment":"e"})", 404, "No INI files found for tenant"},
      {R"({"tenantId":"t","environment":"PRODUCAO"})", 409,
       "O ambiente 'PRODUCAO' está definido como ambiente principal (app_environment). Remova essa configuração antes "
       "de apagar o ambiente."},
  };
  std::string before = d.read("a.ini");
  for (const auto& c : cases) {
    auto r = s.post("/remove-environment", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.json()["error"], c.error) << c.body;
  }
  EXPECT_EQ(d.read("a.ini"), before);
  // Refusals of this kind leave no log row. A removal that has begun and then fails does leave
  // one, as the next test shows.
  EXPECT_EQ(rows(s, "SELECT COUNT(*) FROM log WHERE service = 'Remove Environment'"), 0);
}

TEST(RemoveEnvironment, WriteFailureStopsAndFailsTheRow) {
  TestServer s;
  auto& d = s.dir();
  d.write("a.ini", "[general]\n[teste]\nsourcepath=" + d.file("rpo/teste") + "\n");
  d.write("rpo/teste/tttm120.rpo", "x");
  d.write("config.json", json::array({{{"id", "t"}, {"path_to_ini", {d.file("a.ini")}}}}).dump());
  bvtest::AppendOnly held(d.file("a.ini"));  // the durable replace cannot put its file in place
  // The handler is wired by hand so that Write can be changed, with the server's own topologies
  // and log, so that lastLog still finds the row.
  bv::handlers::EnvironmentRemoveHandler h;
  h.Topologies = s.app().topologies;
  h.Access = s.app().access();
  h.Rights = s.app().rights();
  h.Log = s.app().actionLog();
  // No retries and no waiting: the held file would make every attempt fail, so repeating would
  // just slow the test down.
  h.Write = {0, std::chrono::milliseconds(0)};
  auto r = callDirect(h, "POST", "/remove-environment", R"({"tenantId":"t","environment":"teste"})");
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("Failed to write INI file: WriteFile failed after 0 retries"), std::string::npos) << r.body;
  // The repository must still be there, because the INI file is written before any folder is
  // deleted. In the other order a failed write would leave a section that points to a deleted
  // folder.
  EXPECT_TRUE(fs::exists(d.file("rpo/teste/tttm120.rpo")));
  auto row = lastLog(s, "Remove Environment");
  EXPECT_EQ(row[0], "Failed");
  EXPECT_EQ(row[1].rfind("Erro: WriteFile failed", 0), 0u) << row[1];
}

// --- environment status and comment -------------------------------------------

TEST(EnvironmentStatus, MarkersRenamesAndComment) {
  TestServer s;
  auto& d = s.dir();
  // The [teste] section here has an empty sourcepath, so the lookup has to go on to [Teste] in
  // b.ini, whose path needs trimming. [other] points to a folder that doesn't exist.
  d.write("a.ini", "[teste]\nsourcepath=\n[other]\nsourcepath=" + d.file("missing") + "\n");
  d.write("b.ini", "[Teste]\nSourcePath= " + d.file("rpo") + " \n");
  // Both markers are present at the start: the underscore on tttm120.rpo and the file
  // nao_atualizar.txt. The status is then 1, so the underscore takes precedence over the marker
  // for status 2.
  d.write("rpo/_tttm120.rpo", "rpo");
  d.write("rpo/nao_atualizar.txt", "Nao Atualizar");
  d.write("rpo/leia-me.txt", "\n  em manutencao \n");
  d.write("config.json",
          json::array({{{"id", 3}, {"name", "Topo"}, {"path_to_ini", {d.file("a.ini"), d.file("b.ini")}}}}).dump());
  bvtest::addUser(s, "viewer", "g9");

  auto status = [&](const std::string& env) { return s.get("/get-environment-status/3/" + env).json(); };
  // The numeric id comes back as the text "3", and details is the content of leia-me.txt with the
  // surrounding line breaks and spaces removed.
  EXPECT_EQ(status("teste"), json::parse(R"({"status":"1","topology":"3","environment":"teste","details":"em manutencao"})"));
  EXPECT_EQ(status("nada")["details"], "Environment not found in any INI file for topology");
  EXPECT_EQ(status("other")["details"], "Source path does not exist or is not a directory");

  struct Step {
    std::string code;
    long httpStatus;
    std::string message;
    std::string statusAfter;
  };
  // The steps build on each other and can't be reordered, as each message depends on the files the
  // step before left behind. The first 0 undoes both markers. The second 1 finds the file already
  // renamed and still answers 200. The final 2 creates nao_atualizar.txt and leaves tttm120.rpo
  // without an underscore.
  const Step steps[] = {
      {"0", 200,
       "Environment status updated to '0' successfully. Operations performed: Removed 'nao_atualizar.txt'; Renamed "
       "'_tttm120.rpo' to 'tttm120.rpo'",
       "0"},
      {"1", 200,
       "Environment status updated to '1' successfully. Operations performed: Renamed 'tttm120.rpo' to '_tttm120.rpo'",
       "1"},
      {"1", 200,
       "Environment status updated to '1' successfully. Operations performed: File 'tttm120.rpo' not found or already "
       "has underscore prefix",
       "1"},
      {"0", 200,
       "Environment status updated to '0' successfully. Operations performed: Renamed '_tttm120.rpo' to 'tttm120.rpo'",
       "0"},
      {"2", 200, "Environment status updated to '2' successfully. Operations performed: Created 'nao_atualizar.txt'",
       "2"},
  };
  for (const auto& st : steps) {
    auto r = s.post("/set-environment-status/3/teste/" + st.code, "");
    EXPECT_EQ(r.status, st.httpStatus);
    EXPECT_EQ(r.json()["message"], st.message);
    EXPECT_EQ(status("teste")["status"], st.statusAfter) << st.message;
  }
  EXPECT_EQ(d.read("rpo/nao_atualizar.txt"), "Nao Atualizar");
  EXPECT_EQ(lastLog(s, "Environment Status"),
            (std::vector<std::string>{"Success", "Created 'nao_atualizar.txt'", "Set environment status to Blq. Atualizacao",
                                      "Topo", "admin"}));

  // Status 3 is refused before the permission check; then the permission; then the folder.
  auto as = [&](const std::string& path) { return bvtest::callAs(s, "viewer", "POST", path); };
  EXPECT_EQ(as("/set-environment-status/3/teste/3").json()["error"],
            "Invalid status. Must be 0-Available, 1-Unavailable, or 2-Read Only");
  auto denied = as("/set-environment-status/3/teste/0");
  EXPECT_EQ(denied.status, 403);
  EXPECT_EQ(denied.json()["error"], "Access denied. Insufficient permissions for this operation");
  // Sent with full rights, so the request passes the permission check and fails on the unknown
  // environment instead.
  EXPECT_EQ(s.post("/set-environment-status/3/nada/0", "").json()["error"], "Environment not found");

  // Comment
  auto put = [&](const std::string& env, const std::string& body) {
    return s.call("PUT", "/put-environment-comment/3/" + env, body);
  };
  auto c = put("teste", R"({"comment":" nova versao "})");
  ASSERT_EQ(c.status, 200);
  EXPECT_EQ(c.body, "{\"message\":\"Environment comment updated successfully\",\"topology\":\"Topo\",\"environment\":"
                    "\"teste\",\"comment\":\" nova versao \",\"file_path\":\"" +
                        d.file("rpo/leia-me.txt") + "\"}\n");
  // The comment is stored exactly as sent, spaces included. Trimming takes place when the status
  // is read, which is why the next check expects "nova versao" without them.
  EXPECT_EQ(d.read("rpo/leia-me.txt"), " nova versao ");
  EXPECT_EQ(status("teste")["details"], "nova versao");
  // An empty body is refused, whereas {} further down is accepted as an empty comment. The type is
  // checked as well: a number as comment gives 400.
  EXPECT_EQ(put("teste", "").json()["error"], "Comment is required in request body");
  EXPECT_EQ(put("teste", R"({"comment":1})").status, 400);
  EXPECT_EQ(put("teste", "{}").status, 200);  // an empty comment is accepted
  EXPECT_EQ(put("nada", "{}").json()["error"], "Environment not found in topology");
  EXPECT_EQ(put("other", "{}").json()["error"], "Source path does not exist");
  EXPECT_EQ(lastLog(s, "Environment Comment")[1], "Created/updated leia-me.txt");
}

// --- environment types ---------------------------------------------------------

TEST(EnvironmentType, ClassifyAndChange) {
  TestServer s;
  auto& d = s.dir();
  const std::string envs = "[producao]\nsourcepath=/p\n[teste]\nsourcepath=/t\n[homolog]\nsourcepath=/h\n";
  // Files 1 and 2 are the ordinary ones that a change is meant to reach. The other three contain
  // [teste] as well, so the handler has to tell them apart by their content.
  d.write("ini/1.ini", "[general]\napp_environment=producao\n" + envs);
  d.write("ini/2.ini", "[general]\napp_environment=producao\n" + envs);
  d.write("ini/3.ini", "[general]\napp_environment=homolog\n[homolog]\nsourcepath=/h\n[teste]\nx=1\n");  // standalone
  d.write("ini/4.ini", "[general]\n[teste]\nsourcepath=/t\n[BALANCE_HTTP]\nx=1\n");                  // balance
  d.write("ini/5.ini", "[general]\n[teste]\nsourcepath=/t\n[HTTPREST]\nport=1\n");
  // The paths are listed from 5 down to 1, so the ascending order expected in the messages below
  // can't come from the order in the record.
  d.write("config.json",
          json::array({{{"id", "t"},
                        {"name", "Topo"},
                        {"path_to_ini",
                         {d.file("ini/5.ini"), d.file("ini/4.ini"), d.file("ini/3.ini"), d.file("ini/2.ini"),
                          d.file("ini/1.ini")}}},
                       {{"id", "only-balance"}, {"path_to_ini", {d.file("ini/4.ini")}}},
                       {{"id", "none"}}})
              .dump());

  // producao comes from files 1 and 2 and homolog from file 3. Files 4 and 5 have no
  // app_environment and add nothing.
  EXPECT_EQ(s.get("/get-environment-types/t").body,
            "{\"found\":true,\"principal\":[\"producao\"],\"standalone\":[\"homolog\"],\"extra\":[]}\n");
  EXPECT_EQ(s.get("/get-environment-types/none").body,
            "{\"found\":false,\"principal\":[],\"standalone\":[],\"extra\":[]}\n");

  auto set = [&](const std::string& topology, const std::string& env, const std::string& body) {
    return s.post("/set-environment-type/" + topology + "/" + env, body);
  };
  struct Case {
    std::string topology, env, body;
    long status;
    std::string error;
  };
  // These run before the successful change and use the same files. The last one shows that the
  // request is refused when no file is left after skipping, instead of reporting success with
  // nothing changed.
  const Case refusals[] = {
      {"t", "teste", "x", 400, "Invalid JSON"},
      {"t", "teste", R"({"action":"promote"})", 400, "Invalid action. Must be principal, enable or disable"},
      {"none", "teste", R"({"action":"enable"})", 404, "No INI files configured for this topology"},
      {"t", "nada", R"({"action":"enable"})", 404, "No INI file with a [general] section contains the environment [nada]"},
      {"only-balance", "teste", R"({"action":"principal"})", 409,
       "Environment [teste] only exists in standalone/HTTPREST INI files; edit appserver.ini manually: " +
           d.file("ini/4.ini")},
  };
  for (const auto& c : refusals) {
    auto r = set(c.topology, c.env, c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.json()["error"], c.error) << c.body;
  }

  // enable: 3 (standalone) and 5 (HTTPREST) are skipped; 4 is a balance file.
  auto r = set("t", "teste", R"({"action":" Enable "})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["message"],
            "Environment type updated successfully. Restart the services to apply. Standalone/HTTPREST INI files were "
            "skipped — edit them manually: " +
                d.file("ini/3.ini") + ", " + d.file("ini/4.ini") + ", " + d.file("ini/5.ini"));
  EXPECT_EQ(r.json()["skipped"].size(), 3u);
  // File 1 had no extra list, so the principal is put into the new one first: producao,teste. File
  // 2 started with the same text and must end up the same.
  EXPECT_EQ(d.read("ini/1.ini"), "[general]\napp_environment=producao\napp_environment_extra=producao,teste\n" + envs);
  EXPECT_EQ(d.read("ini/2.ini"), d.read("ini/1.ini"));
  EXPECT_TRUE(fs::exists(d.file("ini/1.ini.bkp_brimvale")));  // the copies of a successful change stay
  EXPECT_EQ(lastLog(s, "Environment Type"),
            (std::vector<std::string>{"Success", "Services must be restarted to apply the change",
                                      "Set environment type (enable) for teste", "Topo", "admin"}));

  // disable of the principal: app_environment goes, the others stay further environments.
  r = set("t", "producao", R"({"action":"disable"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(d.read("ini/1.ini"), "[general]\napp_environment_extra=teste\n" + envs);
  EXPECT_EQ(s.get("/get-environment-types/t").body,
            "{\"found\":true,\"principal\":[],\"standalone\":[\"homolog\"],\"extra\":[\"teste\"]}\n");
}

TEST(EnvironmentType, FailedWritePutsEveryTargetBack) {
  TestServer s;
  auto& d = s.dir();
  const std::string text = "[general]\napp_environment=producao\n[producao]\nsourcepath=/p\n[teste]\nsourcepath=/t\n";
  d.write("a.ini", text);
  d.write("b.ini", text);
  // Only b.ini is held, so the write to a.ini succeeds and there is something to put back when the
  // second write fails.
  bvtest::AppendOnly held(d.file("b.ini"));
  // b.ini is listed first on purpose. If the files were written in this order, the failure would
  // come before a.ini was touched and the rollback wouldn't be exercised.
  d.write("config.json", json::array({{{"id", "t"}, {"path_to_ini", {d.file("b.ini"), d.file("a.ini")}}}}).dump());
  bv::handlers::EnvironmentStatusHandler h;
  h.Topologies = s.app().topologies;
  h.Access = s.app().access();
  h.Log = s.app().actionLog();
  h.Write = {0, std::chrono::milliseconds(0)};
  auto r = callDirect(h, "POST", "/set-environment-type/t/teste", R"({"action":"principal"})");
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("An error occurred while updating environment type: WriteFile failed after 0 retries"),
            std::string::npos)
      << r.body;
  // a.ini was written first (sorted order), then put back.
  EXPECT_EQ(d.read("a.ini"), text);
  EXPECT_EQ(d.read("b.ini"), text);
  // The failed change leaves no row at all, in contrast to a failed removal, which writes one
  // marked Failed.
  EXPECT_EQ(rows(s, "SELECT COUNT(*) FROM log WHERE service = 'Environment Type'"), 0);
}

TEST(AddEnvironment, ConcurrentChangesOfTheRecordAreKept) {
  TestServer s;
  auto& d = s.dir();
  constexpr int kTopologies = 8;
  json list = json::array();
  // Each topology gets its own INI file and repository, so the threads meet only in config.json.
  // The records start without environments and services, and both lists have to be created by the
  // requests.
  for (int i = 0; i < kTopologies; ++i) {
    std::string n = std::to_string(i);
    d.write("t" + n + "/appserver.ini", "[prod]\nsourcepath=" + d.file("t" + n + "/prod/APO0001") + "\n[Drivers]\n");
    d.write("t" + n + "/prod/APO0001/tttm120.rpo", "x");
    list.push_back({{"id", "t" + n}, {"path_to_ini", {d.file("t" + n + "/appserver.ini")}}});
  }
  d.write("config.json", list.dump());
  std::vector<std::thread> threads;
  // Sized before the threads start, so that each thread writes to an element of its own: 2i for
  // the environment and 2i+1 for the service. The vector must not grow while they run.
  std::vector<long> status(2 * kTopologies);
  for (int i = 0; i < kTopologies; ++i) {
    std::string id = "t" + std::to_string(i);
    // i and id are captured by value because they change or end with the loop pass while the
    // thread may still be running.
    threads.emplace_back([&, i, id] {
      status[size_t(2 * i)] =
          s.post("/add-environment",
                 R"({"tenantId":")" + id + R"(","origin_environment":"prod","destination_environment":"novo"})")
              .status;
    });
    threads.emplace_back([&, i, id] {
      status[size_t(2 * i + 1)] = s.post("/configs/" + id + "/services", R"({"service":"svc)" + id + R"("})").status;
    });
  }
  // All threads must have finished before config.json and the status values are read.
  for (auto& t : threads) t.join();
  auto stored = json::parse(d.read("config.json"));
  for (int i = 0; i < kTopologies; ++i) {
    EXPECT_EQ(status[size_t(2 * i)], 201);
    EXPECT_EQ(status[size_t(2 * i + 1)], 200);
    // Two requests change the same record at about the same time, one its environments and the
    // other its services. If either wrote back a copy read before the other's change, one of the
    // two lists would be missing here.
    EXPECT_EQ(stored[size_t(i)]["environments"], json::parse(R"(["novo"])")) << i;
    EXPECT_EQ(stored[size_t(i)]["services"], json::array({"svct" + std::to_string(i)})) << i;
  }
}

// Concurrent additions to the same INI file: every new section lands, in the
// INI file and in config.json.
TEST(AddEnvironment, ConcurrentAdditionsToOneIniAllLand) {
  // All three additions read the same origin section and rewrite the same b.ini, but each copies
  // the repository to a folder of its own, such as apo/t1/APO0001, so the copies don't collide.
  Installation in;
  const std::vector<std::string> names{"t1", "t2", "t3"};
  std::vector<long> status(names.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < names.size(); ++i)
    threads.emplace_back([&, i] {
      status[i] = in.add(R"({"tenantId":"7","origin_environment":"producao","destination_environment":")" + names[i] +
                         R"("})")
                      .status;
    });
  for (auto& t : threads) t.join();
  // The file is parsed again from disk, so a section that was overwritten by a later request would
  // be noticed even though its own request had answered 201.
  auto doc = bv::ini::Parse(in.b);
  ASSERT_TRUE(doc.ok());
  auto stored = json::parse(in.s.dir().read("config.json"));
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(status[i], 201) << names[i];
    EXPECT_TRUE(doc->SectionExists(names[i])) << names[i];
    // The name is searched for instead of being expected at a position, because the order in the
    // list depends on which thread finishes first.
    EXPECT_NE(std::find(stored[0]["environments"].begin(), stored[0]["environments"].end(), names[i]),
              stored[0]["environments"].end())
        << names[i];
  }
}
