// Converting environments to numbered repository folders, through the routes.
#include <gtest/gtest.h>

#include "release_support.hpp"

using namespace bvtest;

// Checks and then converts one tenant's environments: one in an unnumbered folder, one already
// numbered and one found in no INI file. The check route reports paths and whether they are
// numbered; the versionate route copies the files into the next numbered folder and repoints the
// INI sections, which the test reads back from disk. The requests within one call build on each
// other, so their order matters. A table of refused requests closes the test.
TEST(Versioning, CheckThenVersionateUnnumberedNumberedAndMissing) {
  TestServer srv;
  auto& d = srv.dir();
  d.write("apo/prod/tttm120.rpo", "prod-rpo");
  d.write("apo/prod/custom.rpo", "prod-custom");
  // The new folder 0001 is made inside apo/prod, so a copy that went into subfolders could take in
  // its own target; only files directly in the folder are copied.
  d.write("apo/prod/sub/x", "not copied");
  d.write("apo/hml/apo_0012/tttm120.rpo", "hml-rpo");
  d.write("a.ini", envSection("prod", d.file("apo/prod"), d.file("apo/prod/custom.rpo")) +
                       "[JOB]\nsourcepath=" + d.file("apo/prod") + "\nrpocustom=" + d.file("apo/prod/custom.rpo") +
                       "\n\n" + envSection("HML", d.file("apo/hml/apo_0012"), ""));
  // PROD appears in a.ini as well, which comes first in path_to_ini and therefore wins.
  d.write("b.ini", envSection("PROD", d.file("ignored"), d.file("ignored/c.rpo")));
  d.write("config.json", json::array({{{"id", "x"},
                                       {"environments", {"PROD", "HML", "GHOST"}},
                                       {"path_to_ini", {d.file("a.ini"), d.file("b.ini")}}},
                                      {{"id", "empty"}, {"path_to_ini", json::array()}}})
                             .dump());

  auto check = srv.post("/check-env-versioning", R"({"tenant_id":"x"})");
  ASSERT_EQ(check.status, 200) << check.body;
  // Answers follow the order and spelling of the configured list, not the INI's "prod", and GHOST
  // still gets an entry with empty fields.
  EXPECT_EQ(
      check.json()["environments"],
      json(
          {{{"env", "PROD"},
            {"sourcepath", d.file("apo/prod")},
            {"rpocustom", d.file("apo/prod/custom.rpo")},
            {"is_versioned", false},
            {"found_in_file", d.file("a.ini")}},
           {{"env", "HML"},
            {"sourcepath", d.file("apo/hml/apo_0012")},
            {"rpocustom", ""},
            {"is_versioned", true},
            {"found_in_file", d.file("a.ini")}},
           {{"env", "GHOST"}, {"sourcepath", ""}, {"rpocustom", ""}, {"is_versioned", false}, {"found_in_file", ""}}}));

  // "prod" and "PROD" name the same environment, so it is converted twice in one call.
  auto r = srv.post("/versionate-environments", R"({"tenant_id":"x","environments":["prod","HML","GHOST","PROD"]})");
  ASSERT_EQ(r.status, 200) << r.body;
  auto res = r.json()["results"];
  ASSERT_EQ(res.size(), 4u);
  EXPECT_EQ(res[0], json({{"env", "prod"},
                          {"old_path", d.file("apo/prod")},
                          {"new_path", d.file("apo/prod/0001")},
                          {"success", true}}));
  // The prefix and the four digits are kept: apo_0012 becomes apo_0013 beside it.
  EXPECT_EQ(res[1]["new_path"], d.file("apo/hml/apo_0013"));
  EXPECT_EQ(res[1]["success"], true);
  // A failing environment is reported in its own entry; the one after it is still handled and the
  // status stays 200.
  EXPECT_EQ(res[2]["success"], false);
  EXPECT_EQ(res[2]["error"], "environment 'GHOST' não encontrado nos arquivos INI");
  // The second request for the same environment goes one number further.
  EXPECT_EQ(res[3]["old_path"], d.file("apo/prod/0001"));
  // After the first pass the source is 0001, already numbered, so the next folder is its sibling
  // 0002 and not 0001/0001.
  EXPECT_EQ(res[3]["new_path"], d.file("apo/prod/0002"));

  EXPECT_EQ(d.read("apo/prod/0001/tttm120.rpo"), "prod-rpo");
  EXPECT_EQ(d.read("apo/prod/0002/custom.rpo"), "prod-custom");
  EXPECT_FALSE(fs::exists(d.file("apo/prod/0001/sub")));
  EXPECT_EQ(d.read("apo/hml/apo_0013/tttm120.rpo"), "hml-rpo");
  std::string a = d.read("a.ini");
  // The section shows the last of the two conversions, with the custom file's path moved along
  // with the folder.
  EXPECT_NE(a.find("[prod]\nSourcePath=" + d.file("apo/prod/0002") +
                   "\nRootPath=/totvs/data\nRPOCustom=" + d.file("apo/prod/0002/custom.rpo")),
            std::string::npos)
      << a;
  // JOB shared the folder and the custom file: it follows.
  EXPECT_NE(a.find("[JOB]\nsourcepath=" + d.file("apo/prod/0002")), std::string::npos) << a;
  EXPECT_NE(d.read("b.ini").find(d.file("ignored")), std::string::npos);

  struct Case {
    std::string path, body;
    int status;
    std::string error;
  } cases[] = {
      {"/check-env-versioning", "{}", 400, "campo 'tenant_id' obrigatório"},
      {"/versionate-environments", R"({"environments":["a"]})", 400,
       "campos 'tenant_id' e 'environments' obrigatórios"},
      {"/versionate-environments", R"({"tenant_id":"x","environments":[]})", 400, "nenhum environment selecionado"},
      {"/check-env-versioning", R"({"tenant_id":"nope"})", 404, "tenant 'nope' not found"},
      {"/check-env-versioning", R"({"tenant_id":"empty"})", 400, "nenhum caminho INI configurado para esta topologia"},
  };
  // Tenant "empty" exists but lists no INI files, so it passes the lookup and gets 400, while the
  // unknown "nope" gets 404.
  for (const auto& c : cases) {
    auto x = srv.post(c.path, c.body);
    EXPECT_EQ(x.status, c.status) << c.body;
    EXPECT_EQ(x.json()["error"], c.error) << c.body;
  }
}
