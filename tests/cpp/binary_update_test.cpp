// Topology binary updates: the file operations on temp folders, and the
// /update/ routes against real init-script services in the service
// fixture's mount namespace (stopped for real, files replaced for real).
#include "release/binary_update.hpp"

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "identity_support.hpp"
#include "service/lock.hpp"
#include "service_fixture.hpp"
#include "test_support.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace bvtest;
using nlohmann::json;
namespace fs = std::filesystem;
namespace rel = bv::release;

namespace {

// One file to put into a test package. The mode defaults to 0644, so a test spells it out mainly
// where it checks the installed mode or packs an executable.
struct Entry {
  std::string name, content;
  int mode = 0644;
};

// Builds a real zip on disk through libarchive, so the code under test unpacks genuine archives
// with stored permissions. The helper returns void because ASSERT_EQ needs that. A failed
// assertion leaves this function only, and the calling test carries on.
void writeZip(const std::string& path, const std::vector<Entry>& files) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const auto& f : files) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, f.name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, f.mode);
    // The size has to be set before the header is written, because libarchive uses it to bound the
    // data that the following call may add to the entry.
    archive_entry_set_size(e, la_int64_t(f.content.size()));
    archive_write_header(a, e);
    archive_write_data(a, f.content.data(), f.content.size());
    archive_entry_free(e);
  }
  // Closing writes the zip's central directory. Tests read the file back with slurp() right after
  // this helper, so the archive must be complete by then.
  archive_write_close(a);
  archive_write_free(a);
}

// Reads a whole file as bytes. A file that cannot be opened gives an empty string, so a comparison
// with non-empty content also proves that the file exists.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes the parent folders, writes the content and then sets the mode. The stream is a temporary
// that closes at the end of its statement, so the bytes are written before chmod. Setting the mode
// explicitly keeps the result independent of the process umask.
void spit(const std::string& path, const std::string& content, int mode = 0644) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
  ::chmod(path.c_str(), mode);
}

// Returns the permission bits with the file type masked off. The struct starts zeroed, so a path
// that cannot be read gives 0 and fails a comparison with a real mode.
int modeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return int(st.st_mode & 07777);
}

// ---- file operations ---------------------------------------------------------------

TEST(BinaryUpdateFiles, NamesAndTargetPaths) {
  // Each of the four characters '@', ':', '/' and '\' turns into one underscore, which leaves a
  // label that is a single path component.
  EXPECT_EQ(rel::sanitizeLabel("tss@host:1/a\\b"), "tss_host_1_a_b");
  struct Case {
    std::string base, relative;
    bool windows;
    std::string want;
  } cases[] = {
      {"/totvs/tss/", "schemas", false, "/totvs/tss/schemas"},
      {"/totvs/tss", "/a\\b", false, "/totvs/tss/a/b"},
      {"C:\\TOTVS\\tss\\", "system/x", false, "C:\\TOTVS\\tss\\system\\x"},
      {"/srv", "system", true, "/srv\\system"},
  };
  // The separator follows the Windows flag or the look of the base. "C:\TOTVS\tss\" gets
  // backslashes although its flag is false, and "/srv" gets one because its flag is true.
  // Duplicate separators at the joint collapse, and slashes inside the relative part are converted
  // to the chosen kind.
  for (const auto& c : cases) EXPECT_EQ(rel::joinTargetPath(c.base, c.relative, c.windows), c.want) << c.base;
  // The trailing number is counted up and may gain a digit: 999 becomes 1000. The folder does not
  // exist, so the name alone is enough to derive the sibling.
  EXPECT_EQ(rel::deriveVersionedSiblingPath("/nowhere/rpo999"), "/nowhere/rpo1000");
}

// Checks the validators directly, without a server. The DbAccess one looks at the destination
// folder on disk, while the package ones judge nothing but a list of file names.
TEST(BinaryUpdateFiles, Validators) {
  TempDir d;
  auto linuxOk = d.file("ok");
  spit(linuxOk + "/multi/dbmonitor", "m");
  spit(linuxOk + "/multi/dbaccess64", "d");
  EXPECT_TRUE(rel::validateDbAccessDest(linuxOk, false).ok());
  auto half = d.file("half");
  spit(half + "/multi/dbaccess64", "d");
  // The message names just the absent entry. dbaccess64 is present and stays out of the list.
  EXPECT_EQ(rel::validateDbAccessDest(half, false).message(),
            "estrutura DbAccess não confere em " + half + " (ausente: multi/dbmonitor)");
  auto win = d.file("win");
  for (const char* f : {"dbaccess64.exe", "monitor_ru_ru.qm"}) spit(win + "/" + f, "x");
  for (const char* f : {"client", "debug", "tools", "library"}) fs::create_directories(win + "/" + f);
  // The Windows layout is flat and has different names from the Linux one. With the other files
  // and the four folders in place, dbmonitor.exe is the single entry reported, and adding it below
  // makes the same folder pass.
  EXPECT_EQ(rel::validateDbAccessDest(win, true).message(),
            "estrutura DbAccess não confere em " + win + " (ausente: dbmonitor.exe)");
  spit(win + "/dbmonitor.exe", "x");
  EXPECT_TRUE(rel::validateDbAccessDest(win, true).ok());

  // Expected messages of both validators for one list of names, so each row shows how the two
  // differ on the same package.
  struct Case {
    std::vector<std::string> files;
    std::string binaries, rpo;  // empty: passes
  } cases[] = {
      {{"bin/AppSrvLinux", "x.so"}, "", "o arquivo parece conter binários do appserver, não um RPO"},
      {{"appserver.exe", "tttm120.rpo"}, "", ""},
      {{"apo/TTTM120.RPO"}, "o arquivo parece ser um RPO, não os binários do appserver", ""},
      {{"readme.txt"},
       "nenhum binário do appserver (appserver.exe/appsrvlinux) encontrado no pacote",
       "nenhum arquivo .rpo encontrado no pacote"},
  };
  // Names match in any letter case and below subfolders, as "bin/AppSrvLinux" and
  // "apo/TTTM120.RPO" show. A package with both appserver.exe and an .rpo passes both checks,
  // whereas binaries without an .rpo, or an .rpo without binaries, get the message about the wrong
  // kind of package.
  for (const auto& c : cases) {
    auto b = rel::validateAppserverPackage(c.files);
    EXPECT_EQ(b.ok() ? "" : b.message(), c.binaries) << c.files[0];
    auto r = rel::validateRpoPackage(c.files);
    EXPECT_EQ(r.ok() ? "" : r.message(), c.rpo) << c.files[0];
  }
}

// A process that maps the old file keeps reading the old bytes: the new file is a new inode.
TEST(BinaryUpdateFiles, CopyPreserveReplacesWithoutTruncating) {
  TempDir d;
  spit(d.file("new/appsrvlinux"), "new binary", 0750);
  spit(d.file("svc/appsrvlinux"), "old binary", 0755);
  // This descriptor is opened before the copy and pins the old inode. Had the copy truncated and
  // rewritten the file in place, the read below would return the new bytes.
  int held = ::open(d.file("svc/appsrvlinux").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_TRUE(rel::copyPreserve(d.file("new/appsrvlinux"), d.file("svc/appsrvlinux")).ok());
  // The zeroed buffer and the read of one byte less than its size keep the text terminated for
  // EXPECT_STREQ.
  char buf[32] = {};
  ASSERT_GT(::pread(held, buf, sizeof buf - 1, 0), 0);
  ::close(held);
  EXPECT_STREQ(buf, "old binary");
  EXPECT_EQ(slurp(d.file("svc/appsrvlinux")), "new binary");
  // The mode comes from the source (0750), not from the file that was replaced (0755).
  EXPECT_EQ(modeOf(d.file("svc/appsrvlinux")), 0750);
  // Folders are made; nothing is left beside the target.
  ASSERT_TRUE(rel::copyPreserve(d.file("new/appsrvlinux"), d.file("svc/deep/er/x")).ok());
  // Counts names in svc that begin with a dot, as a leftover hidden working file would. Each
  // comparison adds 0 or 1, and rfind with position 0 matches at the start of the name only. The
  // listing is not recursive, so svc/deep is not searched.
  size_t n = 0;
  for (auto& e : fs::directory_iterator(d.file("svc"))) n += e.path().filename().string().rfind(".", 0) == 0;
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(rel::copyPreserve(d.file("new/missing"), d.file("svc/y")).ok());
}

// Walks a backup folder through its whole life: list, refuse bad names, remove one, remove the
// rest, then find nothing. The steps depend on each other, because later ones expect what earlier
// ones deleted.
TEST(BinaryUpdateFiles, BackupRemoval) {
  TempDir d;
  spit(d.file("comp/_update_backup/20250101_000000/binarios/a"), "a");
  spit(d.file("comp/_update_backup/20250102_000000/webapp/b"), "bb");
  auto list = rel::listUpdateBackups(d.file("comp"));
  ASSERT_EQ(list.size(), 2u);
  // The newer stamp comes first although it was created second. Its size is the sum of the file
  // contents, here the two bytes of "bb".
  EXPECT_EQ(list[0].name, "20250102_000000");
  EXPECT_EQ(list[0].sizeBytes, 2u);
  // Only the length is checked, since the value depends on when the test runs. Nineteen characters
  // fit a form such as "2025-01-02 00:00:00".
  EXPECT_EQ(list[1].modified.size(), 19u);

  // A name must be one plain folder name. Separators and the dot names are refused with 400, so
  // that they cannot point at the backup root or outside it. A well-formed name that does not
  // exist gets 404 instead.
  for (const char* bad : {"../x", ".", "..", "a/b"})
    EXPECT_EQ(rel::removeUpdateBackups(d.file("comp"), bad).status, 400) << bad;
  EXPECT_EQ(rel::removeUpdateBackups(d.file("comp"), "nope").status, 404);
  auto one = rel::removeUpdateBackups(d.file("comp"), "20250101_000000");
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one.body["message"], "Backup '20250101_000000' eliminado");
  // An empty name means all backups, and the root folder goes with them. A second removal
  // therefore has nothing to act on and answers 404, while listing an absent root gives an empty
  // list and no error.
  auto all = rel::removeUpdateBackups(d.file("comp"), "");
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all.body["message"], "Todos os backups de atualização foram eliminados");
  EXPECT_FALSE(fs::exists(d.file("comp/_update_backup")));
  EXPECT_EQ(rel::removeUpdateBackups(d.file("comp"), "").status, 404);
  EXPECT_TRUE(rel::listUpdateBackups(d.file("comp")).empty());
}

// ---- routes ------------------------------------------------------------------------------

struct Field {
  // Fields are kept in a vector of pairs because a form may repeat a name: two "services" fields
  // select two services.
  std::string name, value;
};

// Builds the multipart body by hand and posts it as the given user. An empty filename leaves the
// file part out, which is how a test sends a form without an upload. Values are inserted as they
// are, so they must not contain quotes in names or the line "--BVB".
HttpResult postForm(TestServer& s, const std::string& route, const std::vector<Field>& fields,
                    const std::string& filename = "", const std::string& fileBytes = "",
                    const std::string& user = "admin") {
  std::string body;
  for (const auto& f : fields)
    body += "--BVB\r\nContent-Disposition: form-data; name=\"" + f.name + "\"\r\n\r\n" + f.value + "\r\n";
  if (!filename.empty())
    body += "--BVB\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + filename +
            "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + fileBytes + "\r\n";
  // The closing delimiter needs the two extra dashes at its end; without them the form would be
  // incomplete.
  body += "--BVB--\r\n";
  return request("POST", s.url(route), body,
                 {"Authorization: Bearer " + s.token(user), "Content-Type: multipart/form-data; boundary=BVB"});
}

// The columns of a log row that the tests compare. A default row has empty strings throughout,
// which match neither final result.
struct Row {
  std::string action, result, logResult, tenant;
};

// Reads one log row by id. A failed query or an absent row gives the default row, so the polling
// in finished() just tries again.
Row row(TestServer& s, std::int64_t id) {
  auto r = s.app().logDB->query("SELECT action, result, log_result, tenant FROM log WHERE id = ?", {id});
  if (!r || r->rows.empty()) return {};
  return {r->rows[0].text(0), r->rows[0].text(1), r->rows[0].text(2), r->rows[0].text(3)};
}

// The row of an answered update once its work has finished.
Row finished(TestServer& s, const HttpResult& started) {
  // The function returns a value, so ASSERT_EQ cannot be used here. The check is recorded and the
  // next line leaves early, because an answer other than 202 has no log id to follow.
  EXPECT_EQ(started.status, 202) << started.body;
  if (started.status != 202) return {};
  EXPECT_EQ(started.json()["message"], "Atualização iniciada. Acompanhe o progresso pelo log.");
  EXPECT_EQ(started.json()["async"], true);
  std::int64_t id = started.json()["log_id"];
  Row r;
  // The work runs after the answer was sent, so the row is polled until it holds a final result.
  // If the wait runs out, the last row read is returned and the caller's own checks fail on it.
  eventually([&] {
    r = row(s, id);
    return r.result == "Success" || r.result == "Failed";
  });
  // The lock is released after the row is finished: wait for it too.
  eventually(
      [&] { return bv::service::AcquireLock(s.dir().file("brimvale_update.lck"), std::chrono::milliseconds(0)).ok(); });
  return r;
}

// Cuts the backup path out of a log message. The marker "Backup em: " is 11 characters long, and
// everything after it is taken, so this works only while the path ends the message. Without the
// marker the result is empty.
std::string backupIn(const std::string& text) {
  auto at = text.find("Backup em: ");
  return at == std::string::npos ? "" : text.substr(at + 11);
}

// Shared setup for the route tests: a single topology with id 1, whose compiler file lies in comp.
// The server puts _update_backup and _update_tmp beside that file, which is why the tests look for
// both there.
class BinaryUpdateRoutes : public ServiceTest {
 protected:
  // Returns the topology list as JSON text. The services are encoded by the JSON library, but
  // extra is pasted in before the closing brace, so it must be valid JSON and begin with a comma.
  std::string config(const std::vector<std::string>& services, const std::string& extra = "") {
    json svc = services;
    return R"([{"id": 1, "name": "Prod", "path_to_compiler": ")" + comp.file("appserver.ini") + R"(", "services": )" +
           svc.dump() + extra + "}]";
  }
  // Asks the fixture for appsrvlinux processes of that folder, so it reports what really runs and
  // not what the init script claims.
  bool running(const std::string& dir) { return !host->appsrvlinuxIn(dir).empty(); }
  // Starts the service through its real init script and waits until the process shows up, since
  // the script may return earlier. Without the wait, a later check that the service was stopped
  // could pass without it ever having run.
  void start(const std::string& name, const std::string& dir) {
    ASSERT_EQ(::system(("/etc/init.d/" + name + " start >/dev/null").c_str()), 0);
    ASSERT_TRUE(eventually([&] { return running(dir); }));
  }
  TempDir comp;  // the compiler folder
  TempDir pkg;   // packages
  void SetUp() override {
    ServiceTest::SetUp();
    spit(comp.file("appserver.ini"), "[General]\n");
  }
};

// Runs a full binaries update over one running and one idle service, then checks the log text, the
// installed files, the backup and the two read-only routes.
TEST_F(BinaryUpdateRoutes, BinariesOfTwoServicesFromAWrappedZip) {
  std::string a = host->addInitScript({.name = "bvupd_a"});
  std::string b = host->addInitScript({.name = "bvupd_b"});
  // Only the first service has this library, so the two backups must differ although both services
  // get the same package.
  spit(a + "/libapp.so", "old lib a");
  start("bvupd_a", a);
  TestServer s(config({"bvupd_a", "bvupd_b"}));
  // Everything sits under one top folder, which has to be dropped on the way in:
  // "AppServer_x64/web/index.html" lands as "web/index.html". The unusual mode 0600 shows that
  // permissions come from the archive.
  writeZip(pkg.file("AppServer.zip"), {{"AppServer_x64/appsrvlinux", "#!/bin/sh\nnew\n", 0755},
                                       {"AppServer_x64/libapp.so", "new lib", 0644},
                                       {"AppServer_x64/web/index.html", "<html>", 0600}});
  auto r =
      finished(s, postForm(s, "/update/binarios", {{"topology", "1"}, {"services", "bvupd_a"}, {"services", "bvupd_b"}},
                           "AppServer.zip", slurp(pkg.file("AppServer.zip"))));
  EXPECT_EQ(r.action, "Atualizar Binários");
  EXPECT_EQ(r.tenant, "Prod");
  ASSERT_EQ(r.result, "Success") << r.logResult;
  std::string backup = backupIn(r.logResult);
  // The count is of package files and not of copies: three files into two services make six copies
  // but are reported as 3.
  EXPECT_EQ(r.logResult, "3 arquivo(s) atualizado(s) em 2 serviço(s). Backup em: " + backup);
  EXPECT_EQ(fs::path(backup).filename(), "binarios");
  // The layout is _update_backup, then a folder per update, then "binarios". Going up two levels
  // from the reported path must therefore reach the root.
  EXPECT_EQ(fs::path(backup).parent_path().parent_path(), fs::path(comp.file("_update_backup")));

  EXPECT_FALSE(running(a));  // stopped first, and left stopped
  for (const auto& dir : {a, b}) {
    EXPECT_EQ(slurp(dir + "/appsrvlinux"), "#!/bin/sh\nnew\n");
    EXPECT_EQ(modeOf(dir + "/appsrvlinux"), 0755);
    EXPECT_EQ(slurp(dir + "/web/index.html"), "<html>");
    EXPECT_EQ(modeOf(dir + "/web/index.html"), 0600);
    EXPECT_FALSE(fs::exists(dir + "/AppServer_x64"));
  }
  // Only what existed is backed up, per service, with its mode.
  EXPECT_EQ(slurp(backup + "/bvupd_a/libapp.so"), "old lib a");
  EXPECT_TRUE(fs::exists(backup + "/bvupd_b/appsrvlinux"));
  // This service had no such library before the update, so there was nothing to save even though
  // the new file is now installed there.
  EXPECT_FALSE(fs::exists(backup + "/bvupd_b/libapp.so"));
  EXPECT_EQ(modeOf(backup + "/bvupd_a/appsrvlinux"), modeOf(host->base() + "/sleep.bin"));
  // The temporary folder is gone.
  EXPECT_TRUE(fs::is_empty(comp.file("_update_tmp")));

  auto list = s.get("/update/backups/1");
  ASSERT_EQ(list.status, 200) << list.body;
  ASSERT_EQ(list.json().size(), 1u);
  // The route lists the folder of the update as a whole, one level above the "binarios" folder
  // named in the log.
  EXPECT_EQ(list.json()[0]["name"], fs::path(backup).parent_path().filename().string());
  EXPECT_GT(list.json()[0]["size_bytes"].get<long long>(), 0);

  auto svcs = s.get("/update/services/1");
  ASSERT_EQ(svcs.status, 200) << svcs.body;
  // The whole object is compared, so a field added to this answer also has to be added here.
  EXPECT_EQ(svcs.json()[0], (json{{"name", "bvupd_a"},
                                  {"exec_dir", a},
                                  {"remote", false},
                                  {"resolved", true},
                                  {"dbaccess", false},
                                  {"tss", false}}));
}

TEST_F(BinaryUpdateRoutes, SecondFolderReadOnlyLeavesTheFirstUpdated) {
  std::string a = host->addInitScript({.name = "bvupd_a"});
  std::string b = host->addInitScript({.name = "bvupd_b"});
  // A read-only bind mount takes two calls. The first makes the folder a mount point of its own,
  // and the second changes just that mount, since Linux does not apply the read-only flag while
  // creating a bind. File permissions would not do, because root ignores them.
  ASSERT_EQ(::mount(b.c_str(), b.c_str(), nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(::mount(nullptr, b.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
  // Unmounts on every way out, including an early return from a failed ASSERT. It is declared
  // before the server, so the server is destroyed first, and the detach flag lets the unmount
  // succeed while the folder is still in use.
  struct Unmount {
    std::string dir;
    ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
  } unmount{b};
  TestServer s(config({"bvupd_a", "bvupd_b"}));
  writeZip(pkg.file("p.zip"), {{"appsrvlinux", "new", 0755}, {"extra.so", "x", 0644}});
  auto r =
      finished(s, postForm(s, "/update/binarios", {{"topology", "1"}, {"services", "bvupd_a"}, {"services", "bvupd_b"}},
                           "p.zip", slurp(pkg.file("p.zip"))));
  ASSERT_EQ(r.result, "Failed");
  std::string backup = backupIn(r.logResult);
  ASSERT_FALSE(backup.empty()) << r.logResult;
  // Only the start of the message is compared. Which file failed first and the reason given by the
  // system follow after the folder and are left open.
  EXPECT_EQ(r.logResult.rfind("Erro: erros na substituição: bvupd_b: substituição falhou para " + b + "/", 0), 0u)
      << r.logResult;
  // Services are updated one after the other without rolling back. The first keeps its new files
  // when the second fails, so an operator needs the reported backup path to restore by hand.
  EXPECT_EQ(slurp(a + "/appsrvlinux"), "new");
  EXPECT_EQ(slurp(a + "/extra.so"), "x");
  EXPECT_NE(slurp(b + "/appsrvlinux"), "new");
  EXPECT_TRUE(fs::exists(backup + "/bvupd_b/appsrvlinux"));  // the backup still holds its old binary
}

TEST_F(BinaryUpdateRoutes, StopThatFailsAbortsBeforeAnyBackup) {
  // The service says it runs and its stop changes nothing.
  TempDir svc;
  spit(svc.file("appsrvlinux"), "old", 0755);
  // The DAEMON line leads the server to a folder that the fixture did not create, and the fixed
  // status text with code 0 reports the service as running. No process is needed for this case.
  host->addInitScript({.name = "bvupd_stuck",
                       .pathbin = false,
                       .statusText = "bvupd_stuck is running",
                       .statusCode = 0,
                       .header = "DAEMON=" + svc.file("appsrvlinux") + "\n"});
  TestServer s(config({"bvupd_stuck"}));
  writeZip(pkg.file("p.zip"), {{"appsrvlinux", "new", 0755}});
  auto r = finished(s, postForm(s, "/update/binarios", {{"topology", "1"}, {"services", "bvupd_stuck"}}, "p.zip",
                                slurp(pkg.file("p.zip"))));
  EXPECT_EQ(r.result, "Failed");
  EXPECT_EQ(r.logResult,
            "Erro: não foi possível parar o serviço 'bvupd_stuck' (ainda em execução) — atualização abortada para "
            "evitar substituir um binário em uso");
  EXPECT_EQ(slurp(svc.file("appsrvlinux")), "old");
  // The absent backup root proves the order: services are stopped first, and nothing is saved or
  // replaced until that has worked.
  EXPECT_FALSE(fs::exists(comp.file("_update_backup")));
}

TEST_F(BinaryUpdateRoutes, ValidatorsRefuseTheWrongPackage) {
  std::string db = host->addInitScript({.name = "bvupd_dbaccess"});
  std::string tss = host->addInitScript({.name = "bvupd_tss"});
  // The TSS section supplies sourcepath, the folder that the "repositorio" action writes to.
  spit(tss + "/appserver.ini", "[General]\n[TSS]\nsourcepath=" + tss + "/apo\nrootpath=" + tss + "/root\n");
  TestServer s(config({"bvupd_dbaccess", "bvupd_tss"}));
  // Wrapped in a top folder of its own: a package holding only multi/ would lose that folder to the flattening.
  writeZip(pkg.file("db.zip"), {{"DbAccess/multi/dbaccess64", "d", 0755}});
  writeZip(pkg.file("rpo.zip"), {{"apo/tttm120.rpo", "r"}});
  writeZip(pkg.file("bin.zip"), {{"appsrvlinux", "b", 0755}});

  auto r = finished(s, postForm(s, "/update/dbaccess", {{"topology", "1"}, {"service", "bvupd_dbaccess"}}, "db.zip",
                                slurp(pkg.file("db.zip"))));
  EXPECT_EQ(r.action, "Atualizar DbAccess");
  // The check concerns the installed folder, not the package. The package does contain
  // multi/dbaccess64, yet both files are reported because the service folder has no multi/ at all.
  EXPECT_EQ(r.logResult, "Erro: validação falhou para bvupd_dbaccess: estrutura DbAccess não confere em " + db +
                             " (ausente: multi/dbmonitor, multi/dbaccess64)");
  // The action is sent with a capital B and reaches the binaries check all the same.
  r = finished(s, postForm(s, "/update/tss", {{"topology", "1"}, {"service", "bvupd_tss"}, {"tssAction", "Binarios"}},
                           "rpo.zip", slurp(pkg.file("rpo.zip"))));
  EXPECT_EQ(r.logResult,
            "Erro: validação falhou para bvupd_tss: o arquivo parece ser um RPO, não os binários do appserver");
  r = finished(s,
               postForm(s, "/update/tss", {{"topology", "1"}, {"service", "bvupd_tss"}, {"tssAction", "repositorio"}},
                        "bin.zip", slurp(pkg.file("bin.zip"))));
  EXPECT_EQ(r.logResult, "Erro: o arquivo parece conter binários do appserver, não um RPO");
  // The refused updates above ended before the backup step, so none of them created the backup
  // root.
  EXPECT_FALSE(fs::exists(comp.file("_update_backup")));

  // With the structure in place the same package goes in.
  spit(db + "/multi/dbmonitor", "m", 0755);
  spit(db + "/multi/dbaccess64", "old", 0755);
  r = finished(s, postForm(s, "/update/dbaccess", {{"topology", "1"}, {"service", "bvupd_dbaccess"}}, "db.zip",
                           slurp(pkg.file("db.zip"))));
  EXPECT_EQ(r.result, "Success") << r.logResult;
  EXPECT_EQ(slurp(db + "/multi/dbaccess64"), "d");
  // Backups keep the path relative to the service folder, below a folder with the service's name.
  EXPECT_EQ(slurp(backupIn(r.logResult) + "/bvupd_dbaccess/multi/dbaccess64"), "old");
  r = finished(s,
               postForm(s, "/update/tss", {{"topology", "1"}, {"service", "bvupd_tss"}, {"tssAction", "repositorio"}},
                        "rpo.zip", slurp(pkg.file("rpo.zip"))));
  EXPECT_EQ(r.result, "Success") << r.logResult;
  EXPECT_EQ(slurp(tss + "/apo/tttm120.rpo"), "r");  // the one top folder is dropped
}

// Covers the TSS actions whose destination is read from the service's INI file, for a service that
// has tss.ini in place of appserver.ini.
TEST_F(BinaryUpdateRoutes, TssUrlsCopiesOneFileWithBackup) {
  std::string tss = host->addInitScript({.name = "bvupd_tss"});
  fs::remove(tss + "/appserver.ini");
  // The lookup has to pass over the empty rootpath in the first section, accept "RootPath" in
  // another letter case and trim the blanks around the value. The result is the protheus_data
  // folder, to which "system" is added.
  spit(tss + "/tss.ini", "[General]\nrootpath=\n[Main]\nRootPath = " + tss + "/protheus_data \n");
  spit(tss + "/protheus_data/system/tssurls.xml", "<old/>");
  TestServer s(config({"bvupd_tss"}));
  auto r = finished(s, postForm(s, "/update/tss", {{"topology", "1"}, {"service", "bvupd_tss"}, {"tssAction", "urls"}},
                                "tssurls.xml", "<new/>"));
  EXPECT_EQ(r.action, "Atualizar TSS");
  ASSERT_EQ(r.result, "Success") << r.logResult;
  std::string target = tss + "/protheus_data/system";
  std::string backup = backupIn(r.logResult);
  EXPECT_EQ(r.logResult, "Arquivo tssurls.xml copiado para " + target + ". Backup em: " + backup);
  // A single-service copy is saved directly in "tss-system", without the level for the service
  // name that a binaries backup has.
  EXPECT_EQ(fs::path(backup).filename(), "tss-system");
  EXPECT_EQ(slurp(target + "/tssurls.xml"), "<new/>");
  EXPECT_EQ(slurp(backup + "/tssurls.xml"), "<old/>");

  // Schemas need an archive; a missing INI key is named.
  r = finished(s, postForm(s, "/update/tss", {{"topology", "1"}, {"service", "bvupd_tss"}, {"tssAction", "schemas"}},
                           "x.xsd", "<x/>"));
  EXPECT_EQ(r.logResult, "Erro: Schemas: forneça um arquivo compactado (.zip/.tar.gz)");
  r = finished(s, postForm(s, "/update/tss",
                           {{"topology", "1"}, {"service", "bvupd_tss"}, {"tssAction", "repositorio"}}, "x.zip", "zz"));
  // "zz" is not a valid zip, but the error is about the INI key. The destination is therefore
  // resolved before the archive is opened.
  EXPECT_EQ(r.logResult, "Erro: chave 'sourcepath' não encontrada em " + tss + "/tss.ini");
}

// An RPO update does not overwrite the folder in use. It fills the next numbered folder, places
// the upload there and then points the INI at it.
TEST_F(BinaryUpdateRoutes, RpoUpdateVersionsTheEnvironment) {
  TempDir d;
  std::string old = d.file("apo/apo_0009");
  spit(old + "/tttm120.rpo", std::string(100, 'o'));
  spit(old + "/small.rpo", "s");
  spit(old + "/custom.rpo", "c");
  std::string iniPath = d.file("appserver.ini");
  // Two environments share one folder and spell their keys in different letter case. This shows
  // that the rewrite goes by the path and leaves the spelling of keys and sections alone.
  spit(iniPath, "[General]\nx=1\n\n[p12]\nSourcePath=" + old + "\nRpoCustom=" + old +
                    "/custom.rpo\n\n[P12HML]\nsourcepath=" + old + "\nrpocustom=" + old + "/custom.rpo\n");
  TestServer s(config({}, R"(, "path_to_ini": [")" + iniPath + R"("])"));

  auto r =
      finished(s, postForm(s, "/update/rpo", {{"topology", "1"}, {"environment", "P12"}}, "TTTM120.RPO", "new rpo"));
  EXPECT_EQ(r.action, "Atualizar RPO");
  ASSERT_EQ(r.result, "Success") << r.logResult;
  // Counting up keeps the zero padding: apo_0009 is followed by apo_0010, still four digits wide.
  std::string next = d.file("apo/apo_0010");
  EXPECT_EQ(r.logResult, "RPO atualizado. Ambiente P12 versionado: " + old + " → " + next + " (arquivo tttm120.rpo).");
  // The upload was named TTTM120.RPO but is stored under the existing lower-case name. On a
  // case-sensitive file system the upper-case name would leave two repositories side by side.
  EXPECT_EQ(slurp(next + "/tttm120.rpo"), "new rpo");
  EXPECT_EQ(slurp(next + "/custom.rpo"), "c");
  // The old folder stays complete, so processes that still have it open are not disturbed.
  EXPECT_EQ(slurp(old + "/tttm120.rpo"), std::string(100, 'o'));
  std::string ini = slurp(iniPath);
  EXPECT_NE(ini.find("[p12]\nSourcePath=" + next + "\nRpoCustom=" + next + "/custom.rpo\n"), std::string::npos) << ini;
  // Another environment that used the same repository follows it.
  EXPECT_NE(ini.find("[P12HML]\nsourcepath=" + next + "\nrpocustom=" + next + "/custom.rpo\n"), std::string::npos)
      << ini;
  EXPECT_TRUE(fs::exists(d.file("backup_ini")));

  // Refusals answered at once finish the row.
  struct Case {
    std::vector<Field> fields;
    std::string file;
    int status;
    std::string error;
  } cases[] = {
      {{{"topology", "1"}}, "a.rpo", 400, "environment é obrigatório"},
      {{{"topology", "1"}, {"environment", "P12"}}, "a.zip", 400, "arquivo deve ter extensão .rpo: a.zip"},
      {{{"topology", "1"}, {"environment", "P12"}}, "", 400, "nenhum arquivo enviado"},
      {{{"topology", "9"}, {"environment", "P12"}}, "a.rpo", 404, "topology '9' not found"},
      {{{"environment", "P12"}}, "a.rpo", 400, "topology is required"},
  };
  // These refusals come straight from the request, with their own status and a JSON error, and not
  // through the log as in finished().
  for (const auto& c : cases) {
    auto res = postForm(s, "/update/rpo", c.fields, c.file, "x");
    EXPECT_EQ(res.status, c.status) << c.error;
    EXPECT_EQ(res.json()["error"], c.error);
  }
  auto last = s.app().logDB->query("SELECT result, log_result FROM log ORDER BY id DESC LIMIT 1", {});
  ASSERT_TRUE(last && !last->rows.empty());
  EXPECT_EQ(last->rows[0].text(0), "Failed");
  // The newest row belongs to the third case. The two after it, with an unknown and an absent
  // topology, were refused without adding a row.
  EXPECT_EQ(last->rows[0].text(1), "nenhum arquivo enviado");
  EXPECT_TRUE(fs::is_empty(comp.file("_update_tmp")));
}

TEST_F(BinaryUpdateRoutes, OneUpdateAtATimeAndAdministratorsOnly) {
  bv::handlers::RouterOptions o;
  // A short wait makes the busy answer below arrive after about 200 ms.
  o.updateLockWait = std::chrono::milliseconds(200);
  std::string a = host->addInitScript({.name = "bvupd_a"});
  TestServer s(config({"bvupd_a"}), "[setup]\n", o);
  {
    // The test takes the lock file that the server uses, standing in for another update in
    // progress. The enclosing block ends the hold, and without that the updates further down would
    // be refused as well.
    auto held = bv::service::AcquireLock(s.dir().file("brimvale_update.lck"), std::chrono::seconds(1));
    ASSERT_TRUE(held.ok());
    auto r = postForm(s, "/update/webapp", {{"topology", "1"}, {"services", "bvupd_a"}}, "w.zip", "zz");
    EXPECT_EQ(r.status, 429);
    EXPECT_EQ(r.json()["error"], "Outro processo de atualização está em execução. Aguarde...");
    // Removing backups takes the same lock, so it cannot delete a backup that a running update is
    // still writing.
    auto del = s.call("DELETE", "/update/backups/1");
    EXPECT_EQ(del.status, 429) << del.body;
  }
  // Not an archive: the work fails, the answer was still 202.
  auto r = finished(s, postForm(s, "/update/printer", {{"topology", "1"}, {"services", "bvupd_a"}}, "p.exe", "zz"));
  EXPECT_EQ(r.logResult, "Erro: tipo de arquivo não suportado: p.exe (use .zip ou .tar.gz)");
  r = finished(s, postForm(s, "/update/webapp", {{"topology", "1"}}, "w.zip", "zz"));
  // The form has no "services" field. This is found by the background work, so the client gets 202
  // and the reason appears only in the log.
  EXPECT_EQ(r.logResult, "Erro: nenhum serviço selecionado");

  // Refused on the headers alone: a non-administrator, and a body over the limit.
  addUser(s, "ana", "user");
  // The lengths are announced sizes: 300 MiB for the ordinary user and 9 GiB for the
  // administrator. The ull suffix matters because 9 shifted by 30 does not fit in 32 bits.
  struct Case {
    std::string user;
    std::uint64_t length;
    int status;
  } cases[] = {{"ana", 300ull << 20, 403}, {"admin", 9ull << 30, 413}};
  for (const auto& c : cases) {
    // A raw client is needed because the announced body is never sent. A server that waited for it
    // would not answer within the ten seconds allowed.
    RawClient cl(s.port());
    ASSERT_TRUE(cl.send("POST /update/binarios HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer " + s.token(c.user) +
                        "\r\nContent-Type: multipart/form-data; boundary=BVB\r\nContent-Length: " +
                        std::to_string(c.length) + "\r\n\r\n"));
    EXPECT_EQ(statusOf(cl.readAll(std::chrono::seconds(10))), c.status) << c.user;
  }

  // Backups through the routes: a bad name, then all removed.
  spit(comp.file("_update_backup/20250101_000000/binarios/x"), "x");
  // The encoded slash decodes to "../x", so the name check has to run on the decoded value.
  auto del = s.call("DELETE", "/update/backups/1?name=..%2Fx");
  EXPECT_EQ(del.status, 400);
  EXPECT_EQ(del.json()["error"], "nome de backup inválido");
  del = s.call("DELETE", "/update/backups/1");
  ASSERT_EQ(del.status, 200) << del.body;
  EXPECT_EQ(del.json()["message"], "Todos os backups de atualização foram eliminados");
  EXPECT_FALSE(fs::exists(comp.file("_update_backup")));
  // Removals are logged like updates. The row is read before the final DELETE, so it belongs to
  // the successful removal.
  auto lastAction = s.app().logDB->query("SELECT action, result FROM log ORDER BY id DESC LIMIT 1", {});
  EXPECT_EQ(lastAction->rows[0].text(0), "Eliminar Backups");
  EXPECT_EQ(s.call("DELETE", "/update/backups/1").status, 404);
}

}  // namespace
