// The stand-in application server, run as a real child process the way the
// release jobs run it: each operation's files and texts, and its repository.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "core/process.hpp"
#include "release_support.hpp"

using namespace bvtest;
namespace process = bv::process;

namespace {

struct Standin {
  Install in;
  // Creates the folder but no repository file in it; a test that needs one writes it itself.
  Standin() { in.compiler("apo/comp/0001"); }
  std::string repoFile() const { return in.dir.file("apo/comp/0001/tttm120.rpo"); }
  process::RunResult run(std::vector<std::string> args) const {
    // The program's path has to be the first element, so callers pass only the options.
    args.insert(args.begin(), in.compilerDir() + "/appsrvlinux");
    auto c = process::Command::of(args);
    // Joins both streams, so tests can look for a message in the output whichever stream it was
    // written to.
    c.err = process::Sink::Stdout;
    // Bounds the wait, so a child that hangs does not block the whole test run.
    c.timeout = std::chrono::seconds(20);
    return process::systemRunner().run(c);
  }
};

}  // namespace

TEST(Standin, ApplyPatchAddsAndReplacesObjectsButKeepsNewerOnes) {
  Standin s;
  s.in.dir.write("apo/comp/0001/tttm120.rpo", rpoText({"MATA010.PRW|2024-01-01 10:00:00|OK|DEFAULT|aaaa",
                                                       "FINA050.PRW|2025-06-01 10:00:00|OK|DEFAULT|bbbb"}));
  // One object for each outcome: MATA010 is newer in the patch (March against January 2024) and
  // replaces, FINA050 is older (2024 against 2025) and is skipped, NEWOBJ is absent and is added.
  // The lower-case name must still find its upper-case entry.
  s.in.dir.write("p.ptm", patchText({"mata010.prw|2024-03-01 08:00:00|DEFAULT|cccc",
                                     "FINA050.PRW|2024-01-01 00:00:00|DEFAULT|dddd",
                                     "NEWOBJ.TLPP|2024-03-01 08:00:00|CUSTOM|eeee"}));
  // The INI section is COMP, so the lower-case name here also shows that environments match
  // regardless of case.
  auto r = s.run({"-compile", "-applypatch", "-files=" + s.in.dir.file("p.ptm"), "-env=comp",
                  "-consolefile=" + s.in.dir.file("console.log")});
  ASSERT_TRUE(r.ok()) << r.out;
  EXPECT_NE(r.out.find("Apply Patch finished"), std::string::npos);
  // Patch lines carry no status, so applied objects gain OK as their third field. Replaced entries
  // keep their place and new ones go to the end.
  EXPECT_EQ(s.in.dir.read("apo/comp/0001/tttm120.rpo"), rpoText({"MATA010.PRW|2024-03-01 08:00:00|OK|DEFAULT|cccc",
                                                                 "FINA050.PRW|2025-06-01 10:00:00|OK|DEFAULT|bbbb",
                                                                 "NEWOBJ.TLPP|2024-03-01 08:00:00|OK|CUSTOM|eeee"}));
  // A skipped older object is noted in the console file but does not make the run fail.
  EXPECT_NE(s.in.dir.read("console.log").find("FINA050.PRW in repository is newer"), std::string::npos);
}

TEST(Standin, DamagedRepositoryOrPatchIsReported) {
  Standin s;
  // Lacks the "#BVRPO 1" header line with which rpoText begins a repository.
  s.in.dir.write("apo/comp/0001/tttm120.rpo", "random bytes");
  s.in.dir.write("p.ptm", patchText({"A|2024-01-01 00:00:00|DEFAULT|1"}));
  auto r = s.run({"-compile", "-applypatch", "-files=" + s.in.dir.file("p.ptm"), "-env=COMP",
                  "-consolefile=" + s.in.dir.file("c.log")});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("[ERROR] repository"), std::string::npos) << r.out;

  // A header alone is a valid, empty repository, so in this run only the patch can be at fault.
  s.in.dir.write("apo/comp/0001/tttm120.rpo", rpoText({}));
  s.in.dir.write("q.ptm", "not a patch");
  // A console file of its own, so the [ERROR] found below cannot be left over from the first run.
  r = s.run({"-compile", "-applypatch", "-files=" + s.in.dir.file("q.ptm"), "-env=COMP",
             "-consolefile=" + s.in.dir.file("c2.log")});
  EXPECT_NE(s.in.dir.read("c2.log").find("[ERROR]"), std::string::npos);
  EXPECT_EQ(r.out.find("Apply Patch finished"), std::string::npos);

  r = s.run({"-compile", "-defragrpo", "-env=NOPE"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("[ERROR] environment NOPE not found"), std::string::npos);
}

TEST(Standin, CompileTurnsSourcesIntoObjectsAndCountsErrors) {
  Standin s;
  s.in.dir.write("inc/protheus.ch", "#define X 1\n");
  // The file on disk is protheus.ch; on a case-sensitive file system the include resolves only if
  // the lookup ignores case.
  s.in.dir.write("src/MyFunc.prw", "#include \"PROTHEUS.CH\"\nUser Function MyFunc()\nReturn\n");
  // Lies one folder down, so it is found only if the source folder is searched recursively.
  s.in.dir.write("src/sub/Api.tlpp", "namespace api\n");
  s.in.dir.write("src/readme.txt", "not a source");
  auto r = s.run({"-compile", "-files=" + s.in.dir.file("src"), "-env=COMP", "-includes=" + s.in.dir.file("inc"),
                  "-consolefile=" + s.in.dir.file("c.log")});
  ASSERT_TRUE(r.ok()) << r.out;
  EXPECT_NE(r.out.find("Errors(0)"), std::string::npos) << r.out;
  // No repository existed before, so the compile run created this file. The text is kept to
  // compare with after the failing run.
  std::string repo = s.in.dir.read("apo/comp/0001/tttm120.rpo");
  // The leading newline ties the match to the start of a line, which proves that the object is
  // named by its file name alone, in capitals and without its folder.
  EXPECT_NE(repo.find("\nMYFUNC.PRW|"), std::string::npos) << repo;
  EXPECT_NE(repo.find("\nAPI.TLPP|"), std::string::npos) << repo;
  EXPECT_EQ(repo.find("README"), std::string::npos);

  // A missing include and a marked syntax error: two failing sources, nothing written.
  s.in.dir.write("bad/A.prw", "#include \"missing.ch\"\n");
  // The marker is on the second line of the source, hence B.PRW(2) in the message below.
  s.in.dir.write("bad/B.prw", "User Function B()\n x := BV-FAIL:compile\n");
  s.in.dir.write("bad/C.prw", "User Function C()\n");
  r = s.run({"-compile", "-files=" + s.in.dir.file("bad"), "-env=COMP", "-includes=" + s.in.dir.file("inc"),
             "-consolefile=" + s.in.dir.file("c.log")});
  EXPECT_NE(r.out.find("Errors(2)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[ERROR] A.PRW(1) C2090 File not found missing.ch"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[ERROR] B.PRW(2)"), std::string::npos) << r.out;
  // C.prw has no error, yet it is not added either: one failing source keeps the whole batch out
  // of the repository.
  EXPECT_EQ(s.in.dir.read("apo/comp/0001/tttm120.rpo"), repo);
}

TEST(Standin, GeneratedPatchCarriesTheChosenObjectsAndAppliesElsewhere) {
  Standin s;
  s.in.dir.write("apo/comp/0001/tttm120.rpo",
                 rpoText({"A.PRW|2024-01-01 00:00:00|OK|USER|1111", "B.PRW|2024-01-02 00:00:00|OK|USER|2222",
                          "C.PRW|2024-01-03 00:00:00|OK|DEFAULT|3333"}));
  // Names are separated by semicolons and matched regardless of case; the trailing semicolon must
  // not count as an empty name. B.PRW is left out on purpose.
  s.in.dir.write("objects.lst", "A.PRW;c.prw;");
  auto r = s.run({"-compile", "-genpatch", "-patchtype=ptm", "-files=" + s.in.dir.file("objects.lst"), "-env=COMP",
                  "-outgenpatch=" + s.in.dir.file("out")});
  ASSERT_TRUE(r.ok()) << r.out;
  std::vector<std::string> ptm;
  for (const auto& e : fs::directory_iterator(s.in.dir.file("out"))) ptm.push_back(e.path().string());
  ASSERT_EQ(ptm.size(), 1u);
  EXPECT_EQ(ptm[0].substr(ptm[0].size() - 4), ".ptm");
  std::string patch = s.in.dir.read("out/" + fs::path(ptm[0]).filename().string());
  // Object lines lose their status field on the way from repository to patch: "OK" is gone while
  // date, type and hash stay.
  EXPECT_EQ(patch, patchText({"A.PRW|2024-01-01 00:00:00|USER|1111", "C.PRW|2024-01-03 00:00:00|DEFAULT|3333"}));

  // Unknown object: an [ERROR] in the output and no patch file.
  s.in.dir.write("objects2.lst", "A.PRW;ZZZ.PRW;");
  r = s.run({"-compile", "-genpatch", "-patchtype=ptm", "-files=" + s.in.dir.file("objects2.lst"), "-env=COMP",
             "-outgenpatch=" + s.in.dir.file("out2")});
  EXPECT_NE(r.out.find("[ERROR] object ZZZ.PRW not found"), std::string::npos);
  // A.PRW does exist, but one unknown name stops the whole patch before the output folder is even
  // created.
  EXPECT_FALSE(fs::exists(s.in.dir.file("out2")));
}

TEST(Standin, InspectorListsTheRepositoryOrReportsItInUse) {
  Standin s;
  s.in.dir.write("apo/comp/0001/tttm120.rpo", rpoText({"A.PRW|2024-01-01 00:00:00|OK|USER|1111"}));
  std::vector<std::string> args{"-compile",
                                "-inspectorobjects",
                                "-env=COMP",
                                "-applyField=sources",
                                "-outputdir=" + s.in.dir.file("o"),
                                "-outreport=" + s.in.dir.file("r"),
                                "-consolefile=" + s.in.dir.file("c.log")};
  auto r = s.run(args);
  ASSERT_TRUE(r.ok()) << r.out;
  std::string text = s.in.dir.read("o/inspector_objects.txt");
  // The listing has the repository's fields except the hash, between a start and an end marker.
  EXPECT_NE(
      text.find("#Start Content Inspector\nObjectName|DateTime|Status|RpoType\nA.PRW|2024-01-01 00:00:00|OK|USER\n"
                "#End of Content Inspector\n"),
      std::string::npos)
      << text;
  // Searching backwards from position 0 can match only at the very start, so this is a test for a
  // prefix.
  EXPECT_EQ(text.rfind("#Generated|", 0), 0u);

  s.in.dir.write("apo/comp/0001/BV-IN-USE", "");
  r = s.run(args);
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.out.find("COMPILEERROR-300"), std::string::npos);
}

TEST(Standin, UpddistrWritesResultOrExplainsAfterThreadError) {
  Standin s;
  // Replaces the INI written by the setup, whose RootPath is a fixed path outside the temporary
  // directory. The systemload folder is looked up below RootPath.
  s.in.dir.write("bin/compiler/appserver.ini",
                 "[COMP]\nSourcePath=" + s.in.dir.file("apo/comp/0001") + "\nRootPath=" + s.in.dir.file("data") + "\n");
  // Every step runs the same command; only the files in systemload change between them.
  auto run = [&] { return s.run({"-run=UPDDISTR", "-env=COMP", "-consolefile=" + s.in.dir.file("console.log")}); };
  // No parameter file: THREAD ERROR, the reason on the next console line, no Result.json.
  fs::create_directories(s.in.dir.file("data/systemload"));
  auto r = run();
  EXPECT_EQ(r.exitCode, 1);
  std::string console = s.in.dir.read("console.log");
  // The position is kept so that the reason is searched for only after the error line, the order a
  // reader of the console depends on.
  auto at = console.find("THREAD ERROR");
  ASSERT_NE(at, std::string::npos) << console;
  EXPECT_NE(console.find("upddistr_param.json not found", at), std::string::npos);
  EXPECT_FALSE(fs::exists(s.in.dir.file("data/systemload/Result.json")));

  // A parameter file without the user's keys is refused like a missing one.
  s.in.dir.write("data/systemload/upddistr_param.json", "{}");
  s.in.dir.write("data/systemload/sdfbra.txt", "dictionary");
  r = run();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(s.in.dir.read("console.log").find("upddistr_param.json lacks \"user\""), std::string::npos);
  s.in.dir.write("data/systemload/upddistr_param.json", R"({"empresas": ["01"], "password": "p", "user": "u"})");
  r = run();
  ASSERT_TRUE(r.ok()) << r.out;
  auto result = json::parse(s.in.dir.read("data/systemload/Result.json"));
  EXPECT_EQ(result["result"], "success");
  // Only the dictionary file is listed, not the parameter file lying beside it.
  EXPECT_EQ(result["files"], json::array({"sdfbra.txt"}));

  // A non-zero exit that still writes Result.json; then a broken dictionary file.
  fs::remove(s.in.dir.file("data/systemload/Result.json"));
  // The marker gives exit code 3 with a result file present, so neither of the two can be inferred
  // from the other.
  s.in.dir.write("data/systemload/sx2.txt", "BV-FAIL:exit");
  r = run();
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_TRUE(fs::exists(s.in.dir.file("data/systemload/Result.json")));
  // Without this removal the file from the previous run would still be there and the absence check
  // below would fail.
  fs::remove(s.in.dir.file("data/systemload/Result.json"));
  s.in.dir.write("data/systemload/sx2.txt", "BV-FAIL:upddistr");
  r = run();
  EXPECT_FALSE(fs::exists(s.in.dir.file("data/systemload/Result.json")));
  EXPECT_NE(s.in.dir.read("console.log").find("Invalid dictionary file sx2.txt"), std::string::npos);
  // A Result.json that reports a failure.
  s.in.dir.write("data/systemload/sx2.txt", "BV-FAIL:dictfail");
  r = run();
  EXPECT_NE(json::parse(s.in.dir.read("data/systemload/Result.json"))["result"], "success");
}

TEST(Standin, ServiceModeRunsUntilStopped) {
  Standin s;
  auto c = process::Command::of({s.in.compilerDir() + "/appsrvlinux"});
  // The console file is read from the compiler folder below, so the process is started there; no
  // console path is passed.
  c.cwd = s.in.compilerDir();
  auto pid = process::systemRunner().startDetached(c);
  ASSERT_TRUE(pid.ok());
  std::string console;
  // Polls for at most 100 * 20 ms, about two seconds, and stops as soon as the text appears, since
  // a detached start returns before the child has written anything.
  for (int i = 0; i < 100 && console.find("started") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    console = s.in.dir.read("bin/compiler/console.log");
  }
  EXPECT_NE(console.find("appsrvlinux started (pid " + std::to_string(*pid) + ")"), std::string::npos) << console;
  ::kill(*pid, SIGTERM);
  // The console text still holds the start message but not "stopped", so the loop waits anew for
  // the line written after SIGTERM.
  for (int i = 0; i < 100 && console.find("stopped") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    console = s.in.dir.read("bin/compiler/console.log");
  }
  EXPECT_NE(console.find("appsrvlinux stopped"), std::string::npos) << console;
}
