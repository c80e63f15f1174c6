/*
 * Exercises the replacing of ini files on a real file system: plain writes, writes with a backup
 * and retries, and the two-step stage and commit over several files. Failures come from real
 * obstacles, such as a held target, a non-empty folder in the way or a folder that cannot be
 * written to. A wait callback counts the retries, and the files are then read back to see which
 * ones changed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "append_only.hpp"
#include "ini/inifile.hpp"
#include "ini_testutil.hpp"

using namespace bv::ini;
using initest::exists;
using initest::readFile;
using initest::TempDir;
using initest::writeFile;

namespace {

// Lets the retry paths run without slowing the tests down.
constexpr std::chrono::milliseconds kNoDelay{0};

File parse(std::string_view text) {
  auto f = ParseBytes(text);
  EXPECT_TRUE(f.ok());
  return std::move(*f);
}

// A non-empty folder at path: nothing can be written, renamed or unlinked there.
void blockWith(const std::string& path) {
  std::filesystem::create_directories(path);
  writeFile(path + "/keep", "x");
}

}  // namespace

TEST(IniSyncWrite, ReplacesTheWholeFile) {
  TempDir d;
  std::string p = d / "appserver.ini";
  writeFile(p, "old content that is longer");
  ASSERT_TRUE(SyncWriteFile(p, "new").ok());
  EXPECT_EQ(readFile(p), "new");
  EXPECT_FALSE(exists(p + ".tmp"));

  // Something planted at the old fixed temporary name no longer stands in the way.
  blockWith(p + ".tmp");
  ASSERT_TRUE(SyncWriteFile(p, "again").ok());
  EXPECT_EQ(readFile(p), "again");

  {
    // While the hold is in place the write has to fail, and the old content must survive it.
    bvtest::AppendOnly held(p);
    auto st = SyncWriteFile(p, "later");
    ASSERT_FALSE(st.ok());
  }
  EXPECT_EQ(readFile(p), "again");
  // The trailing dot in the searched name matters: the planted folder "appserver.ini.tmp" is still
  // here and must not count as a leftover, while "appserver.ini.tmp." plus a suffix would.
  for (const auto& e : std::filesystem::directory_iterator(d.str()))
    EXPECT_EQ(e.path().filename().string().find("appserver.ini.tmp."), std::string::npos) << e.path();

  auto missingDir = SyncWriteFile(d / "nope/appserver.ini", "x");
  EXPECT_FALSE(missingDir.ok());
}

TEST(IniWriteFile, BackupRules) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nullopt: no file
    bool wantBkp;
  };
  // An existing but empty file counts like a missing one: there is nothing worth keeping, so no
  // .bkp appears.
  const Case cases[] = {
      {"missing file", std::nullopt, false},
      {"empty file", "", false},
      {"file with content", "[old]\nk=1\n", true},
  };
  for (const auto& c : cases) {
    TempDir d;
    std::string p = d / "appserver.ini";
    // An optional holding "" is still true, so the empty file case does create a file; only
    // nullopt skips this.
    if (c.before) writeFile(p, *c.before);
    File f = parse("[env]\nk=2\n");
    auto st = f.WriteFile(p, 3, kNoDelay);
    ASSERT_TRUE(st.ok()) << c.name << ": " << st.message();
    EXPECT_EQ(readFile(p), "[env]\nk=2\n") << c.name;
    EXPECT_EQ(exists(p + ".bkp"), c.wantBkp) << c.name;
    if (c.wantBkp) {
      EXPECT_EQ(readFile(p + ".bkp"), *c.before) << c.name;
    }
    EXPECT_FALSE(exists(p + ".tmp")) << c.name;
  }
}

TEST(IniWriteFile, GivesUpAfterRetriesAndKeepsTheFile) {
  TempDir d;
  std::string p = d / "appserver.ini";
  writeFile(p, "[env]\nsourcepath=/old\n");
  bvtest::AppendOnly held(p);
  File f = parse("[env]\nsourcepath=/new\n");
  int waits = 0;
  // The callback receives the delay passed to WriteFile, which lets the test check the value and
  // count the waits.
  auto st = f.WriteFile(p, 2, std::chrono::milliseconds(1000), [&](std::chrono::milliseconds d) {
    EXPECT_EQ(d.count(), 1000);
    ++waits;
  });
  ASSERT_FALSE(st.ok());
  // rfind with position 0 is a prefix test; the path and system error text after it are left open.
  EXPECT_EQ(st.message().rfind("WriteFile failed after 2 retries: rename ", 0), 0u) << st.message();
  // The callback runs once more than the retry count: 2 retries give 3 calls.
  EXPECT_EQ(waits, 3);
  EXPECT_EQ(readFile(p), "[env]\nsourcepath=/old\n");
  // The backup is made before the replacing is tried, so it exists even though the write failed.
  EXPECT_EQ(readFile(p + ".bkp"), "[env]\nsourcepath=/old\n");
}

TEST(IniWriteFile, SucceedsOnALaterAttempt) {
  TempDir d;
  std::string p = d / "appserver.ini";
  writeFile(p, "old\n");
  bvtest::AppendOnly held(p);
  File f = parse("new\n");
  int waits = 0;
  // The first attempt meets the hold, the callback lifts it, and the next attempt succeeds. One
  // wait out of a possible six shows that the loop stops at the first success.
  auto st = f.WriteFile(p, 5, kNoDelay, [&](std::chrono::milliseconds) {
    ++waits;
    held.release();
  });
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(readFile(p), "new\n");
}

TEST(IniWriteFile, UnreadableTargetStopsBeforeWriting) {
  TempDir d;
  std::string p = d / "dir.ini";
  // A folder at the target path cannot be read as a file, so the backup step fails. The error then
  // carries the "read for backup" prefix rather than the one about retries.
  blockWith(p);
  File f = parse("k=v\n");
  auto st = f.WriteFile(p, 0, kNoDelay);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message().rfind("read for backup: ", 0), 0u) << st.message();
  EXPECT_FALSE(exists(p + ".bkp"));
}

// A folder nothing can be created in: folder modes for a plain user, the
// immutable flag for root (which folder modes do not stop).
TEST(IniWriteFile, UnwritableFolderKeepsTheFile) {
  TempDir d;
  std::string sub = d / "ro";
  std::filesystem::create_directories(sub);
  std::string p = sub + "/appserver.ini";
  writeFile(p, "old\n");
  writeFile(p + ".bkp", "stale\n");
  File f = parse("new\n");
  bv::Status st;
  if (::geteuid() == 0) {
    bvtest::Immutable frozen(sub);
    st = f.WriteFile(p, 1, kNoDelay);
  } else {
    ::chmod(sub.c_str(), 0555);
    // The mode is put back straight after this call, before any assertion can leave the test,
    // because a plain user could not empty a 0555 folder during clean-up.
    st = f.WriteFile(p, 1, kNoDelay);
    ::chmod(sub.c_str(), 0755);
  }
  ASSERT_FALSE(st.ok());
  // Only the target is checked; what becomes of the stale backup is left open.
  EXPECT_EQ(readFile(p), "old\n");
}

TEST(IniStage, StageThenCommitReplacesAllFiles) {
  TempDir d;
  std::vector<std::string> paths = {d / "a.ini", d / "b.ini", d / "c.ini"};
  for (const auto& p : paths) writeFile(p, "[env]\nsourcepath=/old\n");
  std::vector<StagedWrite> staged;
  for (const auto& p : paths) {
    File f = parse(readFile(p));
    ASSERT_TRUE(f.Set("env", "sourcepath", "/new"));
    // Staging writes the new content beside the target as .stage and makes the backup, but leaves
    // the target alone until CommitStaged.
    auto s = f.Stage(p, 2, kNoDelay);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(s->Stage, p + ".stage");
    EXPECT_EQ(s->Final, p);
    staged.push_back(*s);
  }
  for (const auto& p : paths) {
    EXPECT_EQ(readFile(p), "[env]\nsourcepath=/old\n");  // nothing replaced yet
    EXPECT_EQ(readFile(p + ".bkp"), "[env]\nsourcepath=/old\n");
    EXPECT_EQ(readFile(p + ".stage"), "[env]\nsourcepath=/new\n");
  }
  ASSERT_TRUE(CommitStaged(staged, 2, kNoDelay).ok());
  for (const auto& p : paths) {
    EXPECT_EQ(readFile(p), "[env]\nsourcepath=/new\n");
    EXPECT_FALSE(exists(p + ".stage"));
  }
}

TEST(IniStage, FailedStageLeavesEveryFileAsItWas) {
  // A multi-file change stages every file first and commits only when all
  // were staged; one file that cannot be staged leaves all untouched.
  TempDir d;
  std::vector<std::string> paths = {d / "a.ini", d / "b.ini", d / "c.ini"};
  for (const auto& p : paths) writeFile(p, "k=old\n");
  // The non-empty folder sits where the second file's .stage should go, so the rename onto that
  // name fails.
  blockWith(paths[1] + ".stage");
  std::vector<StagedWrite> staged;
  bv::Status failure;
  int waits = 0;
  for (const auto& p : paths) {
    File f = parse("k=new\n");
    auto s = f.Stage(p, 1, kNoDelay, [&](std::chrono::milliseconds) { ++waits; });
    if (!s) {
      failure = s.error();
      break;
    }
    staged.push_back(*s);
  }
  ASSERT_FALSE(failure.ok());
  EXPECT_EQ(failure.message().rfind("Stage failed after 1 retries: rename ", 0), 0u)
      << failure.message();
  EXPECT_EQ(waits, 2);
  // Only a.ini was staged: b.ini failed and the loop broke off before c.ini. As CommitStaged is
  // never called, even a.ini keeps its old content.
  EXPECT_EQ(staged.size(), 1u);
  for (const auto& p : paths) EXPECT_EQ(readFile(p), "k=old\n");
}

TEST(IniStage, CommitStopsAtTheFirstFailure) {
  TempDir d;
  std::vector<std::string> paths = {d / "a.ini", d / "b.ini", d / "c.ini"};
  std::vector<StagedWrite> staged;
  for (const auto& p : paths) {
    writeFile(p, "k=old\n");
    auto s = parse("k=new\n").Stage(p, 0, kNoDelay);
    ASSERT_TRUE(s.ok());
    staged.push_back(*s);
  }
  // The second target turns into a folder: a file cannot be renamed over it.
  std::filesystem::remove(paths[1]);
  // The regular file had to be removed first, since create_directories fails on a path that is
  // already a file.
  blockWith(paths[1]);
  int waits = 0;
  auto st = CommitStaged(staged, 3, kNoDelay, [&](std::chrono::milliseconds) { ++waits; });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message().rfind("commit " + paths[1] + ": ", 0), 0u) << st.message();
  // All four waits (3 retries plus one) belong to the second file, as the first one commits
  // without a wait.
  EXPECT_EQ(waits, 4);
  // Nothing is rolled back: the first file stays new, the failed one keeps its .stage, and the
  // third is never reached, so its .stage also remains.
  EXPECT_EQ(readFile(paths[0]), "k=new\n");
  EXPECT_FALSE(exists(paths[0] + ".stage"));
  EXPECT_TRUE(exists(paths[1] + ".stage"));
  EXPECT_EQ(readFile(paths[2]), "k=old\n");
  EXPECT_EQ(readFile(paths[2] + ".stage"), "k=new\n");
}

TEST(IniParseFile, ReadsAndReportsErrors) {
  TempDir d;
  std::string p = d / "appserver.ini";
  // The input starts with a UTF-8 byte order mark, has CRLF line ends and an indented key. Bytes()
  // gives it back without any of these, yet with the original upper and lower case, while Get
  // finds the names whatever their case.
  writeFile(p, "\xEF\xBB\xBF[Env]\r\n  SourcePath=/rpo\r\n");
  auto f = Parse(p);
  ASSERT_TRUE(f.ok()) << f.message();
  EXPECT_EQ(f->Get("env", "sourcepath"), "/rpo");
  EXPECT_EQ(f->Bytes(), "[Env]\nSourcePath=/rpo\n");

  auto missing = Parse(d / "missing.ini");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(), "open " + (d / "missing.ini") + ": No such file or directory");
}
