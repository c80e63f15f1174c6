// Compiler generation from a service folder and the compiler check: the
// generated compiler runs (the stand-in lists its seeded repository).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "release/compiler.hpp"
#include "release_support.hpp"

using namespace bvtest;
namespace release = bv::release;

// The segment is matched without regard to case and the path is cut just before it, so "producao"
// in "/totvs/apo/PRODUCAO/0005" gives "/totvs/apo". A segment that doesn't occur ("compila", "x")
// falls back to the plain parent, and a trailing separator is ignored. With nothing in front of
// the match, as in the last row, the path comes back unchanged. patchApplyFolderOf keeps the path
// up to and including its patch_apply part, in the spelling found, and is empty when there is
// none.
TEST(CompilerPaths, EitherSeparatorAndTrailingOnes) {
  struct Case {
    std::string path, segment, parent, patchApply;
  } cases[] = {
      {"/totvs/apo/PRODUCAO/0005", "producao", "/totvs/apo", ""},
      {"C:\\TOTVS\\apo\\prod", "compila", "C:\\TOTVS\\apo", ""},
      {"/totvs/apo/patch_apply/0001/", "x", "/totvs/apo/patch_apply", "/totvs/apo/patch_apply"},
      {"D:\\apo\\Patch_Apply\\0001", "apo", "D:", "D:\\apo\\Patch_Apply"},
      {"producao", "producao", "producao", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(release::winAwareParentOfSegment(c.path, c.segment), c.parent) << c.path;
    EXPECT_EQ(release::patchApplyFolderOf(c.path), c.patchApply) << c.path;
  }
  // Trailing separators of the base are dropped before joining, and the parts are joined with the
  // separator the base already uses, so a Windows path stays a Windows path even on a Linux host.
  EXPECT_EQ(release::winAwareJoin("/totvs/apo//", {"patch_apply", "0001"}), "/totvs/apo/patch_apply/0001");
  EXPECT_EQ(release::winAwareJoin("C:\\apo", {"patch_apply"}), "C:\\apo\\patch_apply");
  EXPECT_EQ(release::winAwareBase("C:\\apo\\custom.rpo"), "custom.rpo");
  // The trailing slash goes first and then the last component; cutting at the last slash alone
  // would have returned "/a/b".
  EXPECT_EQ(release::winAwareDir("/a/b/"), "/a");
  EXPECT_EQ(release::patchApplyFolderOf(""), "");
}

namespace {

// A service folder with the stand-in and an INI of two environments, a
// topology "t" with that service and the INI.
struct Gen {
  Install in;
  // Built from in.dir, so it has to stay declared after in.
  LogDB log{in.dir};
  std::string serviceDir() const { return in.dir.file("bin/appserver"); }
  // extraIni lands between the environment sections and [Service]. The default supplies [TCP] and
  // [Drivers] with values the generator has to change; an empty string leaves both sections out.
  Gen(const std::string& extraIni = "[TCP]\nTYPE=TCPIP\nPort=1234\n\n[Drivers]\nActive=TCP\nMultiProtocolPort=1\n\n") {
    in.repo("apo/PRODUCAO/0005", {"A.PRW|2024-01-01 00:00:00|OK|USER|1"}, "custom");
    in.repo("apo/FISCAL/0002");
    fs::create_directories(serviceDir() + "/lib");
    fs::copy_file(BV_STANDIN, serviceDir() + "/appsrvlinux");
    ::chmod((serviceDir() + "/appsrvlinux").c_str(), 0755);
    in.dir.write("bin/appserver/lib/libx.so.1", "lib");
    // A relative link inside lib, there to show whether the copy keeps links as links.
    fs::create_symlink("libx.so.1", serviceDir() + "/lib/libx.so");
    // The indented [General] header and key are deliberate input: the generated INI is expected to
    // hold both without the leading spaces.
    in.dir.write(
        "bin/appserver/appserver.ini",
        "  [General]\n  ConsoleLog=1\n\n" +
            envSection("PRODUCAO", in.dir.file("apo/PRODUCAO/0005"), in.dir.file("apo/PRODUCAO/0005/custom.rpo")) +
            envSection("FISCAL", in.dir.file("apo/FISCAL/0002"), in.dir.file("apo/FISCAL/0002/custom.rpo")) + extraIni +
            "[Service]\nName=totvs\n\n[WebMonitor]\nEnable=1\n");
    // path_to_compiler points into the service folder's name plus "_brimvale", which doesn't exist
    // yet; it is the folder the tests expect the generator to create.
    in.config(json::array({{{"id", "t"},
                            {"name", "Produção"},
                            {"services", {"totvs_prod"}},
                            {"environments", {"PRODUCAO", "FISCAL"}},
                            {"path_to_ini", {in.dir.file("bin/appserver/appserver.ini")}},
                            {"path_to_compiler", in.dir.file("bin/appserver_brimvale/appserver.ini")},
                            {"compiler_environment", "patch_apply"}}}));
  }
  release::Outcome generate(const release::GenerateRequest& r, bool allowed = true) const {
    auto c = jobContext(in, log);
    release::GenerateSettings s;
    // Knows the service by its configured lower-case name alone. A request for "TOTVS_PROD"
    // therefore succeeds only if the generator first maps it to the configured spelling, since
    // other names resolve to an empty folder.
    s.serviceDir = [this](const std::string& name) { return name == "totvs_prod" ? serviceDir() : ""; };
    s.allowed = [allowed](const std::string&) { return allowed; };
    return release::GenerateCompiler(c, s, r);
  }
};

}  // namespace

TEST(GenerateCompiler, CopiesTheServiceAndSeedsARunnableCompiler) {
  Gen g;
  // Service and environment are given in the wrong case on purpose; the answer must carry the
  // configured spellings, "totvs_prod" and "PRODUCAO".
  auto out = g.generate({"t", "TOTVS_PROD", "producao", "7001"});
  ASSERT_TRUE(out.ok()) << out.error;
  std::string dir = g.serviceDir() + "_brimvale";
  // PRODUCAO's source path is apo/PRODUCAO/0005; cutting it before the environment's segment
  // leaves apo, and patch_apply/0001 is added there.
  std::string src = g.in.dir.file("apo/patch_apply/0001");
  EXPECT_EQ(out.body, json({{"success", true},
                            {"updated", false},
                            {"compiler_folder", dir},
                            {"compiler_ini", dir + "/appserver.ini"},
                            {"patch_apply_environment", "patch_apply"},
                            {"base_environment", "PRODUCAO"},
                            {"service", "totvs_prod"},
                            {"sourcepath", src},
                            {"rpocustom", src + "/custom.rpo"},
                            {"port", "7001"}}));
  // Compared as a whole, so section order and blank lines count. The new environment comes first,
  // Port goes from 1234 to 7001 and MultiProtocolPort from 1 to 0 with their key case kept, and
  // the service's own environments, [Service] and [WebMonitor] are left out.
  EXPECT_EQ(g.in.dir.read("bin/appserver_brimvale/appserver.ini"),
            "[patch_apply]\nSourcePath = " + src + "\nRootPath = /totvs/data\nRPOCustom = " + src +
                "/custom.rpo\n\n[General]\nConsoleLog=1\n\n[TCP]\nTYPE=TCPIP\nPort=7001\n\n[Drivers]\nActive=TCP\n"
                "MultiProtocolPort=0\n\n");
  struct stat st;
  ASSERT_EQ(::stat((dir + "/appsrvlinux").c_str(), &st), 0);
  // The service's executable was 0755, so the generator widens the mode itself. CheckCompiler
  // accepts 0777 and rejects 0755.
  EXPECT_EQ(st.st_mode & 0777, 0777u);
  EXPECT_TRUE(fs::is_symlink(dir + "/lib/libx.so"));
  EXPECT_EQ(g.in.dir.read("apo/patch_apply/0001/custom.rpo"), "custom");

  // The generated compiler lists the repository it was seeded with.
  auto cmd = bv::process::Command::of({dir + "/appsrvlinux", "-compile", "-inspectorobjects", "-env=patch_apply",
                                       "-outputdir=" + g.in.dir.file("out")});
  cmd.timeout = std::chrono::seconds(20);
  auto run = bv::process::systemRunner().run(cmd);
  ASSERT_TRUE(run.ok()) << run.out;
  // The seeded row ended in a fifth field, "1"; the listing has the first four. The newlines on
  // both sides make the match cover a complete line.
  EXPECT_NE(g.in.dir.read("out/inspector_objects.txt").find("\nA.PRW|2024-01-01 00:00:00|OK|USER\n"),
            std::string::npos);

  // Again: the old compiler and its patch_apply folder are replaced.
  g.in.dir.write("apo/patch_apply/0001/stale.ptm", "x");
  // One extra file in each of the two folders proves that they are emptied and not merely written
  // over.
  g.in.dir.write("bin/appserver_brimvale/leftover", "x");
  auto again = g.generate({"t", "totvs_prod", "PRODUCAO", "7002"});
  ASSERT_TRUE(again.ok()) << again.error;
  EXPECT_EQ(again.body["updated"], true);
  EXPECT_FALSE(fs::exists(dir + "/leftover"));
  EXPECT_FALSE(fs::exists(src + "/stale.ptm"));
  // The repository is seeded anew after the old folder is removed.
  EXPECT_TRUE(fs::exists(src + "/tttm120.rpo"));
  auto rows = g.log.rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], json({"tester", "Produção", "totvs_prod", "Gerar Compiler", g.serviceDir(), nullptr, "Success",
                           "Pasta compiler criada: " + dir, nullptr, nullptr}));
  // Column 7 is the result text. A regeneration has its own wording, in step with "updated" being
  // true in the answer.
  EXPECT_EQ(rows[1][7], "Pasta compiler recriada (instalação anterior removida): " + dir);
}

TEST(GenerateCompiler, AnIniWithoutTcpOrDriversGetsBoth) {
  Gen g("");
  // 65535 is the highest port accepted; the refusal test covers 65536.
  ASSERT_TRUE(g.generate({"t", "totvs_prod", "FISCAL", "65535"}).ok());
  std::string ini = g.in.dir.read("bin/appserver_brimvale/appserver.ini");
  EXPECT_EQ(ini.rfind("[patch_apply]\n", 0), 0u) << ini;
  // Sections the generator adds itself use lower-case keys with spaces around "=" and include
  // multiprotocolportsecure, unlike sections taken over from the service, which keep their own
  // style.
  EXPECT_NE(ini.find("[General]\nConsoleLog=1\n\n\n[TCP]\ntype = TCPIP\nport = 65535\n\n[Drivers]\nactive = TCP\n"
                     "multiprotocolport = 0\nmultiprotocolportsecure = 0\n"),
            std::string::npos)
      << ini;
  EXPECT_EQ(ini.find("[PRODUCAO]"), std::string::npos);
  EXPECT_EQ(ini.find("[Service]"), std::string::npos);
}

TEST(GenerateCompiler, RefusesBadRequestsBeforeTouchingAnything) {
  Gen g;
  struct Case {
    release::GenerateRequest r;
    int status;
    std::string error;
  } cases[] = {
      {{"t", "totvs_prod", "PRODUCAO", ""}, 400, "Campos obrigatórios ausentes: topology, service, environment, port"},
      {{"t", "totvs_prod", "PRODUCAO", "0"}, 400, "Porta inválida: informe um valor entre 1 e 65535"},
      {{"t", "totvs_prod", "PRODUCAO", "65536"}, 400, "Porta inválida: informe um valor entre 1 e 65535"},
      {{"t", "totvs_prod", "PRODUCAO", "80a"}, 400, "Porta inválida: informe um valor entre 1 e 65535"},
      {{"x", "totvs_prod", "PRODUCAO", "1"}, 404, "Topology 'x' não encontrada"},
      {{"t", "other", "PRODUCAO", "1"}, 400, "serviço 'other' não configurado para esta topologia"},
      {{"t", "totvs_prod", "TESTE", "1"}, 400, "ambiente 'TESTE' não configurado para esta topologia"},
  };
  // One Gen serves the whole table, so a refused request that left something behind would disturb
  // the later checks in this test.
  for (const auto& c : cases) {
    auto out = g.generate(c.r);
    EXPECT_EQ(out.status, c.status) << c.error;
    EXPECT_EQ(out.error, c.error);
  }
  EXPECT_EQ(g.generate({"t", "totvs_prod", "PRODUCAO", "1"}, false).status, 403);
  // The file can take this name because none of the refused requests created the compiler folder.
  g.in.dir.write("bin/appserver_brimvale", "a file");
  auto notDir = g.generate({"t", "totvs_prod", "PRODUCAO", "1"});
  EXPECT_EQ(notDir.status, 409);
  EXPECT_EQ(notDir.error, "Destino do compiler não é uma pasta: " + g.serviceDir() + "_brimvale");
  // Refusals, the 403 and the 409 included, add no row to the log.
  EXPECT_TRUE(g.log.rows().empty());
}

TEST(CheckCompiler, TellsWhetherTheExecutableIsThereForEveryone) {
  Install in;
  in.compiler("apo/comp/0001");
  // Topology "n" has no path_to_compiler, for the last check.
  in.config(json::array({{{"id", "t"}, {"path_to_compiler", in.compilerIni()}}, {{"id", "n"}}}));
  LogDB log(in.dir);
  auto c = jobContext(in, log);
  ::chmod((in.compilerDir() + "/appsrvlinux").c_str(), 0755);
  auto out = release::CheckCompiler(c, false, "t");
  // Being executable by everyone is not enough: the mode must be 0777, and the message quotes the
  // one found.
  EXPECT_EQ(out.body, json({{"ok", false}, {"message", "appsrvlinux encontrado mas sem permissão 777 (atual: 0755)"}}));
  ::chmod((in.compilerDir() + "/appsrvlinux").c_str(), 0777);
  EXPECT_EQ(release::CheckCompiler(c, false, "t").body,
            json({{"ok", true}, {"message", "appsrvlinux OK — encontrado em " + in.compilerDir()}}));
  // With true the check looks for appserver.exe, which this folder lacks although appsrvlinux is
  // there with the right mode.
  EXPECT_EQ(release::CheckCompiler(c, true, "t").body["message"],
            "appserver.exe não encontrado em " + in.compilerDir());
  auto none = release::CheckCompiler(c, false, "n");
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.error, "path_to_compiler não configurado para esta topologia");
}
