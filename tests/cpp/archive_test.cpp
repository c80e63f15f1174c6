// Unpacking uploaded zip and tar.gz archives made here with libarchive: the
// zip-slip guard, links in the archive and in the destination, modes, limits,
// and the removal of one wrapping folder.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "release/archive.hpp"
#include "test_support.hpp"

using namespace bvtest;
namespace fs = std::filesystem;
using bv::release::Extract;

namespace {

// Builds small archives in a temporary folder, unpacks them with Extract and checks the files,
// modes and messages that come out. makeArchive turns a list of Entry values into a zip or a
// gzipped tar with libarchive, choosing the format by file name. The paths that Extract returns
// are also handed to Flatten, which drops a single wrapping folder. Each test works in its own
// TempDir, so no files pass from one to another.
struct Entry {
  std::string name, content;
  unsigned type = AE_IFREG;
  unsigned mode = 0644;
  std::string link;  // symlink target
};

// A path that contains .zip or .ZIP anywhere gives a zip, and every other path a gzipped tar, so
// pkg.ZIP and pkg.tgz take different branches. A failed ASSERT_EQ returns from this helper only;
// the calling test goes on.
void makeArchive(const std::string& path, const std::vector<Entry>& entries) {
  archive* a = archive_write_new();
  if (path.find(".zip") != std::string::npos || path.find(".ZIP") != std::string::npos) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
  }
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const auto& e : entries) {
    archive_entry* ae = archive_entry_new();
    archive_entry_set_pathname(ae, e.name.c_str());
    archive_entry_set_filetype(ae, e.type);
    archive_entry_set_perm(ae, e.mode);
    if (!e.link.empty()) archive_entry_set_symlink(ae, e.link.c_str());
    // Only regular files carry data here. A folder or link declares size 0, because the header
    // tells the reader how many bytes follow it.
    archive_entry_set_size(ae, e.type == AE_IFREG ? la_int64_t(e.content.size()) : 0);
    archive_write_header(a, ae);
    if (e.type == AE_IFREG) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(ae);
  }
  archive_write_close(a);
  archive_write_free(a);
}

}  // namespace

TEST(Archive, KindsAndTheZipSlipGuard) {
  for (auto [name, yes] : std::vector<std::pair<std::string, bool>>{
           {"a.zip", true}, {"Package.ZIP", true}, {"b.tar.gz", true}, {"c.TGZ", true}, {"d.tar.bz2", false}, {"e.gz", false}})
    EXPECT_EQ(bv::release::IsArchive(name), yes) << name;

  // The accepted name a..b shows that two dots matter only as a whole path segment. Backslashes
  // count as separators too, so a\..\..\x is refused on Linux as well.
  struct Case {
    std::string name, error;  // empty error: accepted
  } cases[] = {
      {"../../etc/passwd", "illegal path in archive (zip-slip): ../../etc/passwd"},
      {"..\\evil.dll", "illegal path in archive (zip-slip): ..\\evil.dll"},
      {"a\\..\\..\\x", "illegal path in archive (zip-slip): a\\..\\..\\x"},
      {"/etc/passwd", "illegal absolute path in archive: /etc/passwd"},
      {"a..b/c.txt", ""},
      {"./ok/x", ""},
  };
  for (const auto& c : cases) {
    auto r = bv::release::safeJoin("/dest", c.name);
    if (c.error.empty())
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.message();
    else
      EXPECT_EQ(r.ok() ? "" : r.message(), c.error) << c.name;
  }
  EXPECT_EQ(*bv::release::safeJoin("/dest", "a..b/c.txt"), "/dest/a..b/c.txt");

  TempDir d;
  // The bad entry stands second, so fine.txt is already on disk when extraction stops. From out,
  // ../escape.txt would land beside that folder, which is the place checked below.
  makeArchive(d.file("evil.zip"), {{"fine.txt", "ok"}, {"../escape.txt", "bad"}, {"later.txt", "x"}});
  auto r = Extract(d.file("evil.zip"), d.file("out"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "illegal path in archive (zip-slip): ../escape.txt");
  EXPECT_TRUE(fs::exists(d.file("out/fine.txt")));  // what came before stays
  EXPECT_FALSE(fs::exists(d.file("escape.txt")));
  EXPECT_EQ(Extract(d.file("x.tar.bz2"), d.file("out")).message(), "unsupported archive type: x.tar.bz2");
}

TEST(Archive, ExtractsZipAndTarWithModesAndFlattens) {
  TempDir d;
  for (std::string name : {"pkg.ZIP", "pkg.tgz"}) {
    SCOPED_TRACE(name);
    // x.so carries mode 0 and must come out as 0644, or its owner could not read it.
    makeArchive(d.file(name), {{"pkg/", "", AE_IFDIR, 0755},
                               {"pkg/bin/appsrvlinux", "ELF", AE_IFREG, 0755},
                               {"pkg/lib/x.so", "SO", AE_IFREG, 0},
                               {"pkg/lib/link.so", "", AE_IFLNK, 0777, "/etc/passwd"}});
    std::string out = d.file("out-" + name);
    auto r = Extract(d.file(name), out);
    ASSERT_TRUE(r.ok()) << r.message();
    // Only regular files are returned, in archive order; the pkg/ folder and the symlink are left
    // out.
    EXPECT_EQ(*r, (std::vector<std::string>{"pkg/bin/appsrvlinux", "pkg/lib/x.so"}));
    EXPECT_EQ(d.read("out-" + name + "/pkg/bin/appsrvlinux"), "ELF");
    EXPECT_EQ(fs::status(out + "/pkg/bin/appsrvlinux").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_EQ(fs::status(out + "/pkg/lib/x.so").permissions() & fs::perms::all, fs::perms(0644));
    // symlink_status looks at the link itself. A plain exists would follow it and answer for
    // /etc/passwd.
    EXPECT_FALSE(fs::exists(fs::symlink_status(out + "/pkg/lib/link.so")));
    auto flat = bv::release::Flatten(out, *r);
    EXPECT_EQ(flat.dir, out + "/pkg");
    EXPECT_EQ(flat.paths, (std::vector<std::string>{"bin/appsrvlinux", "lib/x.so"}));
  }
  // With a file at the top, two top folders or no paths at all there is no single wrapping folder,
  // so folder and paths come back unchanged.
  for (const auto& paths : std::vector<std::vector<std::string>>{{"readme.txt", "pkg/x"}, {"a/x", "b/y"}, {}}) {
    auto same = bv::release::Flatten("/d", paths);
    EXPECT_EQ(same.dir, "/d");
    EXPECT_EQ(same.paths, paths);
  }
}

TEST(Archive, NeverWritesThroughLinksAndKeepsReplacedModes) {
  TempDir d;
  d.write("outside/target.txt", "SAFE");
  d.write("dest/existing.sh", "old");
  // 0750 differs from the archive's 0600 and from the 0644 given to entries without a mode, so the
  // check below proves that the old file's mode was kept.
  fs::permissions(d.file("dest/existing.sh"), fs::perms(0750));
  fs::create_directory_symlink(d.file("outside"), d.file("dest/via"));
  fs::create_symlink(d.file("outside/target.txt"), d.file("dest/file-link"));

  makeArchive(d.file("a.tar.gz"), {{"existing.sh", "new", AE_IFREG, 0600}, {"file-link", "over the link"}});
  auto r = Extract(d.file("a.tar.gz"), d.file("dest"));
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(d.read("dest/existing.sh"), "new");
  EXPECT_EQ(fs::status(d.file("dest/existing.sh")).permissions() & fs::perms::all, fs::perms(0750));
  EXPECT_EQ(d.read("outside/target.txt"), "SAFE");  // the link itself was replaced, not its target
  EXPECT_FALSE(fs::is_symlink(d.file("dest/file-link")));

  // This time the link is a parent folder of the entry, so the extraction has to fail instead of
  // following dest/via.
  makeArchive(d.file("b.tar.gz"), {{"via/target.txt", "through a folder link"}});
  auto through = Extract(d.file("b.tar.gz"), d.file("dest"));
  EXPECT_FALSE(through.ok());
  EXPECT_EQ(d.read("outside/target.txt"), "SAFE");
}

TEST(Archive, LimitsStopABomb) {
  TempDir d;
  makeArchive(d.file("big.zip"), {{"a", std::string(4096, 'a')}, {"b", std::string(4096, 'b')}, {"c", "c"}});
  // Entry a brings the total to 4096 bytes and b would bring it to 8192, past 6000.
  auto bytes = Extract(d.file("big.zip"), d.file("o1"), {.maxEntries = 100, .maxBytes = 6000});
  EXPECT_EQ(bytes.message(), "archive expands beyond 6000 bytes");
  // Three entries exceed the limit of two, while their 8193 bytes stay far below 1 MiB, so only
  // the entry limit can stop this run.
  auto entries = Extract(d.file("big.zip"), d.file("o2"), {.maxEntries = 2, .maxBytes = 1 << 20});
  EXPECT_EQ(entries.message(), "archive has more than 2 entries");
}
