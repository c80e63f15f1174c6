// Patch application through the stand-in application server: the patched
// repository in the environment's next folder, every failure the compiler can
// show, and what stays in the work folder.
#include <gtest/gtest.h>

#include "identity_support.hpp"
#include "release/apply_patch.hpp"
#include "release_support.hpp"
#include "service/lock.hpp"

using namespace bvtest;
namespace release = bv::release;

namespace {

// Installation: PROD at apo/prod/0001, the compiler's COMP at apo/comp/0001.
void buildInstall(const TempDir& d, const std::string& server = "") {
  fs::create_directories(d.file("bin/compiler"));
  fs::copy_file(BV_STANDIN, d.file("bin/compiler/appsrvlinux"), fs::copy_options::overwrite_existing);
  d.write("bin/compiler/appserver.ini", envSection("COMP", d.file("apo/comp/0001"), d.file("apo/comp/0001/comp.rpo")));
  // This marks the compiler's current folder. If a new work folder were made by copying the old
  // one, old.txt would turn up in the file lists compared later.
  d.write("apo/comp/0001/old.txt", "previous work");
  d.write("apo/prod/0001/tttm120.rpo", rpoText({"MATA010.PRW|2024-01-01 00:00:00|OK|DEFAULT|1111"}));
  d.write("apo/prod/0001/custom.rpo", "custom");
  // JOBS shares PROD's folder and custom file. It is not named in a request, yet it has to follow
  // when PROD moves.
  d.write("app.ini", envSection("PROD", d.file("apo/prod/0001"), d.file("apo/prod/0001/custom.rpo")) +
                         envSection("JOBS", d.file("apo/prod/0001"), d.file("apo/prod/0001/custom.rpo")));
  json topo = {{"id", "t"},
               {"name", "Topologia"},
               {"environments", {"PROD", "JOBS"}},
               {"path_to_ini", {d.file("app.ini")}},
               {"path_to_compiler", d.file("bin/compiler/appserver.ini")},
               {"compiler_environment", "COMP"}};
  // Without a server the key is left out altogether, and the commands run locally.
  if (!server.empty()) topo["server_compiler"] = server;
  d.write("config.json", json::array({topo}).dump());
}

// Sorting makes the result comparable, since directory order is undefined. A missing folder
// throws, so a call also demands that the folder exists.
std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> v;
  for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
  std::sort(v.begin(), v.end());
  return v;
}

struct PatchSetup {
  // This has to stay the first member: log is built from its directory, and members are
  // initialised in the order they are declared.
  Install in;
  LogDB log{in.dir};
  // Collects the notifications through the pointer given to jobContext, in sending order, so the
  // last element is the final outcome.
  std::vector<json> sent;
  std::int64_t logId = 0;

  explicit PatchSetup(const std::string& server = "") {
    buildInstall(in.dir, server);
    // runApply does not start a log row but finishes the one whose id it receives, so the row is
    // created here. Tests read it back as rows()[0], where column 6 is the result and column 7 the
    // text.
    auto id = bv::actionlog::SaveLogStart(log.store, "tester",
                                          {{"date", "d"},
                                           {"time", "t"},
                                           {"tenant", "Topologia"},
                                           {"origin_tenant", "p.ptm"},
                                           {"destination_tenant", "Topologia"},
                                           {"service", "Patch Apply"},
                                           {"action", "Apply"},
                                           {"origin", " "},
                                           {"destination", "PROD"},
                                           {"log_result", "Aplicando patch..."}});
    // A fatal assertion would need a return statement with no value in the middle of construction,
    // which the framework does not allow in a constructor. Hence the soft check and the separate
    // guard before the id is read.
    EXPECT_TRUE(id.ok()) << (id.ok() ? "" : id.message());
    if (id.ok()) logId = *id;
  }
  release::ApplyResult apply(const std::vector<std::pair<std::string, std::string>>& files, bool defrag = false,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    release::ApplyRequest r{"t", "PROD", defrag, {}};
    for (const auto& [name, content] : files) {
      // Uploads go to a folder of their own, apart from the work folder, so a patch seen in the
      // work folder was put there by the application.
      in.dir.write("uploads/" + name, content);
      r.files.push_back({in.dir.file("uploads/" + name), name});
    }
    release::ApplySettings s;
    // The deadline is the caller's, so a hanging compiler can be tested in a second, while the
    // wait after the kill stays fixed.
    s.limits = {timeout, std::chrono::seconds(2)};
    return release::runApply(jobContext(in, log, &sent), s, r, logId);
  }
};

}  // namespace

TEST(ApplyPatch, PatchedRepositoryBecomesTheNextFolder) {
  PatchSetup s;
  // The order of the files matters. p1 adds NEW.PRW with 3333 and p2 replaces it with 4444, so the
  // final repository shows that both ran, one after the other. p1 also moves MATA010.PRW from 1111
  // to 2222.
  auto r = s.apply(
      {{"p1.ptm", patchText({"MATA010.PRW|2024-02-01 00:00:00|DEFAULT|2222", "NEW.PRW|2024-02-01 00:00:00|USER|3333"})},
       {"p2.upd", patchText({"NEW.PRW|2024-03-01 00:00:00|USER|4444"})}},
      true);
  ASSERT_TRUE(r.status.ok()) << r.status.message();
  // Both trees hold just 0001, so the next number is 0002 in each, counted separately.
  std::string dest = s.in.dir.file("apo/prod/0002"), work = s.in.dir.file("apo/comp/0002");
  EXPECT_EQ(r.newDestination, dest);
  ASSERT_EQ(r.logs.size(), 3u);  // two patches and the defragmentation
  EXPECT_NE(r.logs[0].find("Apply Patch finished"), std::string::npos);
  EXPECT_NE(r.logs[2].find("Defrag finished"), std::string::npos);
  // Defragmentation sorted the objects by name.
  EXPECT_EQ(s.in.dir.read("apo/prod/0002/tttm120.rpo"),
            rpoText({"MATA010.PRW|2024-02-01 00:00:00|OK|DEFAULT|2222", "NEW.PRW|2024-03-01 00:00:00|OK|USER|4444"}));
  // A fresh work folder: nothing of the compiler's previous folder comes along.
  EXPECT_EQ(names(dest), (std::vector<std::string>{"console.log", "custom.rpo", "tttm120.rpo"}));
  // The repository is no longer in the work folder; it is found in the destination. The patches
  // and the logs of both commands stay behind, and console.log is the one log present in both
  // places.
  EXPECT_EQ(names(work), (std::vector<std::string>{"console.log", "defrag.log", "p1.ptm", "p2.upd", "patch.log"}));
  // The previous folder keeps its old content, so a promotion of the new one never alters what the
  // environment used before.
  EXPECT_EQ(s.in.dir.read("apo/prod/0001/tttm120.rpo"), rpoText({"MATA010.PRW|2024-01-01 00:00:00|OK|DEFAULT|1111"}));

  // The environment and the section that shared its folder point at the new one; so does the compiler.
  std::string ini = s.in.dir.read("app.ini");
  // Comparing the whole file shows that nothing else changed. The custom repository keeps its file
  // name and gets the new folder in front.
  EXPECT_EQ(ini, envSection("PROD", dest, dest + "/custom.rpo") + envSection("JOBS", dest, dest + "/custom.rpo"));
  // The compiler is set to its own work folder, not to the environment's. RPOCustom is rewritten
  // as a path alone: the listing above shows no comp.rpo in that folder.
  EXPECT_NE(s.in.dir.read("bin/compiler/appserver.ini")
                .find("SourcePath=" + work + "\nRootPath=/totvs/data\nRPOCustom=" + work + "/comp.rpo"),
            std::string::npos);
  auto rows = s.log.rows();
  EXPECT_EQ(rows[0][6], "Success");
  EXPECT_EQ(rows[0][7], "Patch aplicado com sucesso.");
  ASSERT_FALSE(s.sent.empty());
  // The notification adds the destination, which the log row leaves out.
  EXPECT_EQ(s.sent.back()["content"], "Patch aplicado com sucesso. Novo destino: " + dest);
}

TEST(ApplyPatch, EveryCompilerFailureStopsAndEmptiesTheWorkFolder) {
  // The cases differ in where the failure shows: in the console file, in the log, in the exit
  // status, in a run that does not end, and in the defragmentation after a patch that went well.
  struct Case {
    std::string marker;
    bool defrag;
    std::string prefix;  // of the failure text
    std::string contains;
  } cases[] = {
      {"BV-FAIL:console", false, "Patch application failed: [", "[ERROR] patch p.ptm rejected"},
      {"BV-FAIL:log", false, "Patch application failed: FATAL: repository index corrupted", ""},
      {"BV-FAIL:exit", false, "command failed: exit status 3 \u2014 log: ", "aborted the application server"},
      {"BV-FAIL:hang", false, "command failed: timeout after ", ""},
      {"", true, "Defrag failed: [ERROR] defragmentation failed", ""},
  };
  for (const auto& c : cases) {
    // A new installation per case keeps the work folder number at 0002 and the log at one row.
    PatchSetup s;
    std::string objects = c.marker.empty() ? "BV-FAIL:DEFRAG|2024-01-01 00:00:00|USER|1\n" : c.marker + "\n";
    auto r = s.apply({{"p.ptm", patchText({"X.PRW|2024-01-01 00:00:00|USER|9"}, objects)}}, c.defrag,
                     std::chrono::seconds(1));
    ASSERT_FALSE(r.status.ok()) << c.marker;
    std::string text = r.status.message();
    EXPECT_EQ(text.rfind(c.prefix, 0), 0u) << c.marker << ": " << text;
    // An empty contains is found at position 0, so this check passes by itself in cases that rely
    // on the prefix.
    EXPECT_NE(text.find(c.contains), std::string::npos) << text;
    // Only log files stay in the work folder; the environment is untouched.
    for (const auto& n : names(s.in.dir.file("apo/comp/0002")))
      EXPECT_EQ(n.substr(n.size() - 4), ".log") << c.marker << ": " << n;
    // The failure leaves no numbered folder behind for the environment, so a later run can still
    // take 0002.
    EXPECT_FALSE(fs::exists(s.in.dir.file("apo/prod/0002")));
    EXPECT_NE(s.in.dir.read("app.ini").find("SourcePath=" + s.in.dir.file("apo/prod/0001")), std::string::npos);
    auto rows = s.log.rows();
    EXPECT_EQ(rows[0][6], "Failed");
    // One failure text serves three places: the returned status, the log row as it is, and the
    // notification with "Erro: " in front.
    EXPECT_EQ(rows[0][7], text);
    EXPECT_EQ(s.sent.back()["content"], "Erro: " + text);
  }
}

TEST(ApplyPatch, QuietLogPassesAndBadServerIsRefusedBeforeAnyCommand) {
  {
    PatchSetup s;
    // Unlike the other markers, this one does not end in a failure: the status is good and the
    // object reaches the new repository.
    auto r = s.apply({{"p.ptm", patchText({"Q.PRW|2024-01-01 00:00:00|USER|5"}, "BV-FAIL:quiet\n")}});
    ASSERT_TRUE(r.status.ok()) << r.status.message();
    EXPECT_NE(s.in.dir.read("apo/prod/0002/tttm120.rpo").find("Q.PRW|"), std::string::npos);
  }
  {
    PatchSetup s(" -oProxyCommand=id");
    auto r = s.apply({{"p.ptm", patchText({"Q.PRW|2024-01-01 00:00:00|USER|5"})}});
    ASSERT_FALSE(r.status.ok());
    // The leading space of the configured value is gone, because it is trimmed before the check;
    // the message has a single space after the colon. The dash at the start is still refused.
    EXPECT_EQ(r.status.message(), "invalid remote server name: -oProxyCommand=id");
    // No console file means that no command ran, and no patch file is left waiting in the work
    // folder either.
    EXPECT_FALSE(fs::exists(s.in.dir.file("apo/comp/0002/console.log")));
    EXPECT_FALSE(fs::exists(s.in.dir.file("apo/comp/0002/p.ptm")));
  }
  {  // Early failures leave the work folder as it was.
    PatchSetup s;
    // The next work folder is derived from this section's source path, so without the key the run
    // ends before there is anything to clean.
    s.in.dir.write("bin/compiler/appserver.ini", "[COMP]\nrootpath=/x\n");
    auto r = s.apply({{"p.ptm", patchText({})}});
    EXPECT_EQ(r.status.message(), "sourcepath not found in [COMP] of compiler INI");
  }
  {
    PatchSetup s;
    // The lock is held until the end of this block and so covers the whole call. Promotion uses
    // another file, brimvale.lck, so the two operations do not exclude each other through this
    // lock.
    auto held = bv::service::AcquireLock(s.in.dir.file("brimvale_patch.lck"), std::chrono::seconds(1));
    ASSERT_TRUE(held.ok());
    auto r = s.apply({{"p.ptm", patchText({})}});
    EXPECT_EQ(r.status.message(), "timed out waiting for patch lock");
    // The log row gets its own Portuguese text for a busy lock, not the status message as in the
    // other failures.
    EXPECT_EQ(s.log.rows()[0][7], "Falha na aplicação do patch. Outro processo bloqueante está em execução.");
  }
}

namespace {

// Parts are separated by a fixed boundary that has to match the one in postForm's header, and no
// field or file may contain it. The blank line ends a part's headers, and the two extra dashes at
// the end close the form.
std::string multipart(const std::vector<std::pair<std::string, std::string>>& fields,
                      const std::vector<std::pair<std::string, std::string>>& files) {
  std::string b;
  for (const auto& [k, v] : fields)
    b += "--XyZ\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
  for (const auto& [name, content] : files)
    b += "--XyZ\r\nContent-Disposition: form-data; name=\"patchFiles\"; filename=\"" + name +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
  return b + "--XyZ--\r\n";
}

HttpResult postForm(TestServer& s, const std::string& body, const std::string& user = "admin") {
  return request("POST", s.url("/apply-patch"), body,
                 {"Authorization: Bearer " + s.token(user), "Content-Type: multipart/form-data; boundary=XyZ"});
}

}  // namespace

TEST(ApplyPatchRoute, UploadChecksAndASuccessfulApplication) {
  TestServer srv("[]", "[setup]\napply_timeout = 30\n");
  // This replaces config.json after the server object exists, and the requests below find tenant
  // t, so the topology is not fixed at construction.
  buildInstall(srv.dir());
  std::vector<std::pair<std::string, std::string>> tooMany;
  // 51 files are one more than the limit of 50. Their names are valid, so the count alone is what
  // gets refused.
  for (int i = 0; i < 51; ++i) tooMany.push_back({"p" + std::to_string(i) + ".ptm", "x"});
  std::vector<std::pair<std::string, std::string>> base{{"tenant", "t"}, {"environment", "PROD"}};
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {"garbage", "failed to parse multipart form"},
      {multipart({{"tenant", "t"}}, {{"a.ptm", "x"}}), "tenant and environment are required"},
      {multipart(base, {}), "no files uploaded"},
      {multipart(base, tooMany), "too many files; maximum is 50"},
      {multipart(base, {{"a.ptm", "x"}, {"b.zip", "x"}}), "invalid file type: b.zip; only .ptm/.upd/.pak allowed"},
  };
  for (const auto& c : cases) {
    auto r = postForm(srv, c.body);
    EXPECT_EQ(r.status, 400) << c.error;
    EXPECT_EQ(r.json()["error"], c.error);
  }
  // All five refusals come before a work folder is made.
  EXPECT_FALSE(fs::exists(srv.dir().file("apo/comp/0002")));

  addUser(srv, "ana", "ops");
  // allow01 is not enough: applying a patch takes allow02.
  ASSERT_TRUE(srv.app()
                  .mainDB
                  ->run("INSERT INTO environment_access (topology_id, group_id, environment, allow01, "
                        "allow02, allow03, allow04, allow05) VALUES ('t', 'ops', 'PROD', 1, 0, 0, 0, 0)")
                  .ok());
  // The flag is read without regard to case or surrounding spaces; "Defrag finished" in the
  // response below proves that " TRUE " switched it on.
  std::string good = multipart({{"tenant", "t"}, {"environment", "PROD"}, {"runDefrag", " TRUE "}},
                               {{"My-Patch (1).PTM", patchText({"Z.PRW|2024-05-01 00:00:00|USER|7"})}});
  // The same body succeeds for the administrator next, so the missing right is the sole reason for
  // the 403. That run then gets 0002, which shows that the refused one used up no folder.
  EXPECT_EQ(postForm(srv, good, "ana").status, 403);

  auto r = postForm(srv, good);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["message"], "Patches applied successfully and environment updated.");
  EXPECT_EQ(r.json()["new_destination"], srv.dir().file("apo/prod/0002"));
  // The response joins the logs of the patches and the defragmentation into one string.
  EXPECT_NE(r.json()["log"].get<std::string>().find("Defrag finished"), std::string::npos);
  // The file is stored under its cleaned name, the one securePatchFilename returns, and the log
  // row below records the same name as its origin.
  EXPECT_TRUE(fs::exists(srv.dir().file("apo/comp/0002/My_Patch__1_.PTM")));
  EXPECT_TRUE(fs::exists(srv.dir().file("apo/comp/0002/defrag.log")));
  auto rows = srv.app().logDB->query("SELECT origin_tenant, destination, result, service FROM log");
  ASSERT_TRUE(rows.ok());
  // One row in total: neither the rejected forms nor the 403 started a log entry.
  ASSERT_EQ(rows->rows.size(), 1u);
  EXPECT_EQ(rows->rows[0].text(0), "My_Patch__1_.PTM");
  EXPECT_EQ(rows->rows[0].text(2), "Success");

  // A failing patch answers 500 with the failure text.
  auto bad = postForm(srv, multipart(base, {{"f.ptm", patchText({}, "BV-FAIL:log\n")}}));
  EXPECT_EQ(bad.status, 500);
  EXPECT_EQ(bad.json()["error"].get<std::string>().rfind(
                "An error occurred while processing the patches: Patch application failed: FATAL", 0),
            0u)
      << bad.body;
  // The log field is present but empty on failure; the cause is carried by the error text.
  EXPECT_EQ(bad.json()["log"], "");
}
