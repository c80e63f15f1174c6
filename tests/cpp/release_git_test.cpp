// Pull and compile with the real git against git's own HTTP server behind
// basic authentication: the token reaches git only through its environment,
// and no command line, log line, message or answer ever holds it.
#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

#include "core/logger.hpp"
#include "handlers/git_compile.hpp"
#include "identity_support.hpp"
#include "release/git.hpp"
#include "release_support.hpp"

using namespace bvtest;
namespace release = bv::release;
namespace process = bv::process;

namespace {

// The slash, plus and equals sign change when a URL is percent-encoded, while the
// letters-and-digits middle stays the same. The leak checks therefore search for that middle part,
// which matches the plain and the encoded form alike.
const std::string kToken = "ghp_S3cr3t/Tok+en=42";

// Runs a git command in dir and fails the test on a non-zero exit. Identity and signing are set on
// the command line, so commits work on a machine without a git configuration or key. args must
// name at least the subcommand.
process::RunResult git(const std::string& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"git", "-c", "user.name=Dev", "-c", "user.email=dev@example.com", "-c",
                             "commit.gpgsign=false", "-C", dir});
  auto c = process::Command::of(args);
  c.timeout = std::chrono::seconds(30);
  auto r = process::systemRunner().run(c);
  // Nine elements were put in front, from "git" to dir, so args[9] is the caller's subcommand,
  // such as "push". This read is also why args is not moved into the command above.
  EXPECT_TRUE(r.ok()) << args[9] << ": " << r.err;
  return r;
}

// Beside this file; the compiler may name it relative to the build folder, where the test program lives.
std::string serverScript() {
  fs::path here(__FILE__);
  // A relative __FILE__ is resolved against the folder of the running executable, not the current
  // directory, so the tests can be started from anywhere. /proc/self/exe ties this to Linux.
  if (here.is_relative()) here = fs::read_symlink("/proc/self/exe").parent_path() / here;
  return (here.parent_path() / "git_http_server.py").lexically_normal().string();
}

// git http-backend behind basic authentication on a port of its own.
struct GitHttpServer {
  // Holds the files named in the server's arguments: the port file awaited by the constructor and
  // the recorded command lines. As a member it outlives the destructor's body, so the signal is
  // sent before the folder goes.
  TempDir dir;
  int pid = 0;
  int port = 0;
  GitHttpServer(const std::string& root, const std::string& password) {
    auto c = process::Command::of(
        {"python3", serverScript(), root, "x-access-token", dir.file("port"), dir.file("cmdlines")});
    // The password is handed over in the environment, not among the arguments, because the tests
    // search recorded command lines for it.
    c.env = {"BV_TEST_PASSWORD=" + password};
    auto started = process::systemRunner().startDetached(c);
    EXPECT_TRUE(started.ok());
    if (started.ok()) pid = *started;
    // The port file's appearance is the signal that the server is up. The wait ends after 500
    // rounds of 20 ms, about 10 seconds, and a port that is still 0 then fails the check below.
    for (int i = 0; i < 500 && !fs::exists(dir.file("port")); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    port = std::atoi(dir.read("port").c_str());
    EXPECT_GT(port, 0);
  }
  ~GitHttpServer() {
    // pid stays 0 when the start failed, and kill with pid 0 would signal the test program's own
    // process group.
    if (pid > 0) ::kill(pid, SIGTERM);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/proj.git"; }
  std::string commandLines() const { return dir.read("cmdlines"); }
};

// A bare repository served over HTTP, a clone of it as the working copy,
// and the installation the compiler works in.
struct GitSetup {
  // Declaration order matters here: log is built from in.dir, and members are destroyed in
  // reverse, so the server is stopped before the folder with its repository is removed.
  Install in;
  LogDB log{in.dir};
  std::vector<json> sent;
  std::string seed, wc;
  std::unique_ptr<GitHttpServer> server;

  // Builds the repositories first, then the server, then the installation. The configuration comes
  // last because it needs the server's port.
  explicit GitSetup(const std::string& serverPassword = kToken) {
    seed = in.dir.file("seed");
    wc = in.dir.file("wc");
    fs::create_directories(seed);
    git(in.dir.path(), {"init", "-q", "--bare", "-b", "main", in.dir.file("srv/proj.git")});
    git(seed, {"init", "-q", "-b", "main"});
    in.dir.write("seed/README.md", "Fontes\n");
    commit("first");
    git(seed, {"push", "-q", in.dir.file("srv/proj.git"), "main"});
    // The clone's origin is the path on disk, not the HTTP address. A pull that goes through the
    // server therefore proves that the configured git_repo_url was used.
    git(in.dir.path(), {"clone", "-q", in.dir.file("srv/proj.git"), wc});
    server = std::make_unique<GitHttpServer>(in.dir.file("srv"), serverPassword);

    fs::create_directories(in.compilerDir());
    fs::copy_file(BV_STANDIN, in.compilerDir() + "/appsrvlinux");
    in.dir.write("bin/compiler/appserver.ini", envSection("COMP", in.dir.file("apo/comp/0001"), ""));
    in.repo("apo/prod/0001", {"MATA010.PRW|2024-01-01 00:00:00|OK|DEFAULT|1111"});
    in.dir.write("app.ini", envSection("PROD", in.dir.file("apo/prod/0001"), in.dir.file("apo/prod/0001/custom.rpo")));
    in.dir.write("inc/protheus.ch", "#define P 1\n");
    configure(kToken);
  }
  // Rewrites the whole configuration with the given token, which also undoes earlier edits to the
  // record. The id is a number while the requests send "7" as text, and the spaces around the URL
  // must be trimmed before use.
  void configure(const std::string& token) {
    in.config(json::array({{{"id", 7},
                            {"name", "Fábrica"},
                            {"environments", {"PROD"}},
                            {"path_to_ini", {in.dir.file("app.ini")}},
                            {"path_to_compiler", in.compilerIni()},
                            {"compiler_environment", "COMP"},
                            {"includes", in.dir.file("inc")},
                            {"git_repo_url", " " + server->url() + " "},
                            {"git_project_folder", wc},
                            {"git_target_environment", "PROD"},
                            {"git_access_token", token}}}));
  }
  // add -A stages deletions as well as new files, which is how a source removed from the seed
  // reaches the next commit. git commit fails when nothing changed, so a caller must have altered
  // the seed first.
  void commit(const std::string& message) {
    git(seed, {"add", "-A"});
    git(seed, {"commit", "-q", "-m", message});
  }
  // Pushes straight to the bare repository on disk, so publishing works whatever token is
  // configured. An empty list is fine if the seed was changed by other means, such as a new link.
  void publish(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [path, content] : files) in.dir.write("seed/" + path, content);
    commit("change");
    git(seed, {"push", "-q", in.dir.file("srv/proj.git"), "main"});
  }

  // Calls the handler directly, without a route or login. Handler and configuration store are new
  // for every call, so an edited config.json takes effect at once; what carries over is the disk,
  // the log database and sent.
  bv::http::Response call(const json& body) {
    auto ch = std::make_shared<bv::handlers::CompileSourceHandler>();
    ch->Topologies = std::make_shared<bv::topology::ConfigStore>(in.configPath());
    ch->Rights = bv::policy::Rights(bv::auth::Access{log.store.main, nullptr});
    ch->Log = log.store;
    ch->LockDir = in.dir.path();
    // Messages pile up over all calls of a test, so sent.back() is the last message of the latest
    // call.
    ch->Send = [this](json m) { sent.push_back(std::move(m)); };
    // Two attempts 1 ms apart keep a failing write from slowing the tests.
    ch->WriteAttempts = 2;
    ch->WriteDelay = std::chrono::milliseconds(1);
    bv::handlers::GitCompileHandler h;
    h.CompileH = ch;
    h.DataDir = in.dir.file("data");
    bv::http::Request req;
    req.method = "POST";
    req.path = "/git-compile";
    req.body = body.dump();
    // Stands in for the login step; the name comes back as the first column of the action-log row.
    req.ctx[bv::auth::kCurrentUser] = "admin";
    return h.GitCompile(req);
  }
};

// Joins the answer, the messages of all calls so far and the action log into one text, so a single
// search covers the places where a token could surface.
std::string everything(const GitSetup& s, const bv::http::Response& r) {
  std::string all = r.body;
  for (const auto& m : s.sent) all += m.dump();
  return all + s.log.rows().dump();
}

}  // namespace

TEST(GitCompile, PullsOverAuthenticatedHttpAndCompilesTheChangedSources) {
  GitSetup s;
  TempDir logs;
  // Declared after logs, so it is destroyed first: the logger leaves the temporary folder before
  // that folder is deleted, even when an ASSERT returns early.
  struct Parked {  // the global logger goes somewhere harmless again, whatever the outcome
    ~Parked() { bv::logger::Init(bv::logger::Level::Error, "/tmp", 5 << 20, 5); }
  } parked;
  // Debug level lets the most detailed lines reach the file that is searched for the token at the
  // end.
  bv::logger::Init(bv::logger::Level::Debug, logs.path());
  // Covers both extensions, a base name used twice, a name outside ASCII and a file that must not
  // be compiled.
  s.publish({{"src/Y.tlpp", "namespace y\n"},
             {"src/a/X.prw", "// first X\n"},
             {"src/b/X.prw", "#include \"protheus.ch\"\n// second X\n"},
             {"src/Relatório.prw", "// acentos no nome\n"},
             {"docs/notes.txt", "not a source"}});

  auto r = s.call({{"tenant", "7"}, {"runDefrag", false}});
  ASSERT_EQ(r.status, 200) << r.body;
  auto a = json::parse(r.body);
  EXPECT_EQ(a["message"], "Sources compiled successfully and environment updated.");
  // Base names in byte order of their full paths: src/R, src/Y, src/a, src/b, since capitals sort
  // before small letters. X.prw stays in the list twice.
  EXPECT_EQ(a["changed_files"], json::array({"Relatório.prw", "Y.tlpp", "X.prw", "X.prw"}));
  EXPECT_NE(a["pull_output"].get<std::string>().find("Fast-forward"), std::string::npos) << a["pull_output"];
  EXPECT_EQ(a["new_destination"], s.in.dir.file("apo/prod/0002"));
  // Two sources named X.prw: the later path wins.
  EXPECT_EQ(s.in.dir.read("apo/comp/0002/source/X.prw"), "#include \"protheus.ch\"\n// second X\n");
  // The leading newline and the trailing bar pin the match to a whole name at the start of a line.
  std::string repo = s.in.dir.read("apo/prod/0002/tttm120.rpo");
  EXPECT_NE(repo.find("\nX.PRW|"), std::string::npos) << repo;
  EXPECT_NE(repo.find("\nY.TLPP|"), std::string::npos) << repo;
  EXPECT_EQ(s.in.dir.read("wc/src/b/X.prw"), "#include \"protheus.ch\"\n// second X\n");

  auto rows = s.log.rows();
  ASSERT_EQ(rows.size(), 1u);
  // The readable message names X.prw once, while the file column keeps both. The URL is the
  // trimmed one, without the spaces that configure() adds.
  EXPECT_EQ(rows[0], json({"admin", "Fábrica", "Git Compile", "Compile", s.server->url(), "PROD", "Success",
                           "Fontes compilados com sucesso: Relatório.prw, Y.tlpp, X.prw",
                           "Relatório.prw Y.tlpp X.prw X.prw", "Fábrica"}));
  std::vector<std::string> texts;
  for (const auto& m : s.sent) texts.push_back(m["content"]);
  EXPECT_EQ(texts.front(), "Iniciando git pull e compilação de fontes...");
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Compilando 4 arquivo(s) do repositório..."), texts.end());
  EXPECT_EQ(texts.back(), "Compilação git finalizada.");

  // The server saw git's processes while they waited for it, and none carried the token.
  std::string cmdlines = s.server->commandLines();
  // These two matches show that git's processes really were recorded; without them the search for
  // the token would also pass on an empty record.
  EXPECT_NE(cmdlines.find("pull " + s.server->url() + " main"), std::string::npos) << cmdlines;
  EXPECT_NE(cmdlines.find("remote-http"), std::string::npos) << cmdlines;
  EXPECT_EQ(cmdlines.find("S3cr3t"), std::string::npos) << cmdlines;

  // A link committed under a source's name is refused, not followed.
  fs::create_symlink("/etc/passwd", s.seed + "/src/Leak.prw");
  // No files are passed: the new link itself is the change that gets committed.
  s.publish({});
  r = s.call({{"tenant", "7"}});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(json::parse(r.body)["error"], "failed to copy src/Leak.prw: not a regular file");
  fs::remove(s.seed + "/src/Leak.prw");

  // Nothing to compile (a source deleted, a document changed): no compilation and no action-log row.
  fs::remove(s.seed + "/src/Y.tlpp");
  // Commits the removal of the link and of Y.tlpp together with the document. The pull does bring
  // changes, but none that leaves a source to compile.
  s.publish({{"docs/notes.txt", "changed, still not a source"}});
  r = s.call({{"tenant", "7"}, {"environment", "PROD"}});
  ASSERT_EQ(r.status, 200) << r.body;
  a = json::parse(r.body);
  EXPECT_EQ(a["message"], "Already up to date. No .prw/.tlpp files changed.");
  EXPECT_EQ(a["changed_files"], json::array());
  EXPECT_FALSE(a["pull_output"].get<std::string>().empty());
  // One row from the successful compilation and one from the refused link; the last call added
  // none.
  EXPECT_EQ(s.log.rows().size(), 2u);  // the refused link's
  EXPECT_EQ(s.sent.back()["content"], "Nenhum arquivo .prw/.tlpp alterado no pull. Compilação não necessária.");

  // Buffered lines must be on disk before the file is read, or the search for the token could miss
  // them.
  bv::logger::flush();
  std::string logText = logs.read("brimvale.log");
  EXPECT_NE(logText.find("[git-compile] git pull"), std::string::npos);
  EXPECT_EQ(logText.find("S3cr3t"), std::string::npos);
  EXPECT_EQ(everything(s, r).find("S3cr3t"), std::string::npos);
}

TEST(GitCompile, RefusedTokenAndBadSettingsAnswerWithoutTheToken) {
  GitSetup s;
  // The server still expects kToken, so git is refused. The wrong token contains the same searched
  // part, so one search finds either of them.
  s.configure("WRONG-S3cr3t");
  s.publish({{"A.prw", "x\n"}});
  auto r = s.call({{"tenant", "7"}});
  EXPECT_EQ(r.status, 500);
  std::string error = json::parse(r.body)["error"];
  EXPECT_EQ(error.rfind("git pull failed: exit status ", 0), 0u) << error;
  EXPECT_NE(error.find("Authentication failed"), std::string::npos) << error;
  // "git pull failed: " is 17 characters long, so substr(17) leaves the reason, which the message
  // repeats behind its own Portuguese prefix.
  EXPECT_EQ(s.sent.back()["content"], "Erro: git pull falhou \u2014 " + error.substr(17));
  EXPECT_EQ(everything(s, r).find("S3cr3t"), std::string::npos);
  EXPECT_EQ(s.server->commandLines().find("S3cr3t"), std::string::npos);
  // A failed pull leaves no action-log row, unlike the refused link in the test above, which fails
  // after the pull and is logged.
  EXPECT_TRUE(s.log.rows().empty());

  struct Case {
    json body;
    // An empty {} becomes a JSON null, not an object, so the loop leaves the record unchanged for
    // those cases.
    json change;  // on the topology record
    int status;
    std::string error;
  } cases[] = {
      {"[]", {}, 400, "invalid JSON body"},
      {{{"tenant", " "}}, {}, 400, "tenant is required"},
      {{{"tenant", "8"}}, {}, 500, "tenant 8 not found in config.json"},
      {{{"tenant", "7"}},
       {{"git_target_environment", ""}},
       400,
       "environment is required (not set in request or automation settings)"},
      {{{"tenant", "7"}},
       {{"git_project_folder", ""}},
       400,
       "git_project_folder not configured in automation settings"},
      {{{"tenant", "7"}},
       {{"git_project_folder", s.in.dir.file("inc")}},
       400,
       "git_project_folder '" + s.in.dir.file("inc") + "' is not a git repository"},
  };
  for (const auto& c : cases) {
    // Starts every case from the full record, so a setting blanked by one case does not linger
    // into the next.
    s.configure(kToken);
    auto cfg = json::parse(s.in.dir.read("config.json"));
    if (c.change.is_object()) cfg[0].update(c.change);
    s.in.config(cfg);
    // A body given as text is parsed first; this turns "[]" into an array, which is valid JSON but
    // not the object the handler wants.
    auto body = c.body.is_string() ? json::parse(c.body.get<std::string>()) : c.body;
    auto got = s.call(body);
    EXPECT_EQ(got.status, c.status) << c.error;
    EXPECT_EQ(json::parse(got.body)["error"], c.error);
  }
}

// An empty URL falls back to the remote name origin. The token applies to the https address and
// replaces credentials already in it; ssh forms and plain paths pass through unchanged and
// unauthenticated.
TEST(GitCompile, RemoteUrlAndScrubbing) {
  struct Case {
    std::string url, token, remote;
    bool auth;
  } cases[] = {
      {"", "t", "origin", false},
      {"https://git.example.com/a/b.git", "", "https://git.example.com/a/b.git", false},
      {"https://old:pw@git.example.com/a/b.git", "t", "https://git.example.com/a/b.git", true},
      {"git@github.com:a/b.git", "t", "git@github.com:a/b.git", false},
      {"ssh://git@host/a.git", "t", "ssh://git@host/a.git", false},
      {"/srv/git/proj.git", "t", "/srv/git/proj.git", false},
  };
  for (const auto& c : cases) {
    auto r = release::buildGitAuthURL(c.url, c.token);
    EXPECT_EQ(r.url, c.remote) << c.url;
    EXPECT_EQ(r.authenticated(), c.auth) << c.url;
    if (c.auth) EXPECT_EQ(r.user, "x-access-token");
  }
  // The secret must be found as written and percent-encoded, with / as %2F or %2f and + as %2B or
  // %2b.
  EXPECT_EQ(release::scrubSecret("a ghp/x+y b ghp%2Fx%2By c ghp%2fx%2by", "ghp/x+y"), "a *** b *** c ***");
  EXPECT_EQ(release::urlWithoutUserInfo("https://u:p@h/x"), "https://h/x");
}

TEST(GitCompileRoute, RegisteredWithTheCompileRight) {
  TestServer srv;
  srv.dir().write("config.json", json::array({{{"id", "t"},
                                               {"environments", {"PROD"}},
                                               {"git_project_folder", srv.dir().file("nowhere")},
                                               {"git_target_environment", "PROD"}}})
                                     .dump());
  addUser(srv, "ana", "ops");
  // ana's group does have a row for PROD, with just the first flag set, so the 403 below comes
  // from the missing compile right and not from a missing row.
  ASSERT_TRUE(srv.app()
                  .mainDB
                  ->run("INSERT INTO environment_access (topology_id, group_id, environment, allow01, "
                        "allow02, allow03, allow04, allow05) VALUES ('t', 'ops', 'PROD', 1, 0, 0, 0, 0)")
                  .ok());
  EXPECT_EQ(callAs(srv, "ana", "POST", "/git-compile", R"({"tenant":"t"})").status, 403);
  // The admin gets past the rights check and fails on the folder instead, which shows that the
  // request reached the handler. The padded environment name does not stop it.
  auto r = callAs(srv, "admin", "POST", "/git-compile", R"({"tenant":"t","environment":" PROD "})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["error"], "git_project_folder '" + srv.dir().file("nowhere") + "' is not a git repository");
  // The check for git answers ana too, although she may not compile. It needs git installed on the
  // machine running the tests.
  auto check = callAs(srv, "ana", "GET", "/git-check");
  EXPECT_EQ(check.status, 200);
  EXPECT_EQ(check.json()["installed"], true);
}
