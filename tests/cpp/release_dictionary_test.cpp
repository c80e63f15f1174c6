// Dictionary update through the stand-in application server's UPDDISTR: the
// outcomes Result.json decides, systemload given back exactly, and the
// parameter file (which holds a password) private while it exists and gone
// after every outcome.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <thread>

#include "core/logger.hpp"
#include "core/workers.hpp"
#include "handlers/update_dictionary.hpp"
#include "identity_support.hpp"
#include "release/dictionary.hpp"
#include "release_support.hpp"
#include "service/lock.hpp"

using namespace bvtest;
namespace release = bv::release;

namespace {

// The leak checks search logs, answers and console for this exact text, so it must not occur in
// other test data. The parameter file test repeats it inside its expected JSON; change both
// together.
constexpr const char* kPassword = "S3nh@-Secreta!";

// Compiler COMP at apo/comp/0001 with its data root in data/; PROD at
// apo/prod/0001; GONE names a folder that does not exist.
void buildInstall(const TempDir& d) {
  fs::create_directories(d.file("bin/compiler"));
  fs::copy_file(BV_STANDIN, d.file("bin/compiler/appsrvlinux"), fs::copy_options::overwrite_existing);
  // RootPath decides where the dictionary files go: systemload is looked for under it, here
  // data/systemload.
  d.write("bin/compiler/appserver.ini", "[COMP]\nSourcePath=" + d.file("apo/comp/0001") + "\nRootPath=" +
                                            d.file("data") + "\nRPOCustom=" + d.file("apo/comp/0001/comp.rpo") + "\n");
  d.write("apo/comp/0001/old.rpo", "previous work");
  d.write("apo/prod/0001/tttm120.rpo", rpoText({"MATA010.PRW|2024-01-01 00:00:00|OK|DEFAULT|1111"}));
  d.write("apo/prod/0001/custom.rpo", "custom");
  // GONE has an INI section and is listed in the topology, so it passes the request checks and
  // fails later, when its repository is to be copied.
  d.write("app.ini", envSection("PROD", d.file("apo/prod/0001"), d.file("apo/prod/0001/custom.rpo")) +
                         envSection("GONE", d.file("apo/gone/0001"), ""));
  json topo = {{"id", "t"},
               {"name", "Topologia"},
               {"environments", {"PROD", "GONE"}},
               {"path_to_ini", {d.file("app.ini")}},
               {"path_to_compiler", d.file("bin/compiler/appsrvlinux")},
               {"compiler_environment", "COMP"}};
  d.write("config.json", json::array({topo}).dump());
  // What systemload held before: two files of different modes and a sub-folder.
  d.write("data/systemload/sxbra.txt", "dictionary of last month");
  d.write("data/systemload/notes.sdf", "kept");
  ::chmod(d.file("data/systemload/notes.sdf").c_str(), 0640);
  d.write("data/systemload/old/archived.txt", "archived");
}

// Names (sub-folders marked with a slash), bytes and modes of a folder's top level.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  // A sorted map makes two snapshots comparable whatever order the directory is read in.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    // Sub-folders count by name alone; a change inside one goes unnoticed here and needs its own
    // check.
    if (e.is_directory()) {
      out[n + "/"] = "";
      continue;
    }
    std::ifstream in(e.path(), std::ios::binary);
    struct stat st {};
    ::stat(e.path().c_str(), &st);
    // The mode is written in decimal, so 0640 shows up as 416 in a failure message.
    out[n] = std::string(std::istreambuf_iterator<char>(in), {}) + "|" + std::to_string(st.st_mode & 07777);
  }
  return out;
}

// Paths are relative to dir and sorted, with a slash after folders, for example "artifacts/" and
// "artifacts/sdfbra.txt".
std::vector<std::string> tree(const std::string& dir) {
  std::vector<std::string> v;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    v.push_back(fs::relative(e.path(), dir).string() + (e.is_directory() ? "/" : ""));
  std::sort(v.begin(), v.end());
  return v;
}

// The boundary XyZ is fixed here and must equal the one in the Content-Type header that the
// callers send. An empty files list gives a well-formed form without any file part.
std::string multipart(const std::vector<std::pair<std::string, std::string>>& fields,
                      const std::vector<std::pair<std::string, std::string>>& files) {
  std::string b;
  for (const auto& [k, v] : fields)
    b += "--XyZ\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
  for (const auto& [name, content] : files)
    b += "--XyZ\r\nContent-Disposition: form-data; name=\"sdfFile\"; filename=\"" + name +
         "\"\r\nContent-Type: text/plain\r\n\r\n" + content + "\r\n";
  return b + "--XyZ--\r\n";
}

std::vector<std::pair<std::string, std::string>> fields(const std::string& env = "PROD") {
  return {{"tenant", "t"}, {"environment", env}, {"user", "admin"}, {"password", kPassword}, {"empresas", "01,02"}};
}

struct DictSetup {
  Install in;
  LogDB log{in.dir};
  std::mutex mu;
  std::vector<json> sent;
  // Declared after mu and sent, which the Send callback uses from the pool's threads, so the pool
  // is destroyed before them.
  bv::workers::Pool pool{2, 8};
  bv::handlers::UpdateDictionaryHandler h;

  DictSetup() {
    buildInstall(in.dir);
    h.Topologies = std::make_shared<bv::topology::ConfigStore>(in.configPath());
    h.Log = log.store;
    h.LockDir = in.dir.path();
    // Called from the background run while the test thread may be reading, hence the lock here and
    // in messages().
    h.Send = [this](json m) {
      std::lock_guard<std::mutex> g(mu);
      sent.push_back(std::move(m));
    };
    h.Pool = &pool;
    // Short, so that a second update gives up quickly while another one holds the lock.
    h.LockTimeout = std::chrono::milliseconds(300);
    h.WriteAttempts = 2;
    h.WriteDelay = std::chrono::milliseconds(1);
  }
  bv::http::Response post(const std::string& body) {
    bv::http::Request req;
    req.method = "POST";
    req.path = "/update-dictionary";
    req.headers.emplace("Content-Type", "multipart/form-data; boundary=XyZ");
    req.body = body;
    // The handler is called without the server in front of it, so the signed-in user has to be put
    // into the context by hand.
    req.ctx[bv::auth::kCurrentUser] = "admin";
    return h.UpdateDictionary(req);
  }
  // Waits for the background run, if any, to end.
  void drain() { pool.stop(std::chrono::steady_clock::now() + std::chrono::seconds(60)); }
  std::vector<json> messages() {
    std::lock_guard<std::mutex> g(mu);
    return sent;
  }
  std::string systemload() const { return in.dir.file("data/systemload"); }
};

// The stand-in stamps its console lines; the error quotes the line as written.
std::string unstamped(const json& text) {
  // Strips a stamp such as "[2024-01-01 10:00:00] " wherever it stands, also in the middle of a
  // text, because the quoted console line follows a prefix of the handler's own.
  static const std::regex stamp(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] )");
  return std::regex_replace(text.get<std::string>(), stamp, "");
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(UpdateDictionary, RequestChecksComeBeforeAnything) {
  DictSetup s;
  auto base = fields();
  // Blanks the value but still sends the field, so these cases show that an empty value is refused
  // like a missing one.
  auto without = [&](const std::string& key) {
    auto f = base;
    for (auto& [k, v] : f)
      if (k == key) v = "";
    return f;
  };
  std::vector<std::pair<std::string, std::string>> five;
  for (int i = 0; i < 5; ++i) five.push_back({"f" + std::to_string(i) + ".exe", "x"});
  // Each body gets past the checks of the rows above it. The last one also shows that the required
  // file is recognised in upper case: SDFBRA.TXT gets as far as the tenant lookup.
  struct Case {
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {"garbage", 400, "failed to parse multipart form"},
      {multipart(without("environment"), {{"sdfbra.txt", "x"}}), 400, "tenant and environment are required"},
      {multipart(without("user"), {{"sdfbra.txt", "x"}}), 400, "user is required"},
      {multipart(without("password"), {{"sdfbra.txt", "x"}}), 400, "password is required"},
      {multipart(base, {}), 400, "No dictionary files provided"},
      // Counted before any name is looked at.
      {multipart(base, five), 400, "Too many files; maximum is 4"},
      {multipart(base, {{"sdfbra.txt", "x"}, {"a.b/tool.exe", "x"}}), 400,
       "invalid file type: a.b/tool.exe; only .txt and .sdf allowed"},
      {multipart(base, {{"sxsbra.sdf", "x"}}), 400, "The file sdfbra.txt is required for dictionary updates."},
      {multipart({{"tenant", "nope"}, {"environment", "PROD"}, {"user", "u"}, {"password", "p"}},
                 {{"SDFBRA.TXT", "x"}}),
       404, "No tenant found with id nope"},
  };
  for (const auto& c : cases) {
    auto r = s.post(c.body);
    EXPECT_EQ(r.status, c.status) << c.error;
    EXPECT_EQ(json::parse(r.body)["error"], c.error);
  }
  EXPECT_TRUE(s.log.rows().empty());
  // The three entries are sxbra.txt, notes.sdf and the folder old/, so no refused request put a
  // file into systemload.
  EXPECT_EQ(snapshot(s.systemload()).size(), 3u);
}

TEST(UpdateDictionary, ResultJsonDecidesAndSystemloadComesBackExactly) {
  // The marker is written into the uploaded sdfbra.txt and picks the way the run ends. row is the
  // text expected in the log and end the text of the final message; their prefixes differ when
  // there is no Result.json and agree when a Result.json reports the failure.
  struct Case {
    std::string name;
    std::string marker;  // in sdfbra.txt
    bool ok;
    std::string row;
    std::string end;
  } cases[] = {
      {"success", "", true, "Dicionário atualizado com sucesso. 2 arquivo(s) aplicado(s).",
       "Atualização de dicionário concluída com sucesso!"},
      // A non-zero exit that still wrote a successful Result.json.
      {"exit", "BV-FAIL:exit", true, "Dicionário atualizado com sucesso. 2 arquivo(s) aplicado(s).",
       "Atualização de dicionário concluída com sucesso!"},
      // No Result.json: the line after THREAD ERROR in the console is the error.
      {"thread error", "BV-FAIL:upddistr", false,
       "Erro na execução: Invalid dictionary file sdfbra.txt: unexpected end of record",
       "Erro na execução do dicionário: Invalid dictionary file sdfbra.txt: unexpected end of record"},
      {"failing result", "BV-FAIL:dictfail", false,
       "Erro na atualização: error: dictionary table SX3 locked by another process",
       "Erro na atualização: error: dictionary table SX3 locked by another process"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir logs;
    // Debug level, so that the search for the password below covers the most talkative log.
    bv::logger::Init(bv::logger::Level::Debug, logs.path());
    DictSetup s;
    // Taken before the update, as the uploaded files are placed in systemload during the run.
    auto before = snapshot(s.systemload());
    auto r = s.post(multipart(fields(), {{"sdfbra.txt", "SX3 dictionary\n" + c.marker + "\n"}, {"SXSBRA.SDF", "SXS"}}));
    // 202 says only that preparation succeeded; the outcome arrives later through the log row and
    // the messages.
    ASSERT_EQ(r.status, 202) << r.body;
    auto answer = json::parse(r.body);
    EXPECT_EQ(answer["message"], "Dictionary update started. Monitor progress via the console.");
    // Row, messages and folders are final only once the background run has ended.
    s.drain();

    auto rows = s.log.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][6], c.ok ? "Success" : "Failed");
    EXPECT_EQ(unstamped(rows[0][7]), c.row);
    // File names are logged as uploaded, with their case kept.
    EXPECT_EQ(rows[0][8], "sdfbra.txt, SXSBRA.SDF");
    auto msgs = s.messages();
    json done;
    // Progress messages carry no status. The one that does is the closing message; if none
    // arrived, done stays null and the assertion after the loop stops the test.
    for (const auto& m : msgs) {
      EXPECT_EQ(m["channel"], "dict-update");
      if (m.contains("status")) done = m;
    }
    ASSERT_TRUE(done.is_object());
    EXPECT_EQ(unstamped(done["content"]), c.end);
    EXPECT_EQ(done["status"], c.ok ? "success" : "error");
    // The same log_id in the answer and in the closing message lets a client match the two.
    EXPECT_EQ(done["log_id"], answer["log_id"]);

    // systemload holds what it held, with the same bytes and modes, and the backup is gone.
    EXPECT_EQ(snapshot(s.systemload()), before);
    // Needed because snapshot() doesn't look into sub-folders.
    EXPECT_EQ(s.in.dir.read("data/systemload/old/archived.txt"), "archived");
    // The backup folder itself stays; only its contents go.
    EXPECT_TRUE(fs::is_empty(s.in.dir.file("data/systemload_backup")));

    // The compiler points at a fresh folder left with logs and the run's artifacts.
    std::string work = s.in.dir.file("apo/comp/0002");
    // The compiler's INI pointed at apo/comp/0001; the run takes the next number and rewrites
    // SourcePath to it.
    EXPECT_NE(s.in.dir.read("bin/compiler/appserver.ini").find("SourcePath=" + work), std::string::npos);
    auto left = tree(work);
    // Searches the whole relative path, so a copy of the parameter file under artifacts/ would be
    // found too.
    EXPECT_EQ(std::count_if(left.begin(), left.end(),
                            [](const std::string& p) { return p.find("upddistr_param") != std::string::npos; }),
              0);
    EXPECT_TRUE(std::find(left.begin(), left.end(), "artifacts/sdfbra.txt") != left.end());
    EXPECT_TRUE(std::find(left.begin(), left.end(), "tttm120.rpo") == left.end());
    // UPDDISTR saw a parameter file only its owner could read.
    std::string console = s.in.dir.read("apo/comp/0002/console.log");
    // The mode is reported by the process that read the file, the one place it can be seen, as the
    // file is gone by now.
    EXPECT_NE(console.find("[INFO] parameter file mode 0600"), std::string::npos) << console;

    // Without the flush, lines still held by the logger would be missing from the search.
    bv::logger::flush();
    std::string logged = readAll(logs.file("brimvale.log"));
    // Proves that the run did log something; otherwise finding no password would mean nothing.
    EXPECT_NE(logged.find("[dict]"), std::string::npos);
    EXPECT_EQ(logged.find(kPassword), std::string::npos);
    EXPECT_EQ(r.body.find(kPassword), std::string::npos);
    EXPECT_EQ(rows.dump().find(kPassword), std::string::npos);
    EXPECT_EQ(json(msgs).dump().find(kPassword), std::string::npos);
    EXPECT_EQ(console.find(kPassword), std::string::npos);
  }
  // The logger must not keep writing into the last case's temporary folder, which is gone by now.
  bv::logger::Init(bv::logger::Level::Error, "/tmp");
}

TEST(UpdateDictionary, ParameterFileIsPrivateAndOnlyThereDuringTheRun) {
  TempDir d;
  d.write("systemload/x.txt", "x");
  // A leftover of an interrupted run (mode 0644, or even a link) is replaced, never written through.
  d.write("elsewhere.txt", "not to be touched");
  ::symlink(d.file("elsewhere.txt").c_str(), d.file("systemload/upddistr_param.json").c_str());
  // The flags are strings. "yes" and "FALSE" both become false in the JSON, while "TRUE" becomes
  // true further down. empresas is split at commas without trimming, so "01, 02" gives "01" and "
  // 02".
  release::DictParams p;
  p.user = "admin";
  p.password = kPassword;
  p.simulacao = "yes";
  p.sixexclusive = "FALSE";
  p.empresas = "01, 02";
  auto path = release::udCreateParamJSON(d.file("systemload"), p);
  ASSERT_TRUE(path.ok()) << path.message();
  struct stat st {};
  // lstat looks at the entry itself; stat would follow a surviving link and report on
  // elsewhere.txt.
  ASSERT_EQ(::lstat(path->c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The mask takes in the setuid, setgid and sticky bits as well, so the mode must be exactly
  // 0600.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(d.read("elsewhere.txt"), "not to be touched");
  auto j = json::parse(d.read("systemload/upddistr_param.json"));
  EXPECT_EQ(j, json::parse(R"({"deletebkp":false,"empresas":["01"," 02"],"keeplog":false,"localizacao":"BRA",
      "logatualizacao":true,"logcritical":true,"loginclusao":false,"logprocess":false,"logwarning":false,
      "oktoall":true,"password":"S3nh@-Secreta!","simulacao":false,"sixexclusive":false,"typeenviroment":"1",
      "updstop":false,"user":"admin"})"));
  // Positional initialisation: the third member is simulacao.
  EXPECT_EQ(release::udParamObject({"u", "p", "TRUE"})["simulacao"], true);
  // Without empresas the list falls back to the single entry "01".
  EXPECT_EQ(release::udParamObject({"u", "p"})["empresas"], json::array({"01"}));
}

TEST(UpdateDictionary, PreparationFailureAfterTheParameterFileUndoesEverything) {
  TempDir logs;
  bv::logger::Init(bv::logger::Level::Debug, logs.path());
  DictSetup s;
  // Taken before the leftover is written, so the later comparison demands that the leftover be
  // gone and not put back.
  auto before = snapshot(s.systemload());
  // Left by an interrupted run: neither backed up nor restored.
  s.in.dir.write("data/systemload/UPDDISTR_PARAM.json", R"({"password": "old secret"})");
  // GONE's repository folder is missing. The failure therefore comes inside the request, with a
  // 500, and not from a background run.
  auto r = s.post(multipart(fields("GONE"), {{"sdfbra.txt", "SX3"}}));
  EXPECT_EQ(r.status, 500);
  std::string expected =
      "Failed to prepare compiler RPO: source environment RPO path does not exist: " + s.in.dir.file("apo/gone/0001");
  EXPECT_EQ(json::parse(r.body)["error"], expected);
  EXPECT_EQ(snapshot(s.systemload()), before);
  EXPECT_FALSE(fs::exists(s.in.dir.file("data/systemload/upddistr_param.json")));
  // The leftover differs from the usual name in case alone, which makes it a separate file on a
  // case-sensitive file system; both spellings have to be removed.
  EXPECT_FALSE(fs::exists(s.in.dir.file("data/systemload/UPDDISTR_PARAM.json")));
  auto rows = s.log.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][6], "Failed");
  // The log row and the HTTP answer carry the same text.
  EXPECT_EQ(rows[0][7], expected);
  // The lock was given back: the next update prepares.
  EXPECT_TRUE(bv::service::AcquireLock(s.in.dir.file("brimvale_dictionary.lck"), std::chrono::milliseconds(100)).ok());
  bv::logger::flush();
  EXPECT_EQ(readAll(logs.file("brimvale.log")).find(kPassword), std::string::npos);
  bv::logger::Init(bv::logger::Level::Error, "/tmp");
}

TEST(UpdateDictionary, WithoutABackupTheParameterFileStillGoes) {
  DictSetup s;
  // A file where the backup folder should be: the run goes on without a backup, so no restore removes anything.
  s.in.dir.write("data/systemload_backup", "in the way");
  auto r = s.post(multipart(fields(), {{"sdfbra.txt", "SX3"}}));
  ASSERT_EQ(r.status, 202) << r.body;
  s.drain();
  EXPECT_EQ(s.log.rows()[0][6], "Success");
  EXPECT_FALSE(fs::exists(s.in.dir.file("data/systemload/upddistr_param.json")));
  // With no backup to restore from, the uploaded file stays behind. That sets this case apart from
  // the others, where systemload ends as it began.
  EXPECT_TRUE(fs::exists(s.in.dir.file("data/systemload/sdfbra.txt")));
}

TEST(UpdateDictionary, SecondRunWhileOneRunsIsRefused) {
  DictSetup s;
  // Longer than the 300 ms lock wait, so the second request gives up while the first run still
  // holds the lock.
  s.h.RunTimeout = std::chrono::seconds(3);
  auto before = snapshot(s.systemload());
  // This one hangs until its deadline kills it.
  auto first = s.post(multipart(fields(), {{"sdfbra.txt", "BV-FAIL:hang\n"}}));
  ASSERT_EQ(first.status, 202) << first.body;
  auto second = s.post(multipart(fields(), {{"sdfbra.txt", "SX3"}}));
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(json::parse(second.body)["error"], "Another process is currently running. Please try again later.");
  s.drain();
  auto rows = s.log.rows();
  // The refused update gets a row as well. It comes second although it was finished first, so rows
  // stand in the order the updates began.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][7], "Falha na preparação. Outro processo bloqueante está em execução.");
  // Compared by prefix, leaving out the duration that follows.
  EXPECT_EQ(rows[0][7].get<std::string>().rfind("Erro na execução: timeout after", 0), 0u) << rows[0][7];
  // Files are given back even when the run was killed at its deadline.
  EXPECT_EQ(snapshot(s.systemload()), before);
}

TEST(UpdateDictionaryRoute, AdministratorsOnlyAndLargeBodiesAdmitted) {
  TestServer srv;
  addUser(srv, "ana", "ops");
  // 20 << 20 is 20,971,520 bytes, or 20 MiB. The form leaves out the environment on purpose, so an
  // admitted body ends in a plain 400 without starting an update.
  std::string body = multipart({{"tenant", "t"}}, {{"sdfbra.txt", std::string(20 << 20, 'x')}});
  auto as = [&](const std::string& user) {
    return request("POST", srv.url("/update-dictionary"), body,
                   {"Authorization: Bearer " + srv.token(user), "Content-Type: multipart/form-data; boundary=XyZ"});
  };
  EXPECT_EQ(as("ana").status, 403);
  auto r = as("admin");
  // This message can only come from the handler after it parsed the form, so the large body was
  // not turned away for its size.
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["error"], "tenant and environment are required");
}
