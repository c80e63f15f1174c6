/*
 * Exercises the INI file operations on real files in temporary folders, checking the returned
 * status as well as what is left on disk. A typical test writes a file, calls one operation, then
 * reads back the file and looks for the copies beside it, because whether a ".clean_bkp", ".bkp"
 * or backup_ini copy stays or goes is part of the expected result. Error texts are compared whole
 * where the test can predict them and by prefix where the tail comes from the system. The retrying
 * writes get a zero delay, so failures do not slow the run.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "ini/iniops.hpp"
#include "ini_testutil.hpp"

using namespace bv::ini;
using initest::exists;
using initest::readFile;
using initest::TempDir;
using initest::writeFile;

namespace {
constexpr std::chrono::milliseconds kNoDelay{0};
}

TEST(IniOpsParseIniFile, MapsEnvironmentsWithBothKeys) {
  TempDir d;
  std::string p = d / "appserver.ini";
  writeFile(p,
            "[General]\nmaxstringsize=10\n"
            "[Producao]\nSourcePath=/rpo/prod\nRPOCustom=/rpo/prod/custom.rpo\n"
            "[OnlySource]\nsourcepath=/rpo/x\n"
            "[Empty]\nsourcepath=\nrpocustom=\n"
            "[producao]\nsourcepath=/other\nrpocustom=/other/c.rpo\n");
  auto r = ParseIniFile(p, false);
  ASSERT_TRUE(r.ok()) << r.message();
  // Producao, Empty and producao count: section names differ by case, and an empty value still
  // counts as a present key. General and OnlySource lack at least one of the two keys. This check
  // has to precede the indexed reads, since indexing a standard map adds absent names.
  ASSERT_EQ(r->envs.size(), 3u);
  EXPECT_EQ(r->envs["Producao"].SourcePath, "/rpo/prod");
  EXPECT_EQ(r->envs["Producao"].RPOCustom, "/rpo/prod/custom.rpo");
  EXPECT_EQ(r->envs["producao"].SourcePath, "/other");
  EXPECT_EQ(r->envs.count("OnlySource"), 0u);
  EXPECT_EQ(r->envs["Empty"].SourcePath, "");
  // Lookups in the parsed document ignore case for both section and key, unlike the environment
  // names above.
  EXPECT_EQ(r->doc.Get("general", "MAXSTRINGSIZE"), "10");
}

TEST(IniOpsParseIniFile, CleansFirstWhenAsked) {
  TempDir d;
  std::string p = d / "appserver.ini";
  writeFile(p, "[env]\r\n    sourcepath=/rpo  \r\n\trpocustom=/rpo/c.rpo\r\n");
  auto r = ParseIniFile(p, true);
  ASSERT_TRUE(r.ok()) << r.message();
  // Leading blanks and tabs go, while trailing blanks and CR LF endings stay. The parsed value
  // therefore ends in two spaces, without the carriage return.
  EXPECT_EQ(readFile(p), "[env]\r\nsourcepath=/rpo  \r\nrpocustom=/rpo/c.rpo\r\n");
  EXPECT_FALSE(exists(p + ".clean_bkp"));
  EXPECT_EQ(r->envs["env"].SourcePath, "/rpo  ");

  auto missing = ParseIniFile(d / "none.ini", false);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(), "parse \"" + (d / "none.ini") + "\": open " + (d / "none.ini") +
                                   ": No such file or directory");
  // With cleaning requested, the cleaning step meets the missing file first, so the error starts
  // with its text instead of the parser's.
  auto missingClean = ParseIniFile(d / "none.ini", true);
  ASSERT_FALSE(missingClean.ok());
  EXPECT_EQ(missingClean.message().rfind("clean leading whitespace \"" + (d / "none.ini") +
                                             "\": read: open ",
                                         0),
            0u)
      << missingClean.message();
}

TEST(IniOpsClean, RewritesLinesWithoutIndentation) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  const Case cases[] = {
      {"CR LF and trailing blanks stay", "  [a]\r\n\t k=v \r\n", "[a]\r\nk=v \r\n"},
      {"no final line feed", "[a]\n  k=v", "[a]\nk=v"},
      {"nothing indented", "[a]\nk=v\n", "[a]\nk=v\n"},
      {"empty file", "", ""},
  };
  for (const auto& c : cases) {
    TempDir d;
    std::string p = d / "x.ini";
    writeFile(p, c.in);
    auto st = CleanIniFileLeadingWhitespace(p, 3, kNoDelay);
    ASSERT_TRUE(st.ok()) << c.name << ": " << st.message();
    EXPECT_EQ(readFile(p), c.out) << c.name;
    EXPECT_FALSE(exists(p + ".clean_bkp")) << c.name;
  }
}

TEST(IniOpsClean, RefusesToHalveTheFile) {
  TempDir d;
  std::string p = d / "x.ini";
  // The header takes 4 bytes and each of the ten blank lines shrinks to its line feed, which
  // leaves 4 + 10 = 14 bytes, well under half of the original.
  std::string in = "[a]\n";
  for (int i = 0; i < 10; ++i) in += "                    \n";
  writeFile(p, in);
  auto st = CleanIniFileLeadingWhitespace(p, 3, kNoDelay);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message(), "cleaned size 14 < 50% of original " + std::to_string(in.size()) +
                              " \u2014 aborting");
  EXPECT_EQ(readFile(p), in);
  // A refused or failed cleaning leaves its backup behind; a successful one deletes it.
  EXPECT_EQ(readFile(p + ".clean_bkp"), in);
}

TEST(IniOpsClean, GivesUpAfterTheAttempts) {
  TempDir d;
  std::string p = d / "x.ini";
  writeFile(p, "  k=v\n");
  // Declared after the temporary folder, so it is destroyed first and the file is writable again
  // when the folder is removed.
  bvtest::AppendOnly held(p);
  int waits = 0;
  auto st = CleanIniFileLeadingWhitespace(p, 3, kNoDelay, [&](auto) { ++waits; });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message().rfind("durable write failed after 3 retries: rename ", 0), 0u)
      << st.message();
  // The wait callback runs three times for a count of 3; its argument is ignored.
  EXPECT_EQ(waits, 3);
  EXPECT_EQ(readFile(p), "  k=v\n");
  EXPECT_EQ(readFile(p + ".clean_bkp"), "  k=v\n");
}

TEST(IniOpsIncrementDestPath, NextFreeNumberedPath) {
  struct Case {
    const char* name;
    std::vector<std::string> existing;  // relative to the temp folder
    std::string in, want;
  };
  // Three or more trailing digits form a counter that is raised until a free path is found; with
  // fewer digits the result is a numbered child starting at 0001. So apo999 gives apo1000, but
  // apo12 gives apo12/0001. The twenty-digit case exceeds a 64-bit integer, so the counter cannot
  // be held in one.
  const Case cases[] = {
      {"next sibling", {"apo007"}, "apo007", "apo008"},
      {"skips taken numbers", {"apo007", "apo008", "apo009"}, "apo007", "apo010"},
      {"given path need not exist", {}, "rpo/apo0009", "rpo/apo0010"},
      {"grows past the width", {}, "apo999", "apo1000"},
      {"keeps leading zeros", {}, "0099", "0100"},
      {"long digit runs", {}, "v99999999999999999999", "v100000000000000000000"},
      {"two digits make a child", {}, "apo12", "apo12/0001"},
      {"plain name makes a child", {"rpo"}, "rpo", "rpo/0001"},
      {"child taken", {"rpo/0001", "rpo/0002"}, "rpo", "rpo/0003"},
      {"trailing separator", {}, "rpo/", "rpo/0001"},
  };
  for (const auto& c : cases) {
    TempDir d;
    for (const auto& e : c.existing) std::filesystem::create_directories(d / e);
    EXPECT_EQ(IncrementDestPath(d / c.in), d / c.want) << c.name;
  }
  EXPECT_EQ(IncrementDestPath("/nonexistent-bv/apo001"), "/nonexistent-bv/apo002");
}

TEST(IniOpsBackups, CopiesExistingFilesIntoBackupIni) {
  TempDir d;
  std::filesystem::create_directories(d / "srv");
  writeFile(d / "srv/appserver.ini", "[env]\nk=1\n");
  // The fields are local time with months counted from 0, so 4 is May. A tm_isdst of -1 lets
  // mktime work out daylight saving, which keeps the expected stamp the same in any time zone.
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 4;
  tm.tm_mday = 31;
  tm.tm_hour = 14;
  tm.tm_min = 3;
  tm.tm_sec = 9;
  tm.tm_isdst = -1;
  auto when = std::chrono::system_clock::from_time_t(std::mktime(&tm));

  auto b = BkpIniFiles({d / "missing.ini", d / "srv/appserver.ini"}, when);
  ASSERT_TRUE(b.status.ok()) << b.status.message();
  // The missing file is passed over without an error, so positions in paths need not match
  // positions in the input.
  ASSERT_EQ(b.paths.size(), 1u);
  EXPECT_EQ(b.paths[0], d / "srv/backup_ini/appserver.ini_20240531_140309");
  EXPECT_EQ(readFile(b.paths[0]), "[env]\nk=1\n");

  // Same second: the earlier copy is replaced.
  writeFile(d / "srv/appserver.ini", "[env]\nk=2\n");
  auto again = BkpIniFiles({d / "srv/appserver.ini"}, when);
  ASSERT_TRUE(again.status.ok());
  EXPECT_EQ(readFile(again.paths[0]), "[env]\nk=2\n");
}

TEST(IniOpsBackups, StopsAtTheFirstFailureWithTheCopiesMade) {
  TempDir d;
  std::filesystem::create_directories(d / "ok");
  std::filesystem::create_directories(d / "bad");
  writeFile(d / "ok/a.ini", "a");
  writeFile(d / "bad/b.ini", "b");
  writeFile(d / "bad/backup_ini", "a file where the folder should be");
  writeFile(d / "ok/c.ini", "c");
  // The plain file named backup_ini blocks the folder for b.ini. The run ends there: the copy of
  // a.ini is reported and c.ini is not copied.
  auto b = BkpIniFiles({d / "ok/a.ini", d / "bad/b.ini", d / "ok/c.ini"});
  ASSERT_FALSE(b.status.ok());
  EXPECT_EQ(b.status.message().rfind("mkdir backup_ini: ", 0), 0u) << b.status.message();
  EXPECT_EQ(b.paths.size(), 1u);

  // A copy that cannot be written names both paths.
  TempDir e;
  writeFile(e / "x.ini", "x");
  auto when = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &tm);
  std::string dst = e / ("backup_ini/x.ini_" + std::string(stamp));
  // A non-empty folder at the exact destination makes the copy fail. Its name is predictable
  // because the stamp is built from the same time point that is passed in.
  std::filesystem::create_directories(dst + "/blocker");
  auto c = BkpIniFiles({e / "x.ini"}, when);
  ASSERT_FALSE(c.status.ok());
  EXPECT_EQ(c.status.message().rfind("backup \"" + (e / "x.ini") + "\" \u2192 \"" + dst + "\": ", 0),
            0u)
      << c.status.message();
  EXPECT_TRUE(c.paths.empty());
}

TEST(IniOpsUpdateReferencedPaths, RewritesMatchingEnvironments) {
  TempDir d;
  std::string a = d / "a.ini", b = d / "b.ini", broken = d / "broken.ini";
  writeFile(a,
            "; main server\n[Prod]\n  SourcePath = /rpo/old  \nRpoCustom=/rpo/old/custom.rpo\n\n"
            "[Homolog]\nsourcepath=/rpo/homolog\nrpocustom=/rpo/old/custom.rpo\n"
            "[Other]\nsourcepath=/rpo/other\nrpocustom=/rpo/other/c.rpo\n"
            "[Case]\nsourcepath=/RPO/OLD\nrpocustom=/x\n");
  writeFile(b, "[Unrelated]\nsourcepath=/u\nrpocustom=/u/c.rpo\n");
  std::filesystem::create_directories(broken);  // exists but does not parse

  auto failed = UpdateReferencedPaths({d / "missing.ini", a, broken, b}, "/rpo/old",
                                      "/rpo/old/custom.rpo", "/rpo/new", "/rpo/new/custom.rpo",
                                      2, kNoDelay);
  // A missing file is no failure, but one that exists and cannot be parsed is reported.
  EXPECT_EQ(failed, std::vector<std::string>{broken});
  // One matching key is enough to rewrite both: Homolog had only the old rpocustom, yet its
  // sourcepath changes too. Values are compared with case, so /RPO/OLD stays.
  EXPECT_EQ(readFile(a),
            "; main server\n[Prod]\nSourcePath=/rpo/new\nRpoCustom=/rpo/new/custom.rpo\n\n"
            "[Homolog]\nsourcepath=/rpo/new\nrpocustom=/rpo/new/custom.rpo\n"
            "[Other]\nsourcepath=/rpo/other\nrpocustom=/rpo/other/c.rpo\n"
            "[Case]\nsourcepath=/RPO/OLD\nrpocustom=/x\n");
  EXPECT_TRUE(exists(a + ".bkp"));
  EXPECT_FALSE(exists(b + ".bkp"));  // nothing matched: not rewritten
}

TEST(IniOpsIsBlockedFile, OpensForReading) {
  TempDir d;
  writeFile(d / "x.ini", "k=v\n");
  EXPECT_FALSE(IsBlockedFile(d / "x.ini"));
  // A file that cannot be opened counts as blocked, even when the reason is that it does not
  // exist.
  EXPECT_TRUE(IsBlockedFile(d / "missing.ini"));
}

TEST(IniOpsCleanPath, Lexical) {
  struct Case {
    std::string in, want;
  };
  // A ".." at the root is dropped, while one with nothing left to cancel in a relative path is
  // kept: in a/b/../../.. two of them remove b and a, and the third remains.
  const Case cases[] = {
      {"", "."},         {"a//b/./c/", "a/b/c"}, {"/a/../../b", "/b"},
      {"../a/..", ".."}, {"/", "/"},             {"a/b/../../..", ".."},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}
