// Web agent update: installers land in the target folder (plain or from an
// archive), INI files with [WEBAGENT] are pointed at them, the others go
// through one shared JSON file; replaced files are renamed over, not rewritten.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/workers.hpp"
#include "handlers/update_webagent.hpp"
#include "release/webagent.hpp"
#include "release_support.hpp"
#include "service/lock.hpp"

using namespace bvtest;
namespace release = bv::release;

namespace {

// Writes a zip with one regular file per pair. It returns void because ASSERT_EQ needs that, and a
// failed assertion leaves only this helper, so the calling test carries on.
void makeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const auto& [name, content] : files) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    // The entry's size goes in before its header is written, and it has to match the bytes that
    // follow.
    archive_entry_set_size(e, la_int64_t(content.size()));
    archive_write_header(a, e);
    archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
  }
  // Closing writes the zip's central directory, so the file can be read back only after this.
  archive_write_close(a);
  archive_write_free(a);
}

// Builds a form body: the plain fields first, then one part called "file" per upload. The boundary
// XyZ is fixed, so it must match the Content-Type header of the requests below, and no content may
// contain it. An empty file list gives a form with fields only, which one refusal case uses.
std::string multipart(const std::vector<std::pair<std::string, std::string>>& fields,
                      const std::vector<std::pair<std::string, std::string>>& files) {
  std::string b;
  for (const auto& [k, v] : fields)
    b += "--XyZ\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
  for (const auto& [name, content] : files)
    b += "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
  return b + "--XyZ--\r\n";
}

// Keeps the permission bits and drops the file type. When stat fails the zeroed struct gives 0, so
// a missing file fails a comparison with 0644.
unsigned modeOf(const std::string& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

using Inis = std::vector<std::pair<std::string, std::string>>;

// A topology whose INI files are given; the compiler folder holds nothing else.
struct AgentSetup {
  // Members are destroyed in reverse order: the folder outlives the log kept in it, and sent and
  // mu are still there while the pool is destroyed.
  TempDir d;
  LogDB log{d};
  std::vector<json> sent;
  std::mutex mu;
  // One thread, with room for four waiting jobs.
  bv::workers::Pool pool{1, 4};
  bv::handlers::UpdateWebAgentHandler h;

  // Writes each INI and a config.json with the single topology "t" that lists them. The folder of
  // path_to_compiler is created, but not the executable it names; the update's backup and
  // temporary folders appear beside it.
  explicit AgentSetup(const Inis& inis) {
    fs::create_directories(d.file("bin/compiler"));
    json paths = json::array();
    for (const auto& [rel, text] : inis) {
      d.write(rel, text);
      paths.push_back(d.file(rel));
    }
    d.write("config.json", json::array({{{"id", "t"},
                                         {"name", "Topologia"},
                                         {"path_to_ini", paths},
                                         {"path_to_compiler", d.file("bin/compiler/appsrvlinux")}}})
                               .dump());
    h.Topologies = std::make_shared<bv::topology::ConfigStore>(d.file("config.json"));
    h.Log = log.store;
    h.LockDir = d.path();
    // Takes the mutex because messages may come from the pool's thread as well as from the
    // caller's.
    h.Send = [this](json m) {
      std::lock_guard<std::mutex> g(mu);
      sent.push_back(std::move(m));
    };
    h.Pool = &pool;
    h.LockTimeout = std::chrono::milliseconds(300);
    h.WriteAttempts = 2;
    h.WriteDelay = std::chrono::milliseconds(1);
  }
  // Posts, waits for the work and answers the row's result text.
  std::string run(const std::vector<std::pair<std::string, std::string>>& files, int* status = nullptr) {
    bv::http::Request req;
    req.method = "POST";
    req.headers.emplace("Content-Type", "multipart/form-data; boundary=XyZ");
    req.body = multipart({{"topology", "t"}, {"targetFolder", d.file("agent")}}, files);
    // The handler is called directly, without a router, so the signed-in user is put into the
    // request by hand.
    req.ctx[bv::auth::kCurrentUser] = "admin";
    auto r = h.UpdateWebAgent(req);
    if (status) *status = r.status;
    // Stopping lets the queued update finish, for up to 30 seconds, so the log is read only
    // afterwards. The pool takes no more jobs after that, so a setup can run one update unless it
    // is given another pool.
    pool.stop(std::chrono::steady_clock::now() + std::chrono::seconds(30));
    auto rows = log.rows();
    // Column 7 of the newest row is the result text. With no row at all the response body is
    // returned, so a refusal shows up in the failed comparison.
    return rows.empty() ? r.body : rows.back()[7].get<std::string>();
  }
  // Takes the first entry found, which is the right one only while a single update has made a
  // backup. The iterator throws if the backup folder does not exist.
  std::string backupDir() const {
    for (const auto& e : fs::directory_iterator(d.file("bin/compiler/_update_backup")))
      return e.path().string() + "/webagent";
    return "";
  }
};

}  // namespace

TEST(WebAgent, IniMethodCopiesBesideTheConfiguredInstaller) {
  // The INI starts empty because its real text needs the temporary folder's path, known only once
  // the setup exists.
  AgentSetup s(Inis{{"a.ini", ""}});
  // Configured in a folder of its own, and an older installer of that name already in the target folder.
  s.d.write("web/agent/WebAgent_1.1.0_windows_x64.exe", "old configured");
  s.d.write("a.ini", "[General]\nx=1\n\n[WEBAGENT]\nVERSION=1.1.0\nWindows_x64=" +
                         s.d.file("web/agent/WebAgent_1.1.0_windows_x64.exe") + "\n");
  s.d.write("agent/WebAgent_1.2.33_windows_x64.exe", "previous upload");
  // A program running from the old file keeps reading it: the new one is renamed over it.
  int running = ::open(s.d.file("agent/WebAgent_1.2.33_windows_x64.exe").c_str(), O_RDONLY);
  // Opened before the update, so the descriptor stays tied to the old file even after its name
  // points to another.
  ASSERT_GE(running, 0);

  int status = 0;
  std::string result =
      s.run({{"WebAgent_1.2.33_windows_x64.exe", "new installer"}, {"webagent_1.2.33_amd64.deb", "deb"}}, &status);
  EXPECT_EQ(status, 202);
  std::string backup = s.backupDir();
  // The count covers the two uploads, not the extra copy placed beside the configured installer.
  // No form field gives a version: 1.2.33 comes from the file names.
  EXPECT_EQ(result, "2 arquivo(s) copiado(s) para " + s.d.file("agent") +
                        "; WebAgent atualizado em 1 INI(s) e 0 JSON(s) (VERSION=1.2.33). Backup em: " + backup);
  std::string placed = s.d.file("web/agent/WebAgent_1.2.33_windows_x64.exe");
  EXPECT_EQ(s.d.read("web/agent/WebAgent_1.2.33_windows_x64.exe"), "new installer");
  // Windows_x64 keeps its configured folder and takes the new file name. The deb had no key, so
  // one is added that points into the target folder.
  EXPECT_EQ(s.d.read("a.ini"), "[General]\nx=1\n\n[WEBAGENT]\nVERSION=1.2.33\nWindows_x64=" + placed +
                                   "\nLinux_x64_deb=" + s.d.file("agent/webagent_1.2.33_amd64.deb") + "\n");
  EXPECT_EQ(s.d.read("agent/WebAgent_1.2.33_windows_x64.exe"), "new installer");
  // The copy carries the uploaded file's mode, as every update copy does.
  EXPECT_EQ(modeOf(s.d.file("agent/WebAgent_1.2.33_windows_x64.exe")), 0644u);
  // The backup path is absolute while read takes a relative one, so the temporary folder and the
  // slash after it are cut off.
  EXPECT_EQ(s.d.read(backup.substr(s.d.path().size() + 1) + "/WebAgent_1.2.33_windows_x64.exe"), "previous upload");
  char buf[64] = {0};
  // "previous upload" is 15 bytes long. Had the file been rewritten in place, this descriptor
  // would give the 13 bytes of "new installer".
  EXPECT_EQ(::pread(running, buf, sizeof buf - 1, 0), 15);
  EXPECT_STREQ(buf, "previous upload");
  ::close(running);
  EXPECT_EQ(s.d.read("web/agent/WebAgent_1.1.0_windows_x64.exe"), "old configured");
  // Nothing of the update's temporary folder stays.
  EXPECT_TRUE(fs::is_empty(s.d.file("bin/compiler/_update_tmp")));
}

TEST(WebAgent, TwoInisNamingOneJsonFileUpdateItOnce) {
  // b gets the JSON method pointing into the target folder; c already names that file.
  AgentSetup s(Inis{{"b/appserver.ini", "[General]\nx=1\n"}, {"c/appserver.ini", ""}});
  s.d.write("c/appserver.ini", "[WEBAPP]\nport=8089\nagentJsonUpdate=" + s.d.file("agent/webagent.json") + "\n");
  s.d.write("agent/webagent.json", R"({"motd": "keep me", "linux_x64_rpm": "old.rpm"})");
  makeZip(s.d.file("pkg.zip"), {{"WebAgent/webagent-1.3.0-universal.pkg", "mac"},
                                {"WebAgent/webagent_1.3.0_x86_64.rpm", "rpm"},
                                {"WebAgent/LEIAME.txt", "docs"}});
  // The archive is read back as raw bytes because uploads are passed as strings.
  std::string zip = s.d.read("pkg.zip");
  std::string result = s.run({{"pkg.zip", zip}, {"WebAgent.msi", "msi"}});
  std::string backup = s.backupDir();
  // The archive counts as one upload whatever it holds, so with the msi the count is 2. Both INIs
  // share one JSON file, and only b needed the method configured.
  EXPECT_EQ(result, "2 arquivo(s) copiado(s) para " + s.d.file("agent") +
                        "; WebAgent atualizado em 0 INI(s) e 1 JSON(s); método JSON configurado em 1 INI(s)"
                        " (VERSION=1.3.0). Backup em: " +
                        backup);
  std::string jsonPath = s.d.file("agent/webagent.json");
  EXPECT_EQ(s.d.read("b/appserver.ini"), "[General]\nx=1\n\n[WEBAPP]\nagentJsonUpdate=" + jsonPath + "\n");
  // The archive's top folder is gone; the msi has no platform but is copied.
  EXPECT_EQ(s.d.read("agent/webagent_1.3.0_x86_64.rpm"), "rpm");
  EXPECT_EQ(s.d.read("agent/LEIAME.txt"), "docs");
  EXPECT_EQ(s.d.read("agent/WebAgent.msi"), "msi");
  // The configured rpm keeps its place (a bare name, relative to the INI's folder); the pkg goes into the target.
  EXPECT_EQ(s.d.read("b/webagent_1.3.0_x86_64.rpm"), "rpm");
  // Keys come out in alphabetical order. The unrelated "motd" survives, and the rpm stays a bare
  // name because "old.rpm" was one.
  EXPECT_EQ(s.d.read("agent/webagent.json"),
            "{\n  \"darwin_universal\": \"" + s.d.file("agent/webagent-1.3.0-universal.pkg") +
                "\",\n  \"linux_x64_rpm\": \"webagent_1.3.0_x86_64.rpm\",\n  \"motd\": \"keep me\",\n"
                "  \"version\": \"1.3.0\"\n}\n");
  EXPECT_EQ(modeOf(jsonPath), 0644u);
  EXPECT_EQ(json::parse(s.d.read(backup.substr(s.d.path().size() + 1) + "/json/" + release::sanitizeLabel(jsonPath))),
            json::parse(R"({"motd": "keep me", "linux_x64_rpm": "old.rpm"})"));
}

TEST(WebAgent, UnrelatedFilesLeaveEveryIniUntouchedAndRefusalsReleaseTheLock) {
  std::string ini = "[WEBAGENT]\nVERSION=1.0.0\n";
  AgentSetup s(Inis{{"a.ini", ini}, {"b.ini", "[General]\n"}});
  std::string result = s.run({{"LEIAME.txt", "docs"}});
  // Compares only the start of the text, since the backup folder's name at its end is not known
  // beforehand.
  EXPECT_EQ(result.rfind("1 arquivo(s) copiado(s) para " + s.d.file("agent") +
                             "; WebAgent atualizado em 0 INI(s) e 0 JSON(s). Backup em: ",
                         0),
            0u)
      << result;
  EXPECT_EQ(s.d.read("a.ini"), ini);
  EXPECT_EQ(s.d.read("b.ini"), "[General]\n");

  // run stopped the setup's own pool, so the requests below get a fresh one.
  bv::workers::Pool pool{1, 2};
  s.h.Pool = &pool;
  // The last form lacks a folder and files too, yet expects 404: the topology is looked up before
  // the other fields are checked.
  struct Case {
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {multipart({{"topology", "t"}}, {{"x.exe", "x"}}), 400, "pasta de destino (targetFolder) é obrigatória"},
      {multipart({{"topology", "t"}, {"targetFolder", s.d.file("agent")}}, {}), 400, "nenhum arquivo enviado"},
      {multipart({{"topology", "t"}, {"targetFolder", s.d.file("agent")}}, {{"..", "x"}}), 400,
       "nome de arquivo inválido"},
      {multipart({{"topology", "zz"}}, {}), 404, "topology 'zz' not found"},
  };
  for (const auto& c : cases) {
    bv::http::Request req;
    req.method = "POST";
    req.headers.emplace("Content-Type", "multipart/form-data; boundary=XyZ");
    req.body = c.body;
    auto r = s.h.UpdateWebAgent(req);
    EXPECT_EQ(r.status, c.status) << c.error;
    EXPECT_EQ(json::parse(r.body)["error"], c.error);
  }
  auto rows = s.log.rows();
  ASSERT_EQ(rows.size(), 4u);  // the update and the three refusals after the session began
  // The unknown topology was posted last but left no row, so the newest row belongs to the ".."
  // upload.
  EXPECT_EQ(rows[3][6], "Failed");
  EXPECT_EQ(rows[3][7], "nome de arquivo inválido");
  // A refusal that kept the lock would make this time out after 100 ms.
  EXPECT_TRUE(bv::service::AcquireLock(s.d.file("brimvale_update.lck"), std::chrono::milliseconds(100)).ok());
}

TEST(WebAgent, PlacesAndValues) {
  TempDir d;
  fs::create_directories(d.file("web"));
  std::string ini = d.file("bin/appserver.ini");
  // The place is where the copy is written, the value is what the configuration will say. They
  // differ when the configured path is relative: "agents/old.exe" gives bin/agents/a.exe on disk
  // but "agents/a.exe" as the value. The windows flag changes only the separator in the value.
  struct Case {
    std::string configured, rel;
    bool windows;
    std::string place, value;
  } cases[] = {
      {"", "sub\\WebAgent_x64.exe", false, d.file("agent/sub/WebAgent_x64.exe"),
       d.file("agent") + "/sub/WebAgent_x64.exe"},
      {"", "a.exe", true, d.file("agent/a.exe"), d.file("agent") + "\\a.exe"},
      {d.file("web/old.exe"), "a.exe", false, d.file("web/a.exe"), d.file("web/a.exe")},
      // Relative to the INI's folder.
      {"agents/old.exe", "a.exe", false, d.file("bin/agents/a.exe"), "agents/a.exe"},
      {"C:\\TOTVS\\web\\old.exe", "a.exe", false, "C:\\TOTVS\\web\\a.exe", "C:\\TOTVS\\web\\a.exe"},
      {"old.exe", "a.exe", false, d.file("bin/a.exe"), "a.exe"},
  };
  for (const auto& c : cases) {
    auto p = release::webAgentConfigPath(ini, d.file("agent"), c.configured, c.rel, c.windows);
    EXPECT_EQ(p.place, c.place) << c.configured;
    EXPECT_EQ(p.value, c.value) << c.configured;
  }
  EXPECT_EQ(release::webAgentKeyFor("webagent-universal.pkg"), "Darwin_universal");
  // "x86_64" contains "x86", so the longer name has to win here, while the next line still gets
  // the 32-bit key.
  EXPECT_EQ(release::webAgentKeyFor("WebAgent_windows_x86_64.exe"), "Windows_x64");
  EXPECT_EQ(release::webAgentKeyFor("WebAgent_windows_x86.exe"), "Windows_x86");
  EXPECT_EQ(release::webAgentKeyFor("WebAgent.msi"), "");
  EXPECT_FALSE(release::looksFullPath("/nowhere-at-all/x.exe"));
  // The file new.exe does not exist but its folder does, unlike the one above, so the web folder
  // created at the start is needed here.
  EXPECT_TRUE(release::looksFullPath(d.file("web/new.exe")));
}
