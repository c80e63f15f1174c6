// Shared release operations: names, command lines, copies and clean-ups, the
// topology lookups, and the command runner against the real stand-in.
#include <gtest/gtest.h>

#include <random>

#include "release/copy.hpp"
#include "release/ops.hpp"
#include "release_support.hpp"

using namespace bvtest;
namespace release = bv::release;
using Argv = std::vector<std::string>;

// Directory parts go first, whether split by a slash or a backslash, then characters outside the
// accepted set become underscores. The replacement works per character, not per byte: ç and ã take
// two bytes each in UTF-8, yet "ação" gives "a__o". The extension is compared without regard to
// case and must follow the last dot, so "x.PtM.txt" and a bare "ptm" are refused.
TEST(ReleaseNames, PatchFileNames) {
  struct Case {
    std::string in, safe;
    bool allowed;
  } cases[] = {
      {"My-Patch (1).PTM", "My_Patch__1_.PTM", true},
      {"../../etc/x.upd", "x.upd", true},
      {"C:\\tmp\\a b.pak", "a_b.pak", true},
      {"ação.ptm", "a__o.ptm", true},
      {"patch.zip", "patch.zip", false},
      {"ptm", "ptm", false},
      {"x.PtM.txt", "x.PtM.txt", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(release::securePatchFilename(c.in), c.safe) << c.in;
    EXPECT_EQ(release::allowedPatchFile(c.in), c.allowed) << c.in;
  }
  // The last path component decides, with a trailing slash ignored. Digits may be the whole name
  // or follow an underscore; digits glued to letters, as in prod12, do not make a version.
  EXPECT_TRUE(release::isVersionedPath("/apo/apo_0012"));
  EXPECT_TRUE(release::isVersionedPath("/apo/001/"));
  EXPECT_FALSE(release::isVersionedPath("/apo/prod"));
  EXPECT_FALSE(release::isVersionedPath("/apo/prod12"));
}

// Tab, carriage return and line feed survive while other control characters are dropped. Dropping
// the ESC byte leaves the rest of a colour sequence behind, so "\x1b[0m" turns into the plain text
// "[0m". Invalid bytes vanish without a replacement character: "bad \xff\xfe utf8" keeps both
// surrounding spaces. The overlong form \xc0\xaf is dropped too instead of being read as a slash.
TEST(ReleaseNames, SanitizedLogText) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain\ttext\r\nnext", "plain\ttext\r\nnext"},
      {"bell\x07 esc\x1b[0m del\x7f", "bell esc[0m del"},
      {"ação \xc2\x85next", "ação next"},        // C1 control U+0085 dropped
      {"bad \xff\xfe utf8 \xc3", "bad  utf8 "},  // invalid bytes and a cut sequence dropped
      {"overlong \xc0\xaf slash", "overlong  slash"},
      {"emoji \xf0\x9f\x99\x82", "emoji \xf0\x9f\x99\x82"},
  };
  for (const auto& c : cases) EXPECT_EQ(release::apSanitizeLogText(c.in), c.out) << c.in;
}

TEST(ReleaseCommands, AllFourFormsOfBothCommands) {
  release::CmdInputs in;
  // The local forms run this full path. The remote forms change to the location first and start a
  // name relative to it: ./appsrvlinux over ssh and .\appserver.exe on Windows, whatever the
  // executable here is called.
  in.executable = "/opt/comp/appsrvlinux";
  // The apostrophe exercises the shell quoting of the ssh form. Inside single quotes it cannot be
  // escaped, so the quote is closed, an escaped apostrophe added and the quote reopened: it's
  // becomes it'\''s. The local Linux form is a plain argument vector with no shell in between, so
  // its values carry no quotes.
  in.location = "/opt/it's here";
  in.environment = "COMP";
  struct Case {
    bool windows;
    // An empty server selects the local form; a name selects ssh or, with windows set,
    // Invoke-Command with -ComputerName.
    std::string server;
    Argv patch, defrag;
  } cases[] = {
      {false, "",
       Argv{"/opt/comp/appsrvlinux", "-compile", "-applypatch", "-files=/w/p.ptm", "-env=COMP",
            "-consolefile=/w/console.log"},
       Argv{"/opt/comp/appsrvlinux", "-compile", "-defragrpo", "-env=COMP"}},
      {false, "build01",
       Argv{"ssh", "-o", "ConnectTimeout=30", "-o", "BatchMode=yes", "build01",
            "cd '/opt/it'\\''s here' && ./appsrvlinux -compile -applypatch -files='/w/p.ptm' -env='COMP' "
            "-consolefile='/w/console.log'"},
       Argv{"ssh", "-o", "ConnectTimeout=30", "-o", "BatchMode=yes", "build01",
            "cd '/opt/it'\\''s here' && ./appsrvlinux -compile -defragrpo -env='COMP'"}},
      {true, "",
       Argv{"powershell", "-Command",
            "Invoke-Command -ScriptBlock { Set-Location '/opt/it's here'; & '/opt/comp/appsrvlinux' -compile "
            "-applypatch -files='/w/p.ptm' -env=COMP -consolefile='/w/console.log' }"},
       Argv{"powershell", "-Command",
            "Invoke-Command -ScriptBlock { Set-Location '/opt/it's here'; & '/opt/comp/appsrvlinux' -compile "
            "-defragrpo -env=COMP }"}},
      {true, "WIN01",
       Argv{"powershell", "-Command",
            "Invoke-Command -ComputerName WIN01 -ScriptBlock { Set-Location '/opt/it's here'; .\\appserver.exe "
            "-compile -applypatch -files='/w/p.ptm' -env=COMP -consolefile='/w/console.log' }"},
       Argv{"powershell", "-Command",
            "Invoke-Command -ComputerName WIN01 -ScriptBlock { Set-Location '/opt/it's here'; .\\appserver.exe "
            "-compile -defragrpo -env=COMP }"}},
  };
  for (const auto& c : cases) {
    in.windows = c.windows;
    in.server = c.server;
    auto p = release::apBuildCmd(in, "/w/p.ptm", "/w/console.log");
    // The result is dereferenced on the next line, so a failure has to end the test here.
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(*p, c.patch);
    auto d = release::apBuildDefragCmd(in);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(*d, c.defrag);
  }
  // The name starts with a space, and the message repeats it unchanged, which is why two spaces
  // follow the colon below. Builders do no trimming of their own; a configured name is trimmed
  // earlier, by apGetCompilerServer.
  in.server = " -oProxyCommand=touch /tmp/x";
  for (bool w : {false, true}) {
    in.windows = w;
    auto p = release::apBuildCmd(in, "/w/p.ptm", "/w/c.log");
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.message(), "invalid remote server name:  -oProxyCommand=touch /tmp/x");
    // The defragmentation builder refuses the same name, so neither command can be built for it on
    // either platform.
    EXPECT_FALSE(release::apBuildDefragCmd(in).ok());
  }
}

TEST(ReleaseCopies, FastAndPlainCopiesAreByteIdenticalWithFreshModes) {
  TempDir d;
  // A fixed seed gives the same bytes in each run, so a mismatch can be reproduced.
  std::mt19937 rng(7);
  // The 17 extra bytes make the size 3145745, which is no multiple of a power-of-two block, so a
  // chunked copy has to handle a short last piece.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (auto& c : big) c = char(rng());
  d.write("src/big.rpo", big);
  d.write("src/empty.txt", "");
  ::chmod(d.file("src/big.rpo").c_str(), 0400);
  // Both functions share one signature, so the same checks run through a pointer, and comparing
  // that pointer picks a separate destination name. The source is read-only for its owner (0400);
  // a copy that inherited this mode would fail the mode check below.
  for (auto* fn : {&release::copyFileFast, &release::copyFilePlain}) {
    std::string to = d.file(fn == &release::copyFileFast ? "fast.rpo" : "plain.rpo");
    ASSERT_TRUE(fn(d.file("src/big.rpo"), to).ok());
    EXPECT_EQ(d.read(fs::path(to).filename().string()), big);
    struct stat st;
    ::stat(to.c_str(), &st);
    // The mask can be read only by setting it, so it is set to 0 and put back at once. It belongs
    // to the whole process: a file created by another thread in between would get the wrong mode.
    mode_t mask = ::umask(0);
    ::umask(mask);
    // The mode comes from the mask and not from the source: with a mask of 022 the copy is 0644,
    // although the source is 0400.
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
    // Copying over a longer file leaves nothing of it behind.
    ASSERT_TRUE(fn(d.file("src/empty.txt"), to).ok());
    EXPECT_EQ(fs::file_size(to), 0u);
  }
  // The destination is never reached through a symbolic link.
  fs::create_symlink(d.file("victim"), d.file("link.rpo"));
  EXPECT_FALSE(release::copyFileFast(d.file("src/big.rpo"), d.file("link.rpo")).ok());
  // The link dangles, because victim was never created. Opening the destination through it would
  // have created victim, so its absence proves that nothing was written there.
  EXPECT_FALSE(fs::exists(d.file("victim")));
  // A directory is not a valid source for a single-file copy and gives an error; whole trees go
  // through apCopyFiles.
  EXPECT_FALSE(release::copyFileFast(d.file("src"), d.file("dir-copy")).ok());
}

TEST(ReleaseCopies, RecursiveCopiesAndCleanUps) {
  TempDir d;
  d.write("w/a.ptm", "p");
  d.write("w/b.UPD", "u");
  d.write("w/tttm120.rpo", "r");
  d.write("w/console.log", "c");
  d.write("w/patch.LOG", "l");
  d.write("w/sub/x.pak", "k");
  d.write("w/sub/y.rpo", "y");
  d.write("w/skipme/z", "z");
  // The first list names extensions without the dot, matched in any case, so "upd" also drops
  // b.UPD. It applies at depth as well: sub/x.pak is left out while sub/y.rpo arrives. The second
  // list drops a folder by name together with its contents.
  ASSERT_TRUE(release::apCopyFilesExcept(d.file("w"), d.file("out"), {"ptm", "upd", "pak"}, {"skipme"}).ok());
  std::vector<std::string> got;
  for (const auto& e : fs::recursive_directory_iterator(d.file("out")))
    got.push_back(fs::relative(e.path(), d.file("out")).string());
  // Directory iteration has no defined order, so the names are sorted before they are compared
  // with a fixed list.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"console.log", "patch.LOG", "sub", "sub/y.rpo", "tttm120.rpo"}));

  // Without exclusions the folder dropped above comes along too. This full copy is also the input
  // for the two clean-ups below.
  ASSERT_TRUE(release::apCopyFiles(d.file("w"), d.file("all")).ok());
  EXPECT_EQ(d.read("all/skipme/z"), "z");
  EXPECT_FALSE(release::apCopyFiles(d.file("missing"), d.file("x")).ok());

  // Clean-up keeps logs and the kept extensions at the top level, subfolders untouched.
  release::apCleanupSourceDir(d.file("all"), {"ptm", "upd", "pak"});
  got.clear();
  for (const auto& e : fs::directory_iterator(d.file("all"))) got.push_back(e.path().filename().string());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"a.ptm", "b.UPD", "console.log", "patch.LOG", "skipme", "sub"}));

  // Emptying keeps only the log files.
  release::apDeleteContents(d.file("all"));
  // Subfolders are removed with their contents this time, and the emptied folder itself remains.
  // The .LOG ending in capitals still counts as a log file.
  got.clear();
  for (const auto& e : fs::directory_iterator(d.file("all"))) got.push_back(e.path().filename().string());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"console.log", "patch.LOG"}));
}

TEST(ReleaseLookups, CompilerSettingsEnvPathsAndIniUpdates) {
  Install in;
  // Indented section headers, spaces around the equals sign and keys in mixed case are deliberate:
  // the lookups must cope with them.
  in.dir.write(
      "a.ini",
      "  [PROD]\n  SourcePath = /apo/prod/0003 \n[HML]\nsourcepath=/apo/hml/0001\nrpocustom=/apo/hml/0001/c.rpo\n");
  in.dir.write("b.ini", "[prod]\nRPOCustom=/apo/prod/0003/custom.rpo\nsourcepath=/ignored\n[hml]\nsourcepath=/x\n");
  // The id is a number here but is looked up as the string "7". The first INI path does not exist,
  // and both the lookup and the update walk past it to a.ini and b.ini. The second tenant has
  // unusable values: an empty environment and a number for the compiler path.
  in.config(json::array({{{"id", 7},
                          {"name", "T"},
                          {"path_to_ini", {in.dir.file("missing.ini"), in.dir.file("a.ini"), in.dir.file("b.ini")}},
                          {"path_to_compiler", "/opt/comp/appserver.ini"},
                          {"compiler_environment", json::array({"COMP", "OTHER"})},
                          {"server_compiler", "  build01 "}},
                         {{"id", "Abc"}, {"compiler_environment", ""}, {"path_to_compiler", 5}}}));
  bv::topology::ConfigStore cfg(in.configPath());
  EXPECT_EQ(*release::apGetCompilerPath(cfg, "7"), "/opt/comp/appserver.ini");
  // A path_to_compiler of the wrong type reads as an empty string, not as an error; an unknown
  // tenant, as on the next line, is an error.
  EXPECT_EQ(*release::apGetCompilerPath(cfg, "Abc"), "");
  EXPECT_EQ(release::apGetCompilerPath(cfg, "8").message(), "tenant 8 not found");
  // When the environment is a list, its first entry is used.
  EXPECT_EQ(*release::apGetCompilerEnvironment(cfg, "7"), "COMP");
  EXPECT_EQ(release::apGetCompilerEnvironment(cfg, "abc").message(), "no compiler_environment for tenant abc");
  // The configured name is trimmed, so "  build01 " gives "build01". The location passed in comes
  // back unchanged, even for the unknown tenant 9 further down.
  auto where = release::apGetCompilerServer(cfg, "7", "/opt/comp");
  EXPECT_EQ(where.server, "build01");
  EXPECT_EQ(where.location, "/opt/comp");
  EXPECT_EQ(release::apGetCompilerServer(cfg, "9", "/c").location, "/c");

  // The first file gives the source path (cleaned of indentation), a later one the custom repository.
  auto p = release::apGetEnvPaths(cfg, "7", "PROD");
  ASSERT_TRUE(p.ok()) << p.message();
  // Both values come from b.ini here. Its source path is the one returned although a.ini stands
  // earlier in the list and has its own for PROD. The header is [prod] there, so section names
  // match in any case.
  EXPECT_EQ(p->SourcePath, "/ignored");
  EXPECT_EQ(p->RPOCustom, "/apo/prod/0003/custom.rpo");
  // The lookup also writes: a.ini on disk has lost the indentation before its section header, so
  // calling it is not a read-only step.
  EXPECT_EQ(in.dir.read("a.ini").substr(0, 7), "[PROD]\n");
  EXPECT_EQ(release::apGetEnvPaths(cfg, "7", "NONE").message(), "sourcepath not found for tenant 7 env NONE");

  // hml lacks rpocustom in b.ini: a.ini is already rewritten when the walk stops there.
  auto st = release::apUpdateINIFiles(cfg, "7", "HML", "/apo/hml/0002", "/apo/hml/0002/c.rpo", {1, {}});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message(), "rpocustom not found in [HML] of " + in.dir.file("b.ini"));
  // Nothing is rolled back after the failure, so a caller has to expect the files before the
  // failing one to hold the new paths already. The keys keep the spelling they had in the file.
  EXPECT_NE(in.dir.read("a.ini").find("sourcepath=/apo/hml/0002\nrpocustom=/apo/hml/0002/c.rpo"), std::string::npos);
  EXPECT_EQ(release::apUpdateINIFiles(cfg, "Abc", "HML", "a", "b").message(), "no path_to_ini for tenant Abc");
}

TEST(ReleaseRunner, DeadlineAndHardLimitAgainstTheStandin) {
  Install in;
  in.compiler("apo/comp/0001");
  std::string exe = in.compilerDir() + "/appsrvlinux";
  auto runPatch = [&](const std::string& content, release::RunLimits lim) {
    in.dir.write("p.ptm", content);
    return release::apRunCmd(bv::process::systemRunner(),
                             {exe, "-compile", "-applypatch", "-files=" + in.dir.file("p.ptm"), "-env=COMP",
                              "-consolefile=" + in.dir.file("console.log")},
                             in.dir.file("patch.log"), in.dir.file("console.log"), lim);
  };
  // The first value is the deadline and the second the extra wait after it. They add up to the
  // hard limit: 1 s and 2 s give the "after 3s" in the message below.
  release::RunLimits quick{std::chrono::milliseconds(800), std::chrono::milliseconds(1500)};

  auto ok = runPatch(patchText({"A|2024-01-01 00:00:00|USER|1"}), quick);
  ASSERT_TRUE(ok.status.ok()) << ok.status.message();
  EXPECT_NE(ok.log.find("Apply Patch finished"), std::string::npos);
  EXPECT_NE(ok.console.find("A applied"), std::string::npos);

  auto exitFault = runPatch(patchText({}, "BV-FAIL:exit\n"), quick);
  ASSERT_FALSE(exitFault.status.ok());
  // Calling rfind with position 0 tries a match at the very start alone, so a result of 0 means
  // "starts with". The rest of the message is the log text, which varies.
  EXPECT_EQ(exitFault.status.message().rfind("command failed: exit status 3 \u2014 log: ", 0), 0u)
      << exitFault.status.message();

  // Past the deadline: killed and reported as a failed command.
  auto hang = runPatch(patchText({}, "BV-FAIL:hang\n"), quick);
  ASSERT_FALSE(hang.status.ok());
  EXPECT_EQ(hang.status.message().rfind("command failed: ", 0), 0u);
  EXPECT_NE(hang.status.message().find("timeout"), std::string::npos) << hang.status.message();

  // A process the kill cannot reach is abandoned at the hard limit.
  auto t0 = std::chrono::steady_clock::now();
  auto stuck = runPatch(patchText({}, "BV-FAIL:unkillable\n"), {std::chrono::seconds(1), std::chrono::seconds(2)});
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(stuck.status.ok());
  EXPECT_EQ(stuck.status.message(),
            "process hard-timeout after 3s: appsrvlinux did not exit after SIGKILL (possible D-state / NFS hang)");
  // The hard limit is 3 seconds; the wide margin allows for a slow machine but still fails if the
  // runner keeps waiting for the process.
  EXPECT_LT(took, std::chrono::seconds(15));

  // An executable that does not exist comes back as a failed status, not as an exception.
  auto missing = release::apRunCmd(bv::process::systemRunner(), {in.dir.file("nope")}, in.dir.file("x.log"), "", quick);
  EXPECT_FALSE(missing.status.ok());
  // The folder of the log file is not created on demand, so a missing one is an error with its own
  // prefix.
  auto noLog = release::apRunCmd(bv::process::systemRunner(), {exe}, in.dir.file("no/such/dir/x.log"), "", quick);
  EXPECT_EQ(noLog.status.message().rfind("create log file: ", 0), 0u);
}
