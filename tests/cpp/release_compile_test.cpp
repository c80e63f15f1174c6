// Source compilation through the stand-in application server: the compiled
// repository in the environment's next folder, every way the compiler fails,
// the upload route, and the command lines for the other hosts.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include "identity_support.hpp"
#include "release/compile.hpp"
#include "release_support.hpp"
#include "service/lock.hpp"

using namespace bvtest;
namespace release = bv::release;

namespace {

// Installation: PROD at apo/prod/0001, the compiler's COMP at apo/comp/0001, includes in inc/.
void buildInstall(const TempDir& d, const json& extra = json::object()) {
  fs::create_directories(d.file("bin/compiler"));
  fs::copy_file(BV_STANDIN, d.file("bin/compiler/appsrvlinux"), fs::copy_options::overwrite_existing);
  d.write("bin/compiler/appserver.ini", envSection("COMP", d.file("apo/comp/0001"), d.file("apo/comp/0001/comp.rpo")));
  d.write("apo/comp/0001/old.txt", "previous work");
  // This entry lets a test tell whether the existing repository was carried forward into the new
  // folder or replaced by an empty one.
  d.write("apo/prod/0001/tttm120.rpo", rpoText({"MATA010.PRW|2024-01-01 00:00:00|OK|DEFAULT|1111"}));
  d.write("apo/prod/0001/custom.rpo", "custom");
  d.write("inc/protheus.ch", "#define PROTHEUS 1\n");
  d.write("app.ini", envSection("PROD", d.file("apo/prod/0001"), d.file("apo/prod/0001/custom.rpo")));
  json topo = {{"id", "t"},
               {"name", "Topologia"},
               {"environments", {"PROD"}},
               {"path_to_ini", {d.file("app.ini")}},
               {"path_to_compiler", d.file("bin/compiler/appserver.ini")},
               {"compiler_environment", "COMP"},
               {"includes", d.file("inc")}};
  // Keys in extra override the defaults above, which is how a test blanks the includes folder or
  // names a remote compiler.
  topo.update(extra);
  d.write("config.json", json::array({topo}).dump());
}

std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> v;
  for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before tests compare them
  // with a fixed list.
  std::sort(v.begin(), v.end());
  return v;
}

// The include is written in capitals while the file on disk is protheus.ch, so these compilations
// succeed only if the lookup ignores case.
const std::string kGood = "#include \"PROTHEUS.CH\"\nUser Function Good()\nReturn\n";

// Holds one installation, its log database and the messages sent during a job. The constructor
// opens the log row that the job later completes, and compile() runs the job on sources given as
// name and content pairs.
struct CompileSetup {
  Install in;
  // Must stay below in: members are initialised in declaration order, and the database is placed
  // in that directory.
  LogDB log{in.dir};
  std::vector<json> sent;
  std::int64_t logId = 0;

  explicit CompileSetup(const json& extra = json::object()) {
    buildInstall(in.dir, extra);
    auto id = bv::actionlog::SaveLogStart(log.store, "tester",
                                          {{"date", "d"},
                                           {"time", "t"},
                                           {"tenant", "Topologia"},
                                           {"service", "Source Compilation"},
                                           {"action", "Compile"},
                                           {"log_result", "Compilando fontes..."}});
    // A constructor cannot use the ASSERT macros, because they return from the function. A failed
    // start is therefore only recorded, and logId stays 0.
    EXPECT_TRUE(id.ok());
    if (id.ok()) logId = *id;
  }
  release::CompileResult compile(const std::vector<std::pair<std::string, std::string>>& files, bool defrag = false,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    release::CompileSettings s;
    s.limits = {timeout, std::chrono::seconds(2)};
    // Plays the part of the upload: it writes the sources into the folder runCompile hands over
    // and reports them in the order given. It captures files by reference, which holds because
    // runCompile uses it before compile() returns.
    auto provider = [&](const std::string& folder) -> bv::Result<std::vector<release::SourceFile>> {
      std::vector<release::SourceFile> out;
      for (const auto& [name, content] : files) {
        std::ofstream(folder + "/" + name) << content;
        out.push_back({folder + "/" + name, name});
      }
      return out;
    };
    return release::runCompile(jobContext(in, log, &sent), s, {"t", "PROD", defrag}, provider, logId);
  }
};

}  // namespace

TEST(Compile, CompiledRepositoryBecomesTheNextFolder) {
  CompileSetup s;
  auto r = s.compile({{"Good.prw", kGood}, {"Api.tlpp", "namespace api\n"}}, true);
  ASSERT_TRUE(r.status.ok()) << r.status.message();
  // Numbering goes on from the existing 0001 folders, so both the environment and the compiler's
  // work area move to 0002.
  std::string dest = s.in.dir.file("apo/prod/0002"), work = s.in.dir.file("apo/comp/0002");
  EXPECT_EQ(r.newDestination, dest);
  std::string repo = s.in.dir.read("apo/prod/0002/tttm120.rpo");
  // The newline before the name and the bar after it tie the match to a whole first field. Names
  // are stored in capitals, so Api.tlpp appears as API.TLPP.
  EXPECT_NE(repo.find("\nAPI.TLPP|"), std::string::npos) << repo;
  EXPECT_NE(repo.find("\nGOOD.PRW|"), std::string::npos) << repo;
  EXPECT_NE(repo.find("\nMATA010.PRW|2024-01-01 00:00:00|OK|DEFAULT|1111\n"), std::string::npos) << repo;
  // No sources and no command logs in the environment; the work folder keeps them.
  EXPECT_EQ(names(dest), (std::vector<std::string>{"custom.rpo", "tttm120.rpo"}));
  // Neither old.txt from the previous work folder nor the compiled repository remains here.
  // defrag.log is present because this run asked for defragmentation.
  EXPECT_EQ(names(work), (std::vector<std::string>{"compile.log", "defrag.log", "source"}));
  EXPECT_EQ(names(work + "/source"), (std::vector<std::string>{"Api.tlpp", "Good.prw", "console.log"}));
  EXPECT_NE(s.in.dir.read("apo/comp/0002/compile.log").find("Errors(0)"), std::string::npos);

  // Both the source path and the custom repository must point to the new folder; comparing the
  // whole file also shows that nothing else in it changed.
  EXPECT_EQ(s.in.dir.read("app.ini"), envSection("PROD", dest, dest + "/custom.rpo"));
  EXPECT_NE(s.in.dir.read("bin/compiler/appserver.ini")
                .find("SourcePath=" + work + "\nRootPath=/totvs/data\nRPOCustom=" + work + "/comp.rpo"),
            std::string::npos);
  auto rows = s.log.rows();
  EXPECT_EQ(rows[0][6], "Success");
  // The log lists the sources in the order the provider returned them, not sorted as on disk.
  EXPECT_EQ(rows[0][7], "Fontes compilados com sucesso: Good.prw, Api.tlpp");
  ASSERT_FALSE(s.sent.empty());
  EXPECT_EQ(s.sent.back()["content"], "Compilação concluída. Novo destino: " + dest);
  EXPECT_EQ(s.sent.back()["channel"], "alert");
}

TEST(Compile, EveryCompilerFailureStopsAndEmptiesTheWorkFolder) {
  struct Case {
    std::string source;
    bool defrag;
    std::string text;  // the failure text starts so
  } cases[] = {
      {"User Function B()\n x := BV-FAIL:compile\n", false,
       "Source compilation failed: [ERROR] B.PRW(2) C2001 Syntax error"},
      {"#include \"missing.ch\"\n", false,
       "Source compilation failed: [ERROR] B.PRW(1) C2090 File not found missing.ch"},
      {"// BV-FAIL:quiet\n", false, "Source compilation failed: Unknown compilation error"},
      {"// BV-FAIL:exit\n", false, "command failed: exit status 3 \u2014 log: compiler aborted on B.prw"},
      {"// BV-FAIL:hang\n", false, "command failed: timeout after "},
      {"", true, "Defrag failed: [ERROR] defragmentation failed"},
  };
  for (const auto& c : cases) {
    CompileSetup s;
    // Here B.prw is empty and compiles, so the failure has to come from the defragmentation step.
    // That step works on the repository, which is why the marker is planted there.
    if (c.defrag)
      s.in.dir.write("apo/prod/0001/tttm120.rpo", rpoText({"BV-FAIL:DEFRAG|2024-01-01 00:00:00|OK|USER|1"}));
    // The one-second timeout keeps the hanging case short.
    auto r = s.compile({{"Good.prw", kGood}, {"B.prw", c.source}}, c.defrag, std::chrono::seconds(1));
    ASSERT_FALSE(r.status.ok()) << c.text;
    std::string text = r.status.message();
    // rfind with position 0 tests for a prefix. It leaves room for endings that vary, such as the
    // duration after "timeout after ".
    EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
    // Only log files stay in the work folder (the sources go too); the environment is untouched.
    for (const auto& n : names(s.in.dir.file("apo/comp/0002")))
      EXPECT_EQ(n.substr(n.size() - 4), ".log") << c.text << ": " << n;
    EXPECT_FALSE(fs::exists(s.in.dir.file("apo/prod/0002")));
    // The ini file may switch to a new folder only after every step has succeeded, so a failed run
    // leaves the environment on 0001.
    EXPECT_EQ(s.in.dir.read("app.ini").find("0002"), std::string::npos);
    auto rows = s.log.rows();
    EXPECT_EQ(rows[0][6], "Failed");
    // One text serves the returned status, the log row and the last message sent, where it is
    // preceded by "Erro: ".
    EXPECT_EQ(rows[0][7], text);
    EXPECT_EQ(s.sent.back()["content"], "Erro: " + text);
  }
}

TEST(Compile, RefusedBeforeTheCompilerRuns) {
  {
    // A value of blanks counts as no includes folder, and the job stops before it creates a work
    // folder.
    CompileSetup s(json{{"includes", "  "}});
    auto r = s.compile({{"Good.prw", kGood}});
    EXPECT_EQ(r.status.message(), "Defina a pasta de includes nas configurações da topologia.");
    EXPECT_FALSE(fs::exists(s.in.dir.file("apo/comp/0002")));
  }
  {
    CompileSetup s;
    // The test itself holds the lock, and held has to stay in scope until compile() returns or the
    // job would be able to take it.
    auto held = bv::service::AcquireLock(s.in.dir.file("brimvale_patch.lck"), std::chrono::seconds(1));
    ASSERT_TRUE(held.ok());
    auto r = s.compile({{"Good.prw", kGood}});
    EXPECT_EQ(r.status.message(), "Falha na compilação. Outro processo bloqueante está em execução.");
    EXPECT_EQ(s.log.rows()[0][7], "Falha na compilação. Outro processo bloqueante está em execução.");
  }
  {
    // ssh would read a host name that starts with a dash as an option, so such a name is refused
    // before a command is built.
    CompileSetup s(json{{"server_compiler", "-oProxyCommand=x"}});
    auto r = s.compile({{"Good.prw", kGood}});
    EXPECT_EQ(r.status.message(), "invalid remote server name: -oProxyCommand=x");
  }
}

TEST(Compile, LogVerdictAndCommandLines) {
  // An empty result means success. "Errors(0)" decides it, even though an earlier warning line
  // contains the word "Error".
  EXPECT_EQ(release::compileLogFailure("[WARN] Error in a comment\nCompile finished. Errors(0)\n"), "");
  // The first error line wins over later ones, and its surrounding blanks are trimmed.
  EXPECT_EQ(release::compileLogFailure("a\n  Fatal Error here  \n[ERROR] later\n"),
            "Source compilation failed: Fatal Error here");
  // Without the success mark a log counts as failed, even when no line explains why.
  EXPECT_EQ(release::compileLogFailure("nothing\n"), "Source compilation failed: Unknown compilation error");

  // The folder name holds both a blank and a quote to test the quoting. A POSIX shell needs the
  // quote closed, escaped and reopened, giving 'c o'\''mp', while PowerShell doubles it, giving 'c
  // o''mp'.
  release::CmdInputs in{false, "/c/appsrvlinux", "/opt/c o'mp", "", "COMP"};
  // The local Linux command is a plain argument list that no shell parses, so its paths carry no
  // quotes. The other three pass a script as one argument and must quote each value. With a remote
  // server the program is started by a relative name from its own folder.
  struct Case {
    bool windows;
    std::string server;
    std::vector<std::string> argv;
  } cases[] = {
      {false,
       "",
       {"/c/appsrvlinux", "-compile", "-files=/w/source", "-env=COMP", "-includes=/inc", "-consolefile=/w/c.log"}},
      {false,
       "host1",
       {"ssh", "-o", "ConnectTimeout=30", "-o", "BatchMode=yes", "host1",
        "cd '/opt/c o'\\''mp' && ./appsrvlinux -compile -files='/w/source' -env='COMP' -includes='/inc' "
        "-consolefile='/w/c.log'"}},
      {true,
       "",
       {"powershell", "-Command",
        "Invoke-Command -ScriptBlock { Set-Location '/opt/c o''mp'; & '/c/appsrvlinux' -compile -files='/w/source' "
        "-env='COMP' -includes='/inc' -consolefile='/w/c.log' }"}},
      {true,
       "win1",
       {"powershell", "-Command",
        "Invoke-Command -ComputerName 'win1' -ScriptBlock { Set-Location '/opt/c o''mp'; .\\appserver.exe -compile "
        "-files='/w/source' -env='COMP' -includes='/inc' -consolefile='/w/c.log' }"}},
  };
  for (const auto& c : cases) {
    in.windows = c.windows;
    in.server = c.server;
    auto argv = release::cssBuildCmd(in, "/w/source", "/inc", "/w/c.log");
    ASSERT_TRUE(argv.ok());
    EXPECT_EQ(*argv, c.argv);
  }
  // A blank before the dash must not get the name past the check. The message keeps the name as
  // given, hence the two blanks. in.windows is still true from the last row, so this covers the
  // PowerShell side as well.
  in.server = " -x";
  EXPECT_EQ(release::cssBuildCmd(in, "/w", "/i", "/c").message(), "invalid remote server name:  -x");
}

namespace {

// Builds a zip archive in memory with libarchive, so the upload test needs no file on disk. The
// result must fit the 1 MiB buffer.
std::string zipBytes(const std::vector<std::pair<std::string, std::string>>& files) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  std::vector<char> buf(1 << 20);
  size_t used = 0;
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  for (const auto& [name, content] : files) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    // The size has to be set before the header is written, because libarchive accepts no more data
    // for an entry than it declares.
    archive_entry_set_size(e, la_int64_t(content.size()));
    archive_write_header(a, e);
    archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
  }
  // Closing writes the zip's central directory, so used holds the full length only after this
  // call.
  archive_write_close(a);
  archive_write_free(a);
  // The explicit length matters because zip data contains zero bytes.
  return std::string(buf.data(), used);
}

}  // namespace

// Builds a multipart body by hand: plain fields first, then each file under the name
// "sourceFiles". The boundary XyZ must match the one postSources puts in its header, and names and
// contents are inserted without escaping.
std::string sourceForm(const std::vector<std::pair<std::string, std::string>>& fields,
                       const std::vector<std::pair<std::string, std::string>>& files) {
  std::string b;
  for (const auto& [k, v] : fields)
    b += "--XyZ\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
  for (const auto& [name, content] : files)
    b += "--XyZ\r\nContent-Disposition: form-data; name=\"sourceFiles\"; filename=\"" + name +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
  return b + "--XyZ--\r\n";
}

HttpResult postSources(TestServer& s, const std::string& body, const std::string& user = "admin") {
  return request("POST", s.url("/compile-source"), body,
                 {"Authorization: Bearer " + s.token(user), "Content-Type: multipart/form-data; boundary=XyZ"});
}

TEST(CompileSourceRoute, UploadChecksAndACompilation) {
  TestServer srv("[]", "[setup]\napply_timeout = 30\n");
  // config.json is written after the server object exists, so the route has to find the topology
  // in the server's directory when a request arrives.
  buildInstall(srv.dir());
  // There is no runDefrag here, and the later request that fails in the compiler shows that the
  // field may be left out.
  std::vector<std::pair<std::string, std::string>> base{{"tenant", "t"}, {"environment", "PROD"}};
  // In the last two rows a valid a.prw comes first, showing that one bad file refuses the whole
  // upload.
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {"garbage", "failed to parse multipart form"},
      {sourceForm({{"tenant", "t"}}, {{"a.prw", "x"}}), "tenant and environment are required"},
      {sourceForm(base, {}), "no files uploaded"},
      {sourceForm(base, {{"a.prw", "x"}, {"", "x"}}), "a file has no name"},
      {sourceForm(base, {{"a.prw", "x"}, {"b.ptm", "x"}}), "invalid file type: b.ptm; only .prw/.tlpp allowed"},
  };
  for (const auto& c : cases) {
    auto r = postSources(srv, c.body);
    EXPECT_EQ(r.status, 400) << c.error;
    EXPECT_EQ(r.json()["error"], c.error) << r.body;
  }
  // The checks run before any job starts, so no work folder may exist yet.
  EXPECT_FALSE(fs::exists(srv.dir().file("apo/comp/0002")));

  addUser(srv, "ana", "ops");
  ASSERT_TRUE(srv.app()
                  .mainDB
                  ->run("INSERT INTO environment_access (topology_id, group_id, environment, allow01, "
                        "allow02, allow03, allow04, allow05) VALUES ('t', 'ops', 'PROD', 1, 0, 0, 0, 0)")
                  .ok());
  // A source, and an archive whose sources are taken wherever they sit in it.
  std::string good =
      sourceForm({{"tenant", "t"}, {"environment", "PROD"}, {"runDefrag", "false"}},
                 {{"My Func.PRW", kGood},
                  {"pack.zip", zipBytes({{"src/fin/Fin1.tlpp", "namespace fin\n"}, {"LEIAME.txt", "not compiled"}})}});
  // The group's row grants allow01 only, which is not enough to compile. The same body sent by
  // admin succeeds below, so the refusal depends on the user alone.
  EXPECT_EQ(postSources(srv, good, "ana").status, 403);

  auto r = postSources(srv, good);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), json({{"message", "Sources compiled successfully and environment updated."},
                            {"new_destination", srv.dir().file("apo/prod/0002")}}));
  // The blank in "My Func.PRW" becomes an underscore, Fin1.tlpp is lifted out of src/fin, and
  // neither the archive nor LEIAME.txt reaches the source folder.
  EXPECT_EQ(names(srv.dir().file("apo/comp/0002/source")),
            (std::vector<std::string>{"Fin1.tlpp", "My_Func.PRW", "console.log"}));
  std::string repo = srv.dir().read("apo/prod/0002/tttm120.rpo");
  EXPECT_NE(repo.find("\nMY_FUNC.PRW|"), std::string::npos) << repo;
  EXPECT_NE(repo.find("\nFIN1.TLPP|"), std::string::npos) << repo;
  auto rows = srv.app().logDB->query(
      "SELECT tenant, service, action, origin, destination, origin_tenant, destination_tenant, result, log_result "
      "FROM log WHERE service = 'Source Compilation'");
  ASSERT_TRUE(rows.ok());
  // One row in total: the uploads refused with 400 and 403 left nothing in the log.
  ASSERT_EQ(rows->rows.size(), 1u);
  std::vector<std::string> row;
  for (size_t i = 0; i < 9; ++i) row.push_back(rows->rows[0].text(i));
  // The origin_tenant column carries the uploaded file names, archive included, while the result
  // text lists the sources taken from them. origin holds a single blank.
  EXPECT_EQ(
      row, (std::vector<std::string>{"Topologia", "Source Compilation", "Compile", " ", "PROD", "My_Func.PRW pack.zip",
                                     "Topologia", "Success", "Fontes compilados com sucesso: My_Func.PRW, Fin1.tlpp"}));

  // A failing compilation answers 500 with its text; an archive without sources is refused by the provider.
  auto bad = postSources(srv, sourceForm(base, {{"x.prw", "x := BV-FAIL:compile\n"}}));
  EXPECT_EQ(bad.status, 500);
  EXPECT_EQ(bad.json()["error"], "Source compilation failed: [ERROR] X.PRW(1) C2001 Syntax error") << bad.body;
  // The name passes the file type check, so the failure comes only when the archive is opened, and
  // the answer is 500 where a wrong extension gives 400.
  auto empty = postSources(srv, sourceForm(base, {{"docs.tar.gz", "not really"}}));
  EXPECT_EQ(empty.status, 500);
  EXPECT_EQ(empty.json()["error"].get<std::string>().rfind("failed to extract docs.tar.gz: ", 0), 0u) << empty.body;
}
