// Shared folders over real files: every path stays inside the declared
// folder (by its text and through links), and each of the seven routes does
// what it says, with its error texts.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "identity_support.hpp"
#include "test_support.hpp"

using namespace bvtest;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// GoogleTest builds a new fixture for each test, so a test may delete or rename files without
// touching the next one. The declared folder "share" lies beside "outside", which holds the file
// that no route may reach.
class SharedFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    s.dir().write("share/b/inner.txt", "inner");
    s.dir().write("share/sub/report.txt", "REPORT");
    s.dir().write("share/top.txt", "top");
    s.dir().write("outside/secret.txt", "SECRET");
    // By its text share/escape is inside the folder, but its target is not, so checking the text
    // alone would let it pass.
    fs::create_directory_symlink(s.dir().file("outside"), s.dir().file("share/escape"));
    // A relative link target is resolved from the folder that holds the link, so "sub" leads to
    // share/sub and stays inside.
    fs::create_directory_symlink("sub", s.dir().file("share/alias"));
    // Folder 7 has spaces around its path and a slash at its end, which the routes must strip
    // before use. The folder "nopath" has a string id and no path, and topology 2 has no
    // shared_folders at all, for the lookup errors.
    s.dir().write("config.json",
                  json::array({{{"id", 1},
                                {"name", "T"},
                                {"shared_folders",
                                 {{{"id", 7}, {"name", "Docs"}, {"path", " " + s.dir().file("share") + "/ "}},
                                  {{"id", "nopath"}, {"name", "X"}}}}},
                               {{"id", 2}, {"name", "U"}}})
                      .dump());
  }
  HttpResult call(const std::string& method, const std::string& path, const std::string& body = "") {
    std::vector<std::string> h{"Authorization: Bearer " + s.token()};
    if (!body.empty()) h.push_back("Content-Type: application/json");
    return request(method, s.url(path), body, h);
  }
  // The multipart body is put together by hand so that the filename goes out exactly as given,
  // "../" included. The boundary BVB must match the header, and neither the filename nor the
  // content is escaped.
  HttpResult upload(const std::string& query, const std::string& filename, const std::string& content) {
    std::string body = "--BVB\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + filename +
                       "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--BVB--\r\n";
    return request("POST", s.url("/shared-folder-files/1/7" + query), body,
                   {"Authorization: Bearer " + s.token(), "Content-Type: multipart/form-data; boundary=BVB"});
  }
  // A reply without an "error" field gives an empty string, so a comparison with an expected text
  // fails instead of throwing.
  static std::string error(const HttpResult& r) { return r.json().value("error", std::string()); }

  TestServer s;
};

// name -> content of each entry of a zip.
std::map<std::string, std::string> unzip(const std::string& bytes, int& entries) {
  std::map<std::string, std::string> out;
  // The count is kept apart from the map because two entries with the same name share one key
  // there.
  entries = 0;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  EXPECT_EQ(archive_read_open_memory(a, bytes.data(), bytes.size()), ARCHIVE_OK);
  archive_entry* e = nullptr;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    ++entries;
    // The buffer gets its size from the entry's header. The entry belongs to the archive and is
    // reused by the next header call, so its name and data are copied out within the loop.
    std::string data(std::size_t(archive_entry_size(e)), '\0');
    archive_read_data(a, data.data(), data.size());
    out[archive_entry_pathname(e)] = data;
  }
  archive_read_free(a);
  return out;
}

}  // namespace

TEST_F(SharedFolders, FolderLookupAndConfinementErrors) {
  struct Case {
    std::string method, path, body;
    int status;
    // The rows change nothing on disk, because each one is refused, so they can share one fixture
    // and run in any order.
    std::string error;
  } cases[] = {
      {"GET", "/shared-folder-files/9/7", "", 404, "topology 9 not found"},
      {"GET", "/shared-folder-files/2/7", "", 404, "shared_folders not configured"},
      {"GET", "/shared-folder-files/1/8", "", 404, "folder 8 not found in topology"},
      {"GET", "/shared-folder-files/1/nopath", "", 404, "folder path is empty"},
      {"GET", "/shared-folder-files/1/7?subpath=../x", "", 400, "invalid subpath"},
      {"GET", "/shared-folder-files/1/7?subpath=../../etc", "", 400, "invalid subpath"},
      // Inside by its text, outside through a link.
      {"GET", "/shared-folder-files/1/7?subpath=escape", "", 400, "invalid subpath"},
      {"GET", "/shared-folder-download/1/7?file=escape/secret.txt", "", 400, "invalid file path"},
      {"GET", "/shared-folder-download/1/7?file=../outside/secret.txt", "", 400, "invalid file path"},
      {"GET", "/shared-folder-download/1/7", "", 400, "file query param required"},
      {"GET", "/shared-folder-download/1/7?file=missing.txt", "", 404, "failed to read file: "},
      {"DELETE", "/shared-folder-files/1/7?file=escape/secret.txt", "", 400, "invalid file path"},
      {"DELETE", "/shared-folder-files/1/7", "", 400, "file query param required"},
      {"POST", "/shared-folder-download-zip/1/7", R"({"files": []})", 400, "files array required"},
      {"PATCH", "/shared-folder-files/1/7", "{", 400, "invalid JSON body"},
      {"PATCH", "/shared-folder-files/1/7", R"({"old_name": "top.txt", "new_name": " "})", 400,
       "old_name and new_name are required"},
      {"PATCH", "/shared-folder-files/1/7", R"({"old_name": "top.txt", "new_name": "x/y"})", 400,
       "new_name must be a plain filename with no path separators"},
      {"PATCH", "/shared-folder-files/1/7", R"({"old_name": "../top.txt", "new_name": "y"})", 400,
       "invalid old_name path"},
      {"PATCH", "/shared-folder-files/1/7", R"({"old_name": "escape/secret.txt", "new_name": "y"})", 400,
       "invalid file path"},
      {"PATCH", "/shared-folder-files/1/7", R"({"old_name": "gone.txt", "new_name": "y"})", 404, "not found: gone.txt"},
      {"PATCH", "/shared-folder-files/1/7", R"({"old_name": "top.txt", "new_name": "b"})", 409, "b already exists"},
      {"PUT", "/shared-folder-dir/1/7", R"({"path": "  "})", 400, "field 'path' is required"},
      {"PUT", "/shared-folder-dir/1/7", R"({"path": "../up"})", 400, "invalid path"},
      {"PUT", "/shared-folder-dir/1/7", R"({"path": "escape/new"})", 400, "invalid path"},
      {"PUT", "/shared-folder-dir/1/7", R"({"path": "b"})", 409, "directory already exists"},
  };
  for (const auto& c : cases) {
    auto r = call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body << ": " << r.body;
    // The expected text is compared as a prefix, since "failed to read file: " is followed by a
    // reason from the system.
    EXPECT_EQ(error(r).rfind(c.error, 0), 0u) << c.method << " " << c.path << " " << c.body << ": " << r.body;
  }
  // A status code alone would not show that a refused request did nothing, so the outside folder
  // is checked after the DELETE, PATCH and PUT attempts through the link.
  EXPECT_EQ(s.dir().read("outside/secret.txt"), "SECRET");
  EXPECT_FALSE(fs::exists(s.dir().file("outside/new")));
}

TEST_F(SharedFolders, ListsSortedEntriesAndFollowsLinksThatStayInside) {
  auto r = call("GET", "/shared-folder-files/1/7");
  ASSERT_EQ(r.status, 200) << r.body;
  std::vector<std::string> names;
  for (const auto& e : r.json()) names.push_back(e["name"]);
  // The link "escape" is listed by name although opening it is refused with 400.
  EXPECT_EQ(names, (std::vector<std::string>{"alias", "b", "escape", "sub", "top.txt"}));
  auto top = r.json()[4];
  // The raw body is searched because parsing into a JSON object would lose the order of the
  // fields. The size 3 is the length of "top".
  EXPECT_NE(r.body.find(R"({"name":"top.txt","size":3,"modTime":")"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find(R"(","isDir":false})"), std::string::npos) << r.body;
  EXPECT_EQ(top["isDir"], false);
  EXPECT_EQ(r.json()[1]["isDir"], true);

  // There is no folder share/a, so the file system could not walk a/../b. The path is first
  // reduced by its text to "b", which exists.
  auto sub = call("GET", "/shared-folder-files/1/7?subpath=a/../b");
  ASSERT_EQ(sub.status, 200) << sub.body;
  ASSERT_EQ(sub.json().size(), 1u);
  EXPECT_EQ(sub.json()[0]["name"], "inner.txt");
  EXPECT_EQ(call("GET", "/shared-folder-files/1/7?subpath=alias").json()[0]["name"], "report.txt");
  // Writing a file and removing it again leaves its parent behind as an empty folder. The listing
  // must then be an empty array and not null.
  s.dir().write("share/empty/.keep", "");
  fs::remove(s.dir().file("share/empty/.keep"));
  EXPECT_EQ(call("GET", "/shared-folder-files/1/7?subpath=empty").body, "[]\n");
}

TEST_F(SharedFolders, UploadKeepsOnlyTheNameAndReplacesInPlace) {
  // Folders in the client's filename are dropped and the file lands in the subpath, so
  // "../../evil.txt" becomes share/sub/evil.txt.
  auto r = upload("?subpath=sub", "../../evil.txt", "new");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), (json{{"message", "File uploaded successfully"}, {"filename", "evil.txt"}}));
  EXPECT_EQ(s.dir().read("share/sub/evil.txt"), "new");

  // A replaced file must keep its permissions. The mode 0640 is set beforehand so that a file
  // created with default permissions would stand out.
  fs::permissions(s.dir().file("share/sub/report.txt"), fs::perms(0640));
  ASSERT_EQ(upload("?subpath=sub", "report.txt", "v2").status, 200);
  EXPECT_EQ(s.dir().read("share/sub/report.txt"), "v2");
  EXPECT_EQ(fs::status(s.dir().file("share/sub/report.txt")).permissions() & fs::perms::all, fs::perms(0640));
  // No temporary file is left behind.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(s.dir().file("share/sub"))) names.push_back(e.path().filename());
  // A directory iterator gives its entries in no fixed order, so they are sorted before the
  // comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"evil.txt", "report.txt"}));

  EXPECT_EQ(upload("?subpath=escape", "x.txt", "x").status, 400);
  EXPECT_FALSE(fs::exists(s.dir().file("outside/x.txt")));
  EXPECT_EQ(error(upload("?subpath=../x", "x.txt", "x")), "invalid subpath");
  // The name ".." has no plain filename left to keep, so the upload is refused instead of being
  // stored under another name.
  EXPECT_EQ(error(upload("", "..", "x")), "invalid filename");
}

TEST_F(SharedFolders, DownloadsOneFileOrAZipOfTheFilesThatExist) {
  auto one = call("GET", "/shared-folder-download/1/7?file=sub/report.txt");
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(one.body, "REPORT");
  EXPECT_EQ(one.header("Content-Disposition"), "attachment; filename=\"report.txt\"");
  EXPECT_EQ(one.header("Cache-Control"), "no-store");

  // Names that can't be packed are skipped and the status stays 200. Of the seven, the folder b,
  // the missing file, the one behind "escape" and ../top.txt fall away, which leaves
  // sub/report.txt, top.txt and alias/report.txt.
  auto zip = call("POST", "/shared-folder-download-zip/1/7",
                  R"({"files": ["b", "missing.txt", "sub/report.txt", "escape/secret.txt", "../top.txt", "top.txt", "alias/report.txt"]})");
  ASSERT_EQ(zip.status, 200);
  EXPECT_EQ(zip.header("Content-Type"), "application/zip");
  int entries = 0;
  auto files = unzip(zip.body, entries);
  EXPECT_EQ(entries, 3);  // report.txt twice: two entries of the same name
  // The entries carry bare filenames, so the second report.txt overwrites the first in the map.
  // Both hold the same bytes, since alias leads to sub.
  EXPECT_EQ(files["report.txt"], "REPORT");
  EXPECT_EQ(files["top.txt"], "top");
  EXPECT_EQ(files.count("secret.txt"), 0u);
}

// The steps build on one another in a single tree: b must still hold inner.txt when its deletion
// is tried, and it must survive that to take the new folder later.
TEST_F(SharedFolders, DeleteRenameAndNewFolder) {
  auto del = call("DELETE", "/shared-folder-files/1/7?file=top.txt");
  ASSERT_EQ(del.status, 200) << del.body;
  EXPECT_EQ(del.json()["message"], "Deleted successfully");
  EXPECT_FALSE(fs::exists(s.dir().file("share/top.txt")));
  // Deletion isn't recursive, so the folder b with a file in it gives a 500 and stays.
  auto full = call("DELETE", "/shared-folder-files/1/7?file=b");
  EXPECT_EQ(full.status, 500);
  EXPECT_EQ(error(full).rfind("failed to delete: ", 0), 0u) << full.body;
  // A link is removed, never what it points at.
  ASSERT_EQ(call("DELETE", "/shared-folder-files/1/7?file=escape").status, 200);
  // Deleting escape/secret.txt is refused because that path passes through the link. Here the link
  // is itself the last part of the path, so it can be removed.
  EXPECT_TRUE(fs::exists(s.dir().file("outside/secret.txt")));

  // The new name is trimmed and applies within the file's own folder, so sub/report.txt becomes
  // sub/final.txt and not a file at the top.
  auto ren = call("PATCH", "/shared-folder-files/1/7", R"({"old_name": "sub/report.txt", "new_name": " final.txt "})");
  ASSERT_EQ(ren.status, 200) << ren.body;
  EXPECT_EQ(ren.json(), (json{{"message", "Renamed successfully"}, {"filename", "final.txt"}}));
  EXPECT_EQ(s.dir().read("share/sub/final.txt"), "REPORT");

  auto mk = call("PUT", "/shared-folder-dir/1/7", R"({"path": " b/new "})");
  ASSERT_EQ(mk.status, 200) << mk.body;
  EXPECT_EQ(mk.json(), (json{{"message", "Directory created successfully"}, {"path", "b/new"}}));
  EXPECT_TRUE(fs::is_directory(s.dir().file("share/b/new")));
  // Missing parents are not created: share/a doesn't exist, so making a/b fails. The path in the
  // message also shows that the spaces and the final slash from the configuration are gone.
  auto deep = call("PUT", "/shared-folder-dir/1/7", R"({"path": "a/b"})");
  EXPECT_EQ(deep.status, 500);
  EXPECT_EQ(error(deep), "failed to create directory: mkdir " + s.dir().file("share/a/b") + ": No such file or directory");
}

TEST_F(SharedFolders, OnlyUsersWhoSeeTheTopology) {
  // The account is made here without any grant for topology 1, so a folder that opens for the
  // fixture's own token answers 403.
  addUser(s, "bia", "user");
  auto r = callAs(s, "bia", "GET", "/shared-folder-files/1/7");
  EXPECT_EQ(r.status, 403) << r.body;
}
