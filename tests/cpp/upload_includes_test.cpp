// The compiler's include files from an uploaded archive, and the git check.
#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "identity_support.hpp"
#include "test_support.hpp"

using namespace bvtest;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Uploads include archives to a running TestServer and checks both the response and the files left
// on disk; a second, small test asks for the installed git. archiveBytes builds a zip or a
// gzip-compressed tar in memory, and upload wraps those bytes in a hand-written multipart request.
// The archive buffer holds 1 MiB, so the contents passed in must stay small.
std::string archiveBytes(bool zip, const std::vector<std::pair<std::string, std::string>>& files) {
  archive* a = archive_write_new();
  if (zip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
  }
  std::vector<char> buf(1 << 20);
  // libarchive raises this count as it writes, so it is final only after the close below.
  size_t used = 0;
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  for (const auto& [name, content] : files) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    // The size goes into the entry's header, so it has to be set before the header is written.
    archive_entry_set_size(e, la_int64_t(content.size()));
    archive_write_header(a, e);
    archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
  }
  // Closing writes the end of the archive, such as the zip directory, so it must come before the
  // buffer is copied.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buf.data(), used);
}

// An empty filename leaves the file part out altogether, which is how the "no file uploaded" case
// is made. The bytes must not contain the boundary line --BVB.
HttpResult upload(TestServer& s, const std::string& tenant, const std::string& filename, const std::string& bytes,
                  const std::string& user = "admin") {
  std::string body = "--BVB\r\nContent-Disposition: form-data; name=\"tenant\"\r\n\r\n" + tenant + "\r\n";
  if (!filename.empty())
    body += "--BVB\r\nContent-Disposition: form-data; name=\"includesZip\"; filename=\"" + filename +
            "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n";
  body += "--BVB--\r\n";
  return request("POST", s.url("/upload-includes"), body,
                 {"Authorization: Bearer " + s.token(user), "Content-Type: multipart/form-data; boundary=BVB"});
}

}  // namespace

TEST(UploadIncludes, ReplacesTheIncludeFolderButItsLogs) {
  TestServer s;
  // Written once the server exists, because the compiler path lies in the server's own folder.
  // Topology 2 has no path_to_compiler, for the error case below.
  s.dir().write("config.json", json::array({{{"id", 1}, {"name", "Prod"}, {"path_to_compiler", s.dir().file("compiler/appserver.ini")}},
                                            {{"id", 2}, {"name", "Sem compilador"}}})
                                   .dump());
  s.dir().write("compiler/includes/old.ch", "old");
  s.dir().write("compiler/includes/compile.log", "kept");

  auto r = upload(s, "1", "inc.zip", archiveBytes(true, {{"protheus.ch", "#define X"}, {"sub/totvs.ch", "T"}}));
  ASSERT_EQ(r.status, 200) << r.body;
  // Comparing the raw text from position 0 also fixes the order of the keys, which parsed JSON
  // would hide.
  EXPECT_EQ(r.body.find(R"({"message":"2 arquivo(s) extraído(s) com sucesso.","destination":")"), 0u) << r.body;
  EXPECT_EQ(r.json()["destination"], s.dir().file("compiler/includes"));
  EXPECT_EQ(r.json()["files"], (json{"protheus.ch", "sub/totvs.ch"}));
  EXPECT_EQ(s.dir().read("compiler/includes/sub/totvs.ch"), "T");
  EXPECT_FALSE(fs::exists(s.dir().file("compiler/includes/old.ch")));
  EXPECT_EQ(s.dir().read("compiler/includes/compile.log"), "kept");

  // The mixed-case name checks that the archive type is recognised whatever the case of its
  // suffix.
  auto tgz = upload(s, "1", "Inc.TAR.GZ", archiveBytes(false, {{"a.ch", "A"}}));
  ASSERT_EQ(tgz.status, 200) << tgz.body;
  EXPECT_EQ(s.dir().read("compiler/includes/a.ch"), "A");

  struct Case {
    std::string tenant, filename, bytes;
    int status;
    std::string error;
  } cases[] = {
      {" ", "inc.zip", "x", 400, "tenant is required"},
      {"1", "", "", 400, "no file uploaded"},
      {"1", "inc.rar", "x", 400, "invalid file type: inc.rar; send a .zip archive"},
      {"9", "inc.zip", "x", 400, "tenant 9 not found"},
      {"2", "inc.zip", "x", 400, "Defina o caminho do appserver.ini do compilador antes de enviar os includes."},
      {"1", "bad.zip", archiveBytes(true, {{"../evil.ch", "x"}}), 500,
       "Falha ao extrair o arquivo: illegal path in archive (zip-slip): ../evil.ch"},
  };
  // In the 400 cases the bytes are at most "x", which is no archive, so the expected messages come
  // from checks made ahead of extraction.
  for (const auto& c : cases) {
    auto res = upload(s, c.tenant, c.filename, c.bytes);
    EXPECT_EQ(res.status, c.status) << c.filename << ": " << res.body;
    EXPECT_EQ(res.json()["error"], c.error) << c.filename;
  }
  // From compiler/includes, the entry ../evil.ch would land exactly here.
  EXPECT_FALSE(fs::exists(s.dir().file("compiler/evil.ch")));

  addUser(s, "bia", "user");
  // Tenant and file name are valid, so the 403 comes from the user alone.
  EXPECT_EQ(upload(s, "1", "inc.zip", "x", "bia").status, 403);
}

TEST(GitCheck, ReportsTheInstalledGit) {
  TestServer s;
  auto r = s.get("/git-check");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json()["installed"], true);
  // rfind from position 0 tests for a prefix. The test needs git on the machine that runs it.
  EXPECT_EQ(r.json()["version"].get<std::string>().rfind("git version ", 0), 0u) << r.body;
}
