// Repository hashes against outside oracles, and the comparison of two
// repositories through the stand-in application server's object inspector.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "core/process.hpp"
#include "inspect/file_hash.hpp"
#include "inspect/rpo_compare.hpp"
#include "release_support.hpp"
#include "service/lock.hpp"

using namespace bvtest;
namespace inspect = bv::inspect;
namespace process = bv::process;

namespace {

// Runs an outside program as an oracle and returns its raw standard output, trailing newline
// included, so callers cut out the digits they need.
std::string toolOutput(std::vector<std::string> argv) {
  auto c = process::Command::of(std::move(argv));
  c.timeout = std::chrono::seconds(30);
  auto r = process::systemRunner().run(c);
  EXPECT_TRUE(r.ok()) << r.err;
  return r.out;
}

// The C++ standard fixes the sequence of mt19937, so a seed gives the same bytes on every run and
// a failure can be repeated. The cast keeps the low eight bits of each number.
std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = char(gen());
  return s;
}

// Builds the expected timestamp from the file's modification time in the machine's local zone, so
// the test holds in any time zone.
std::string rfc3339Of(const std::string& path) {
  std::time_t t = mtimeOf(path);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm);
  std::string s = buf;
  // At offset zero the first 19 characters, date and time to the second, get a "Z". Otherwise
  // strftime's "-0300" lacks the colon, and inserting one two characters before the end gives
  // "-03:00".
  if (tm.tm_gmtoff == 0) return s.substr(0, 19) + "Z";
  return s.insert(s.size() - 2, ":");
}

// A topology "t" with environments PROD and HML whose repositories the test
// fills, the stand-in as compiler (environment COMP) and the INI in two files.
struct Topo {
  Install in;
  // Takes the object lines of both repositories as name, date, status, type and one more field,
  // separated by bars. HML is complete in the first INI, while PROD has to be put together from
  // two.
  Topo(std::vector<std::string> prod, std::vector<std::string> hml) {
    in.compiler("apo/comp/0001");
    in.repo("apo/prod/0003", prod, "prod-custom");
    in.repo("apo/hml/0002", hml, "hml-custom");
    in.dir.write("bin/a/appserver.ini", "[PROD]\nSourcePath=" + in.dir.file("apo/prod/0003") +
                                            "\n\n[HML]\nSourcePath=" + in.dir.file("apo/hml/0002") +
                                            "\nRPOCustom=" + in.dir.file("apo/hml/0002/custom.rpo") + "\n");
    // PROD's custom repository is named only in the second file.
    in.dir.write("bin/b/appserver.ini", "[PROD]\nRPOCustom=" + in.dir.file("apo/prod/0003/custom.rpo") + "\n");
    config(in.compilerIni());
  }
  // Can be called again to point the topology at another compiler path. The first INI listed does
  // not exist, so every test that reads the environments also shows that a missing file is passed
  // over.
  void config(const std::string& compilerPath) const {
    in.config(json::array(
        {{{"id", "t"},
          {"name", "Teste"},
          {"environments", {"PROD", "HML"}},
          {"path_to_ini",
           {in.dir.file("bin/missing.ini"), in.dir.file("bin/a/appserver.ini"), in.dir.file("bin/b/appserver.ini")}},
          {"path_to_compiler", compilerPath},
          {"compiler_environment", "COMP"}}}));
  }
  // Builds a new store for each comparison, so compare() works with the config.json last written.
  bv::topology::ConfigStore store() const { return bv::topology::ConfigStore(in.configPath()); }
  inspect::CompareSettings settings() const {
    inspect::CompareSettings s;
    s.lockDir = in.dir.path();
    // A short wait keeps the test with a held lock quick.
    s.lockTimeout = std::chrono::milliseconds(200);
    return s;
  }
  // Calls the comparison without a server, which lets tests check the outcome's status and error
  // directly.
  bv::release::Outcome compare(inspect::CompareRequest r) const {
    return inspect::CompareInspector(store(), settings(), r);
  }
};

// Sorts the names so that tests do not depend on the order of a list. A null, which the comparison
// gives for an empty list, becomes an empty vector.
std::vector<std::string> names(const json& list) {
  std::vector<std::string> out;
  if (list.is_array())
    for (const auto& o : list) out.push_back(o["name"]);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(RpoHash, ShortHashIsBlake2sAndFullHashIsSha256) {
  TempDir d;
  // Known BLAKE2s-256 vectors: the empty message and "abc".
  d.write("empty", "");
  d.write("abc", "abc");
  // The short hash is the first 16 hex digits, 8 bytes, of the full 32-byte digest. BLAKE2 mixes
  // the digest length into its state, so asking the algorithm for an 8-byte digest would give
  // other values.
  EXPECT_EQ(*inspect::fileHash8(d.file("empty")), "69217a3079908094");
  EXPECT_EQ(*inspect::fileHash8(d.file("abc")), "508c5e8c327c14e2");
  // Several read blocks and a ragged end, against python's blake2s and sha256sum.
  d.write("big", randomBytes((3 << 20) + 4097, 7));
  std::string oracle = toolOutput({"python3", "-c",
                                   "import hashlib,sys;print(hashlib.blake2s(open(sys.argv[1],'rb').read())"
                                   ".hexdigest()[:16])",
                                   d.file("big")});
  EXPECT_EQ(*inspect::fileHash8(d.file("big")), oracle.substr(0, 16));
  // sha256sum prints 64 hex digits and then the file name, hence the cut at 64.
  std::string sha = toolOutput({"sha256sum", d.file("big")});
  EXPECT_EQ(*inspect::hashFile(d.file("big")), sha.substr(0, 64));
  // A missing file comes back as an error with the system's text, not as the hash of empty
  // content.
  auto missing = inspect::fileHash8(d.file("nope"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.message().find("No such file"), std::string::npos);
}

TEST(RpoHash, RouteTakesThePathsFromSeveralInisAndAnswersTheErrors) {
  Topo t({"A.PRW|2024-01-01 00:00:00|OK|USER|1"}, {});
  // A fixed time in the past sets this file apart from the custom repository written just now, so
  // swapped timestamps would be noticed.
  setMtime(t.in.dir.file("apo/prod/0003/tttm120.rpo"), 1700000000);
  TestServer s(t.in.dir.read("config.json"));
  auto r = s.post("/get-rpo-hash", R"({"tenantId":"t","environmentId":"PROD"})");
  ASSERT_EQ(r.status, 200) << r.body;
  auto b = r.json();
  // The repository path comes from the first existing INI and the custom path from the second, so
  // both hashes are right only if the files were merged.
  EXPECT_EQ(b["rpo_hash"], *inspect::fileHash8(t.in.dir.file("apo/prod/0003/tttm120.rpo")));
  EXPECT_EQ(b["custom_hash"], *inspect::fileHash8(t.in.dir.file("apo/prod/0003/custom.rpo")));
  EXPECT_EQ(b["rpo_timestamp"], rfc3339Of(t.in.dir.file("apo/prod/0003/tttm120.rpo")));
  EXPECT_EQ(b["custom_timestamp"], rfc3339Of(t.in.dir.file("apo/prod/0003/custom.rpo")));

  // Prepares the HML case below: its repository exists but its custom file does not, and one
  // missing file is enough for the 404.
  fs::remove(t.in.dir.file("apo/hml/0002/custom.rpo"));
  // The cases go from a body that is not an object, through missing fields and an unknown tenant,
  // to an environment whose name differs in case alone and is therefore not found.
  struct Case {
    std::string body;
    long status;
    std::string error;
  } cases[] = {
      {"[1]", 400, "invalid request body"},
      {R"({"tenantId":"t"})", 400, "Missing required fields: tenantId, environmentId"},
      {R"({"tenantId":"x","environmentId":"PROD"})", 404, "No tenant found with id x"},
      {R"({"tenantId":"t","environmentId":"prod"})", 400, "Environment 'prod' not found in tenant 't'"},
      {R"({"tenantId":"t","environmentId":"HML"})", 404,
       "One or both files do not exist. RPO file: " + t.in.dir.file("apo/hml/0002/tttm120.rpo") +
           ", Custom file: " + t.in.dir.file("apo/hml/0002/custom.rpo")},
  };
  for (const auto& c : cases) {
    auto e = s.post("/get-rpo-hash", c.body);
    EXPECT_EQ(e.status, c.status) << c.body;
    EXPECT_EQ(e.json()["error"], c.error) << e.body;
  }
  // PROD keeps its SourcePath in the first INI but loses its RPOCustom, and half of the pair
  // counts as no paths. The running server sees the edited INI without a restart.
  t.in.dir.write("bin/b/appserver.ini", "[OTHER]\n");
  auto none = s.post("/get-rpo-hash", R"({"tenantId":"t","environmentId":"PROD"})");
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.json()["error"], "Paths for environment 'PROD' not found");
}

// Covers carriage returns, a # line without a bar, the column header, stray text and a line with
// too few fields; none of the last four may become an entry.
TEST(InspectorFile, ReadsOnlyTheContentBetweenTheMarkers) {
  auto f = inspect::parseInspectorText(
      "A.PRW|2024|OK|USER\r\n#Generated|2025-01-02 03:04:05\r\n#Environment|COMP\r\n\r\n#note without bar\n"
      "#Start Content Inspector\nObjectName|DateTime|Status|RpoType\nB.PRW|d1|OK|USER\nnot an object\n"
      "C.PRW|d2|OK\nB.PRW|d3|OK|DEFAULT\nD.PRW|d4|OK|USER|extra\n#End of Content Inspector\nE.PRW|d5|OK|USER\n");
  EXPECT_EQ(f.meta["Generated"], "2025-01-02 03:04:05");
  EXPECT_EQ(f.meta["Environment"], "COMP");
  // B.PRW and D.PRW remain. A.PRW and E.PRW lie outside the markers, and C.PRW has three fields
  // where four are needed.
  ASSERT_EQ(f.objects.size(), 2u);
  // B.PRW appears twice and the later line wins, so its date is d3, not d1.
  EXPECT_EQ(f.objects["B.PRW"].datetime, "d3");
  EXPECT_EQ(f.objects["B.PRW"].rpoType, "DEFAULT");
  // The line is split at the first three bars; whatever follows, further bars included, belongs to
  // the type.
  EXPECT_EQ(f.objects["D.PRW"].rpoType, "USER|extra");
}

// PROD is the old side and HML the new one: OLD.PRW is removed, NEW.TLPP added, DATE.PRW differs
// in its date, and ALL.PRW in date, status and type.
TEST(CompareIt, TwoEnvironmentsGiveTheirAddedRemovedAndModifiedObjects) {
  Topo t({"SAME.PRW|2024-01-01 00:00:00|OK|USER|1", "OLD.PRW|2024-01-01 00:00:00|OK|USER|2",
          "DATE.PRW|2024-01-01 00:00:00|OK|USER|3", "ALL.PRW|2024-01-01 00:00:00|OK|USER|4"},
         {"SAME.PRW|2024-01-01 00:00:00|OK|USER|9", "NEW.TLPP|2025-02-02 00:00:00|OK|CUSTOM|5",
          "DATE.PRW|2024-06-01 10:00:00|OK|USER|3", "ALL.PRW|2025-01-01 00:00:00|ERR|DEFAULT|4"});
  TestServer s(t.in.dir.read("config.json"));
  auto r = s.post("/compare-it", R"({"tenantId":"t","environment1":"PROD","environment2":"HML"})");
  ASSERT_EQ(r.status, 200) << r.body;
  auto b = r.json();
  EXPECT_EQ(b["success"], true);
  EXPECT_EQ(b["comparison_mode"], "environments");
  EXPECT_EQ(b["source1"], "PROD");
  auto& cmp = b["comparison"];
  // SAME.PRW counts as unchanged although its last field is 1 on one side and 9 on the other: that
  // field takes no part in the comparison.
  EXPECT_EQ(cmp["summary"]["summary"], json({{"added", 1}, {"removed", 1}, {"modified", 2}, {"unchanged", 1}}));
  EXPECT_EQ(cmp["summary"]["file1"]["total_objects"], 4);
  EXPECT_EQ(cmp["summary"]["file1"]["environment"], "PROD");
  EXPECT_FALSE(cmp["summary"]["file2"]["generated"].get<std::string>().empty());
  EXPECT_EQ(
      cmp["details"]["added"],
      json::array(
          {{{"name", "NEW.TLPP"}, {"datetime", "2025-02-02 00:00:00"}, {"status", "OK"}, {"rpo_type", "CUSTOM"}}}));
  EXPECT_EQ(names(cmp["details"]["removed"]), std::vector<std::string>{"OLD.PRW"});
  json modified = cmp["details"]["modified"];
  // Sorted by name because the order is not part of the expectation; ALL.PRW then sits at index 0
  // and DATE.PRW at index 1.
  std::sort(modified.begin(), modified.end(), [](const json& a, const json& b) { return a["name"] < b["name"]; });
  EXPECT_EQ(modified[1],
            json({{"name", "DATE.PRW"},
                  {"changes", {{"datetime", {{"old", "2024-01-01 00:00:00"}, {"new", "2024-06-01 10:00:00"}}}}}}));
  // Date, status and type of ALL.PRW all differ, giving three entries, while DATE.PRW above lists
  // just the one that changed.
  EXPECT_EQ(modified[0]["changes"].size(), 3u);
  // The sources are untouched; the work folder is gone.
  EXPECT_NE(t.in.dir.read("apo/prod/0003/tttm120.rpo").find("OLD.PRW"), std::string::npos);
  for (const auto& e : fs::directory_iterator(t.in.compilerDir()))
    EXPECT_EQ(e.path().filename().string().rfind("inspector_compare_", 0), std::string::npos) << e.path();

  // Equal repositories: nothing differs, and every list is null.
  t.in.repo("apo/hml/0002", {"SAME.PRW|2024-01-01 00:00:00|OK|USER|1", "OLD.PRW|2024-01-01 00:00:00|OK|USER|2",
                             "DATE.PRW|2024-01-01 00:00:00|OK|USER|3", "ALL.PRW|2024-01-01 00:00:00|OK|USER|4"});
  auto same = s.post("/compare-it", R"({"tenantId":"t","environment1":"PROD","environment2":"HML"})");
  ASSERT_EQ(same.status, 200) << same.body;
  EXPECT_EQ(same.json()["comparison"]["details"],
            json({{"added", nullptr}, {"removed", nullptr}, {"modified", nullptr}}));
}

TEST(CompareIt, FoldersAndACompilerNamedByItsFolder) {
  Topo t({}, {});
  // The compiler is given as its folder here, not as the path of its INI, and both forms must
  // work.
  t.config(t.in.compilerDir());
  std::string a = t.in.repo("x/apo", {"A.PRW|d|OK|USER|1"});
  std::string b = t.in.repo("y/apo", {"A.PRW|d|OK|USER|1", "B.PRW|d|OK|USER|2"});
  // The request's fields are tenant, two environments and two folders, in that order. Surrounding
  // spaces and the closing slash are dropped, so source1 below equals the bare path.
  auto out = t.compare({"t", "", "", " " + a + "/ ", b});
  ASSERT_TRUE(out.ok()) << out.error;
  EXPECT_EQ(out.body["comparison_mode"], "folders");
  EXPECT_EQ(out.body["source1"], a);
  // A folder has no environment name, so its last path component is the label. Both sides end in
  // "apo" here and must still be kept apart.
  EXPECT_EQ(out.body["comparison"]["summary"]["file1"]["environment"], "apo");
  EXPECT_EQ(names(out.body["comparison"]["details"]["added"]), std::vector<std::string>{"B.PRW"});
}

TEST(CompareIt, InUseLockedAndInvalidRequestsAnswerTheirErrors) {
  Topo t({"A.PRW|d|OK|USER|1"}, {});
  // This marker file in the repository's folder reports HML as in use. It stays there for the rest
  // of the test, so the other errors expected for PROD against HML must be raised before it is
  // looked at.
  t.in.dir.write("apo/hml/0002/BV-IN-USE", "");
  auto inUse = t.compare({"t", "PROD", "HML", "", ""});
  EXPECT_EQ(inUse.status, 500);
  EXPECT_EQ(inUse.error, "Error processing HML: Ambiente Em Uso");

  {
    // Holds the lock file that the comparison itself needs, in the same folder as settings()
    // names. The block's end lets go of it, so the cases below are not answered with 409 for a
    // running comparison.
    auto held = bv::service::AcquireLock(t.in.dir.file("brimvale_patch.lck"), std::chrono::seconds(1));
    ASSERT_TRUE(held);
    auto busy = t.compare({"t", "PROD", "HML", "", ""});
    EXPECT_EQ(busy.status, 409);
    EXPECT_EQ(busy.error, "Another comparison process is already running");
  }

  std::string file = t.in.repo("f/apo");
  t.in.dir.write("plain.txt", "x");
  struct Case {
    // Filled by position: tenant, environment1, environment2, folder1, folder2. The second case
    // gives one environment and one folder, which completes neither pair.
    inspect::CompareRequest r;
    int status;
    std::string error;
  } cases[] = {
      {{"", "PROD", "HML", "", ""}, 400, "Missing required field: tenantId"},
      {{"t", "PROD", "", "", t.in.dir.path()},
       400,
       "Must provide either (environment1, environment2) or (folder1, folder2)"},
      {{"t", "PROD", "HML", file, t.in.dir.path()}, 400, "Cannot provide both environments and folders"},
      {{"t", "PROD", "PROD", "", ""}, 400, "environment1 and environment2 must be different"},
      {{"t", "", "", file, file + "/"}, 400, "folder1 and folder2 must be different"},
      {{"t", "", "", file, t.in.dir.file("nope")}, 404, "folder does not exist: " + t.in.dir.file("nope")},
      {{"t", "", "", file, t.in.dir.file("plain.txt")}, 400, "not a directory: " + t.in.dir.file("plain.txt")},
      {{"x", "PROD", "HML", "", ""}, 404, "No tenant found with id x"},
      {{"t", "PROD", "hml", "", ""}, 400, "Environment 'hml' not found in tenant"},
      // The compiler's own repository folder as a side would be emptied by the copy.
      {{"t", "", "", file, t.in.dir.file("apo/comp/0001")},
       409,
       "the compiler sourcepath " + t.in.dir.file("apo/comp/0001") + " overlaps the source " +
           t.in.dir.file("apo/comp/0001")},
  };
  for (const auto& c : cases) {
    auto out = t.compare(c.r);
    EXPECT_EQ(out.status, c.status) << c.error;
    EXPECT_EQ(out.error, c.error);
  }

  // From here the setup is broken step by step without repairing the step before. Each new error
  // therefore also shows the order of the checks: the INI's existence, then the program, then the
  // COMP section.
  t.in.dir.write("bin/compiler/appserver.ini", "[OTHER]\nSourcePath=/x\n");
  EXPECT_EQ(t.compare({"t", "PROD", "HML", "", ""}).error, "Environment 'COMP' not found in appserver.ini");
  fs::remove(t.in.compilerDir() + "/appsrvlinux");
  EXPECT_EQ(t.compare({"t", "PROD", "HML", "", ""}).error,
            "appserver not found at: " + t.in.compilerDir() + "/appsrvlinux");
  // A path that does not exist is treated as a folder, so the message names appserver.ini inside
  // it.
  t.config(t.in.dir.file("bin/elsewhere"));
  EXPECT_EQ(t.compare({"t", "PROD", "HML", "", ""}).error,
            "appserver.ini not found at: " + t.in.dir.file("bin/elsewhere") + "/appserver.ini");
}
