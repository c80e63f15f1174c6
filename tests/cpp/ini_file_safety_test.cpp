// What the write routes do beside the files they change: a link planted
// under any name they write (temporary files, backups, copies, the backup
// folder) is never written through, and every new file keeps the mode and
// owner of the file it replaces or copies.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <functional>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using bvtest::TestServer;

// One write request to try. The call gets the full path of the changed file, which the routes that
// find their file through the configured id "t" ignore.
struct Route {
  const char* name;
  const char* file;     // the file the route changes, under the server's folder
  std::string initial;  // its content before
  std::function<bvtest::HttpResult(TestServer&, const std::string& path)> call;
  long status;
};

const std::string kIni = "[Env]\nsourcepath=/a\nk=1\n[Drivers]\nx=1\n";

// The initial contents give each INI route something to change: the extra x=1 lands in [Drivers]
// and repeats its key, \xE9 is not valid UTF-8 there, and the remaining edits turn k from 1 into
// 2.
std::vector<Route> routes() {
  return {
      {"put-ini-file", "ini/appserver.ini", kIni,
       [](TestServer& s, const std::string& p) {
         return s.call("PUT", "/put-ini-file", json{{"ini_file_path", p}, {"content", "[Env]\nk=2\n"}}.dump());
       },
       200},
      {"update-section", "ini/appserver.ini", kIni,
       [](TestServer& s, const std::string&) {
         return s.post("/update-section/t", R"({"section":"Env","updates":{"k":"2"}})");
       },
       200},
      {"update-ini-keys", "ini/appserver.ini", kIni,
       [](TestServer& s, const std::string&) { return s.post("/update-ini-keys/t/Env", R"({"k":"2"})"); }, 200},
      {"remove-duplicate", "ini/appserver.ini", kIni + "x=1\n",
       [](TestServer& s, const std::string& p) { return s.post("/remove-duplicate", json{{"file_path", p}}.dump()); },
       200},
      {"file-to-utf8", "ini/appserver.ini", "[Env]\nk=caf\xE9\n",
       [](TestServer& s, const std::string& p) { return s.post("/file-to-utf8", json{{"file_path", p}}.dump()); },
       200},
      {"configs", "config.json", "",
       [](TestServer& s, const std::string&) { return s.post("/configs/t/services", R"({"service":"svc"})"); }, 200},
  };
}

// The single entry has the id "t" and the environment Env that the request paths and bodies above
// refer to.
std::string config(const std::string& ini) {
  return json::array({{{"id", "t"}, {"name", "T"}, {"path_to_ini", {ini}}, {"environments", {"Env"}}}}).dump();
}

// Backup names within the next few seconds, as a planter would guess them.
std::vector<std::string> stampedNames(const std::string& file) {
  std::vector<std::string> out;
  std::time_t now = std::time(nullptr);
  // The server picks its stamp some time after the links are planted, so seven names are made,
  // from one second back to five ahead. A call that starts at 10:15:00 thus covers 10:14:59 to
  // 10:15:05, in local time.
  for (int i = -1; i <= 5; ++i) {
    std::time_t t = now + i;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
    out.push_back("backup_ini/" + file + "_" + buf);
  }
  return out;
}

}  // namespace

// Each route runs against each kind of planted name on a fresh server, so links from one round
// cannot affect the next. The links must exist before the request. Afterwards the victim must be
// unchanged and the request must still have succeeded, so refusing the edit is no way to pass.
TEST(IniFileSafety, PlantedLinksAreNeverWrittenThrough) {
  // Each entry: names (relative to the changed file's folder) that all link to the victim.
  const std::vector<std::pair<std::string, std::function<std::vector<std::string>(const std::string&)>>> plants = {
      {"temporary file", [](const std::string& f) { return std::vector<std::string>{f + ".tmp"}; }},
      {"backup", [](const std::string& f) { return std::vector<std::string>{f + ".bkp", f + ".bkp.tmp"}; }},
      {"copy", [](const std::string& f) { return std::vector<std::string>{f + ".bkp_brimvale", f + ".stage"}; }},
      {"stamped backup", stampedNames},
  };
  for (const auto& route : routes()) {
    for (const auto& [what, names] : plants) {
      SCOPED_TRACE(std::string(route.name) + " / " + what);
      // The server starts with an empty list because the real configuration holds a path inside
      // the server's own folder, which is known only once the server exists.
      TestServer s("[]");
      const std::string path = s.dir().file(route.file);
      const std::string base = fs::path(path).filename().string(), dir = fs::path(path).parent_path().string();
      // The configs route changes config.json and has no INI content of its own, so the INI file
      // gets the common text instead.
      s.dir().write("ini/appserver.ini", route.file == std::string("config.json") ? kIni : route.initial);
      s.dir().write("config.json", config(s.dir().file("ini/appserver.ini")));
      s.dir().write("victim/target", "untouched\n");
      for (const auto& n : names(base)) {
        // Stamped names lie in backup_ini, which must exist before a link can be made in it; for
        // the other names the folder is already there.
        fs::create_directories(fs::path(dir + "/" + n).parent_path());
        fs::create_symlink(s.dir().file("victim/target"), dir + "/" + n);
      }
      auto r = route.call(s, path);
      EXPECT_EQ(r.status, route.status) << r.body;
      EXPECT_EQ(s.dir().read("victim/target"), "untouched\n");
      EXPECT_NE(s.dir().read(route.file), route.initial);  // the change itself was made
    }
  }
}

// Here the folder itself is the link, so a backup with a perfectly fresh name would still land in
// the victim. An empty victim folder shows that nothing was created through it.
TEST(IniFileSafety, BackupFolderThatIsALinkIsRefused) {
  for (const auto& route : routes()) {
    SCOPED_TRACE(route.name);
    TestServer s("[]");
    s.dir().write("ini/appserver.ini", route.file == std::string("config.json") ? kIni : route.initial);
    s.dir().write("config.json", config(s.dir().file("ini/appserver.ini")));
    fs::create_directories(s.dir().file("victim"));
    fs::create_directory_symlink(s.dir().file("victim"), s.dir().file("ini/backup_ini"));
    auto r = route.call(s, s.dir().file(route.file));
    EXPECT_EQ(r.status, route.status) << r.body;  // a failed backup does not stop an edit
    EXPECT_TRUE(fs::is_empty(s.dir().file("victim")));
  }
}

// The mode 0600 and the ids 1234 and 5678 are chosen to stand out: a file newly created by root
// would normally belong to 0, so a copy whose owner was not carried over is noticed.
TEST(IniFileSafety, NewFilesAndCopiesKeepModeAndOwner) {
  // This is a hard stop because the chown below would fail for an ordinary user.
  ASSERT_EQ(::geteuid(), 0u) << "giving a file another owner needs root";
  const unsigned uid = 1234, gid = 5678;
  for (const auto& route : routes()) {
    SCOPED_TRACE(route.name);
    TestServer s("[]");
    const std::string path = s.dir().file(route.file);
    const std::string base = fs::path(path).filename().string(), dir = fs::path(path).parent_path().string();
    s.dir().write("ini/appserver.ini", route.file == std::string("config.json") ? kIni : route.initial);
    s.dir().write("config.json", config(s.dir().file("ini/appserver.ini")));
    // Mode and owner are set after all the setup writes, so the request meets the file exactly in
    // this state.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    ASSERT_EQ(::chown(path.c_str(), uid, gid), 0);
    auto r = route.call(s, path);
    ASSERT_EQ(r.status, route.status) << r.body;
    // The file and everything named after it beside it or in backup_ini.
    std::vector<std::string> files{path};
    for (const auto& where : {dir, dir + "/backup_ini"}) {
      // A route may leave no backup_ini at all. With an error code the iterator then compares
      // equal to the end and the loop is skipped, where the other form would throw.
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(where, ec))
        if (e.is_regular_file() && e.path().filename().string().rfind(base, 0) == 0 && e.path() != path)
          files.push_back(e.path().string());
    }
    // The name is wrapped in a string so that the text is compared, not two pointers. No copy is
    // demanded of the two exempt routes, but any they leave is checked below.
    if (route.file != std::string("config.json") && route.name != std::string("put-ini-file")) {
      EXPECT_GT(files.size(), 1u);  // copies were made
    }
    for (const auto& f : files) {
      struct stat st{};
      ASSERT_EQ(::stat(f.c_str(), &st), 0) << f;
      // The mask drops the file type bits and keeps the permission, setuid, setgid and sticky
      // bits. The first entry is the changed file itself, so its replacement is held to the same
      // rule.
      EXPECT_EQ(st.st_mode & 07777, 0600u) << f;
      EXPECT_EQ(st.st_uid, uid) << f;
      EXPECT_EQ(st.st_gid, gid) << f;
    }
  }
}
