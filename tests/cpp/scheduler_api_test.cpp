// The task routes: form rules, stored files, partial change, toggle, delete,
// the rights a task's action demands, and next activations.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "identity_support.hpp"
#include "scheduler/store.hpp"

namespace bvtest {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// One field of a multipart form. The constructor lets a brace list stand for a part: {"topology",
// "1"} is a plain field, and {"files", "x", "a.ptm"} is an upload named a.ptm with the content x.
struct Part {
  Part(std::string n, std::string v, std::string f = "")
      : name(std::move(n)), value(std::move(v)), filename(std::move(f)) {}
  std::string name, value, filename;  // a file part when filename is set
};

// GoogleTest builds a new fixture, and so a new server, for each test, which is why the tests can
// expect exact list sizes. They change tasks through form(), as() and the calls on s, then look at
// the result from the outside: in the answer, in the files on disk, or in what the task store
// loads.
class SchedulerApi : public ::testing::Test {
 protected:
  // Topology 1 gets a compiler path inside the server's own folder, because uploads are stored
  // next to that ini file, in bin/compiler/scheduler_tasks. It is the one topology configured, so
  // an upload for topology 9 has no place to go. The file can only be written here, once s and its
  // folder exist.
  void SetUp() override {
    s.dir().write("config.json", json::array({{{"id", 1},
                                               {"name", "T"},
                                               {"path_to_compiler", s.dir().file("bin/compiler/appserver.ini")},
                                               {"services", json::array()},
                                               {"path_to_ini", json::array()}}})
                                     .dump());
  }

  // Builds the multipart body by hand and sends it with a token for the given user. Names and
  // values go in unescaped, so a name must not hold a quote and a value must not hold the boundary
  // line.
  HttpResult form(const std::string& method, const std::string& path, const std::vector<Part>& parts,
                  const std::string& user = "admin") {
    std::string body;
    for (const auto& p : parts) {
      body += "--BVBOUNDARY\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
      // The filename is what turns a field into an upload. A plain field has only the disposition
      // header, and the empty line added next ends the headers in both cases.
      if (!p.filename.empty()) body += "; filename=\"" + p.filename + "\"\r\nContent-Type: application/octet-stream";
      body += "\r\n\r\n" + p.value + "\r\n";
    }
    // The two extra dashes mark the end of the whole form; without them the body would be an
    // unfinished multipart message.
    body += "--BVBOUNDARY--\r\n";
    return request(
        method, s.url(path), body,
        {"Authorization: Bearer " + s.token(user), "Content-Type: multipart/form-data; boundary=BVBOUNDARY"});
  }
  // The counterpart of form() for routes that need no body, such as toggle and delete, when the
  // caller matters.
  HttpResult as(const std::string& user, const std::string& method, const std::string& path) {
    return callAs(s, user, method, path);
  }
  // Where a task's uploads are expected on disk: beside the ini file named in SetUp, with one
  // folder for each task id.
  std::string taskFolder(const std::string& id) { return s.dir().file("bin/compiler/scheduler_tasks/" + id); }

  TestServer s;
};

// The form's text is normalized on the way in: " 1 " is stored as "1" and "FALSE" becomes the
// boolean false. The user comes from the token, as the form names none.
TEST_F(SchedulerApi, CreateReadAndFilter) {
  auto res = form("POST", "/scheduler/tasks",
                  {{"topology", " 1 "},
                   {"action", "/stop-all"},
                   {"payload", R"({"note": "x"})"},
                   {"schedule", R"({"type": "cron", "expression": "0 4 * * *"})"},
                   {"active", "FALSE"}});
  ASSERT_EQ(res.status, 201) << res.body;
  json t = res.json();
  EXPECT_EQ(t["topology"], "1");
  EXPECT_EQ(t["user"], "admin");
  EXPECT_EQ(t["active"], false);
  EXPECT_EQ(t["status"], "pending");
  // A task that has not run and has no uploads shows null here, not an empty string or an empty
  // list.
  EXPECT_TRUE(t["last_run"].is_null());
  EXPECT_TRUE(t["files"].is_null());
  EXPECT_EQ(t["id"].get<std::string>().size(), 36u);
  // Checked on the raw text because parsing loses the order: nlohmann::json sorts its keys, and a
  // sorted object would start with "action", not "id".
  EXPECT_EQ(res.body.find("{\"id\":"), 0u) << "keys in the API's order";

  // Leaves out payload, schedule and active to pin their defaults: the task is accepted, active,
  // and has an empty object as payload.
  auto other = form("POST", "/scheduler/tasks", {{"topology", "2"}, {"action", "/start-all"}});
  ASSERT_EQ(other.status, 201) << other.body;
  EXPECT_EQ(other.json()["active"], true);
  EXPECT_EQ(other.json()["payload"], json::object());

  EXPECT_EQ(s.get("/scheduler/tasks").json().size(), 2u);
  auto only = s.get("/scheduler/tasks?topology=1").json();
  // Must stop the test on a mismatch, since the next line indexes the first element.
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0]["id"], t["id"]);
  EXPECT_EQ(s.get("/scheduler/tasks/" + t["id"].get<std::string>()).json()["action"], "/stop-all");
  EXPECT_EQ(s.get("/scheduler/tasks/nope").status, 404);
  // The same twelve names that the refusal of an unknown action lists in CreateRefusals; a new
  // action changes both places.
  EXPECT_EQ(s.get("/scheduler/actions").json().size(), 12u);
  // What the run loop reads is what the API wrote.
  auto loaded = s.app().schedulerTasks->LoadTasks();
  ASSERT_TRUE(loaded.ok()) << loaded.message();
  EXPECT_EQ(loaded->size(), 2u);
}

// Each row has one reason to be refused, and the exact message is part of the contract. "[1]" is
// valid JSON but still refused, as a payload must be an object. /promote takes no files at all,
// while /apply-patch takes them but checks the extension. Topology 9 fails because the
// configuration gives it no folder to store the upload in.
TEST_F(SchedulerApi, CreateRefusals) {
  struct Case {
    std::vector<Part> parts;
    std::string error;
  } cases[] = {
      {{{"action", "/stop-all"}}, "topology é obrigatório"},
      {{{"topology", "1"}, {"action", "/reboot"}},
       "Ação inválida. Permitidas: [/apply-patch /exclusive-mode-off /exclusive-mode-on /promote /restart-all "
       "/restart-service /run-script /start-all /start-service /stop-all /stop-service /update-dictionary]"},
      {{{"topology", "1"}, {"action", "/stop-all"}, {"payload", "[1]"}}, "JSON inválido em payload"},
      {{{"topology", "1"}, {"action", "/stop-all"}, {"schedule", "{"}}, "JSON inválido em schedule"},
      {{{"topology", "1"}, {"action", "/promote"}, {"payload", R"({"destination": "P"})"}, {"files", "x", "a.ptm"}},
       "A ação '/promote' não aceita upload de arquivos"},
      {{{"topology", "1"}, {"action", "/apply-patch"}, {"files", "x", "tool.exe"}},
       "extensão não permitida para 'tool.exe' na ação '/apply-patch'"},
      {{{"topology", "9"}, {"action", "/apply-patch"}, {"files", "x", "a.ptm"}},
       "Não foi possível determinar o caminho de armazenamento para a topologia '9'"},
  };
  for (const auto& c : cases) {
    auto res = form("POST", "/scheduler/tasks", c.parts);
    EXPECT_EQ(res.status, 400) << c.error;
    EXPECT_EQ(res.json()["error"], c.error);
  }
  // Checked after all the refusals: none of them may leave a task behind, not even those turned
  // down because of their files.
  EXPECT_EQ(s.get("/scheduler/tasks").json().size(), 0u);
}

TEST_F(SchedulerApi, FilesAreStoredUnderSafeNamesAndReplacedAndRemoved) {
  auto res = form("POST", "/scheduler/tasks",
                  {{"topology", "1"},
                   {"action", "/apply-patch"},
                   {"files", "patch-1", "../../x y.PTM"},
                   {"files", "ignored", "???"}});
  ASSERT_EQ(res.status, 201) << res.body;
  std::string id = res.json()["id"];
  json files = res.json()["files"];
  // Two parts were sent and one is kept; the size is asserted before files[0] is read.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["name"], "x_y.PTM");
  EXPECT_EQ(files[0]["path"], taskFolder(id) + "/x_y.PTM");
  EXPECT_EQ(s.dir().read("bin/compiler/scheduler_tasks/" + id + "/x_y.PTM"), "patch-1");

  // Only active: everything else stays.
  auto changed = form("PUT", "/scheduler/tasks/" + id, {{"active", "false"}});
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(changed.json()["active"], false);
  EXPECT_EQ(changed.json()["files"], files);
  EXPECT_EQ(changed.json()["action"], "/apply-patch");
  EXPECT_EQ(changed.json()["created_at"], res.json()["created_at"]);

  // Sending files replaces the whole set instead of adding to it: the old x_y.PTM leaves the disk
  // and b.upd takes its place.
  auto replaced = form("PUT", "/scheduler/tasks/" + id, {{"files", "patch-2", "b.upd"}});
  ASSERT_EQ(replaced.status, 200) << replaced.body;
  EXPECT_FALSE(fs::exists(taskFolder(id) + "/x_y.PTM"));
  EXPECT_EQ(s.dir().read("bin/compiler/scheduler_tasks/" + id + "/b.upd"), "patch-2");

  // Deleting a task takes its folder of uploads along. A second delete finds no task and answers
  // 404, so the call does not pretend to succeed twice.
  auto del = s.call("DELETE", "/scheduler/tasks/" + id);
  ASSERT_EQ(del.status, 200) << del.body;
  EXPECT_EQ(del.json()["message"], "Tarefa removida");
  EXPECT_FALSE(fs::exists(taskFolder(id)));
  EXPECT_EQ(s.call("DELETE", "/scheduler/tasks/" + id).status, 404);
}

// A task created without the active field starts as active, so the first toggle switches it off
// and the second switches it on again.
TEST_F(SchedulerApi, ToggleTwiceRestoresTheFlag) {
  std::string id = form("POST", "/scheduler/tasks", {{"topology", "1"}, {"action", "/start-all"}}).json()["id"];
  auto once = s.call("PATCH", "/scheduler/tasks/" + id + "/toggle");
  ASSERT_EQ(once.status, 200) << once.body;
  // Compares the whole answer: the toggle returns just the id and the new flag, so one more key
  // would fail here.
  EXPECT_EQ(once.json(), json({{"id", id}, {"active", false}}));
  EXPECT_EQ(s.call("PATCH", "/scheduler/tasks/" + id + "/toggle").json()["active"], true);
  EXPECT_EQ(s.call("PATCH", "/scheduler/tasks/nope/toggle").status, 404);
}

// Scheduling an action needs the right its own route demands.
TEST_F(SchedulerApi, TheActionsRightIsTheCallersToHold) {
  addUser(s, "olga", "ops");
  grant(s, 1, "ops", "PROD", 1);  // may promote into PROD only
  // The outcome depends on the payload as well as on the action. A promotion to PROD alone is
  // accepted; PROD together with HOMOLOG is refused because one of the two is not granted, and an
  // empty payload is refused because it names no destination. The grant is for promoting, so a
  // patch into the same PROD stays forbidden.
  struct Case {
    std::string action, payload;
    int status;
  } cases[] = {
      {"/run-script", R"({"script_path": "/bin/true"})", 403},
      {"/update-dictionary", "{}", 403},
      {"/stop-all", "{}", 403},
      {"/stop-service", R"({"service": "appserver"})", 403},
      {"/apply-patch", R"({"environment": "PROD"})", 403},
      {"/promote", R"({"destinations": ["PROD", "HOMOLOG"]})", 403},
      {"/promote", R"({"destination": "PROD"})", 201},
      {"/promote", "{}", 403},
  };
  for (const auto& c : cases) {
    auto res =
        form("POST", "/scheduler/tasks", {{"topology", "1"}, {"action", c.action}, {"payload", c.payload}}, "olga");
    EXPECT_EQ(res.status, c.status) << c.action << " " << c.payload << ": " << res.body;
  }
  // Nor may she switch, change or delete a task she could not have made.
  std::string id = form("POST", "/scheduler/tasks", {{"topology", "1"}, {"action", "/stop-all"}}).json()["id"];
  // The task was made by admin, the default user of form(), with an action that olga was refused
  // above.
  EXPECT_EQ(as("olga", "PATCH", "/scheduler/tasks/" + id + "/toggle").status, 403);
  EXPECT_EQ(as("olga", "DELETE", "/scheduler/tasks/" + id).status, 403);
  EXPECT_EQ(form("PUT", "/scheduler/tasks/" + id, {{"active", "false"}}, "olga").status, 403);
  // Or turn her own task into one.
  std::string mine =
      form("POST", "/scheduler/tasks",
           {{"topology", "1"}, {"action", "/promote"}, {"payload", R"({"destination": "PROD"})"}}, "olga")
          .json()["id"];
  // The right is checked against the action the task would have after the change, not just the one
  // it has now.
  EXPECT_EQ(form("PUT", "/scheduler/tasks/" + mine, {{"action", "/run-script"}}, "olga").status, 403);
  // A refused change must leave the stored task as it was.
  EXPECT_EQ(s.get("/scheduler/tasks/" + mine).json()["action"], "/promote");
}

// The answer carries times in the task's own zone, with the offset written out, so 04:00 in Sao
// Paulo reads T04:00:00-03:00.
TEST_F(SchedulerApi, NextRunsInTheTasksZone) {
  std::string id =
      form("POST", "/scheduler/tasks",
           {{"topology", "1"},
            {"action", "/start-all"},
            {"schedule", R"({"type": "cron", "expression": "0 4 * * *", "timezone": "America/Sao_Paulo"})"}})
          .json()["id"];
  auto res = s.get("/scheduler/tasks/" + id + "/next-runs?count=3");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.json()["timezone"], "America/Sao_Paulo");
  auto runs = res.json()["runs"];
  ASSERT_EQ(runs.size(), 3u);
  // Dates depend on the day the test runs, so the first ten characters, the date, are cut off and
  // only time and offset are compared.
  for (const auto& r : runs) EXPECT_EQ(r.get<std::string>().substr(10), "T04:00:00-03:00") << r;
  // Comparing text is enough here: both strings have the same layout and offset, so their
  // alphabetical order is their order in time.
  EXPECT_LT(runs[0].get<std::string>(), runs[1].get<std::string>());
  // Without a count the route gives five runs. Counts of 0 and 51 are refused, not clamped to the
  // nearest allowed value.
  EXPECT_EQ(s.get("/scheduler/tasks/" + id + "/next-runs").json()["runs"].size(), 5u);
  EXPECT_EQ(s.get("/scheduler/tasks/" + id + "/next-runs?count=51").status, 400);
  EXPECT_EQ(s.get("/scheduler/tasks/" + id + "/next-runs?count=0").status, 400);
  EXPECT_EQ(s.get("/scheduler/tasks/nope/next-runs").status, 404);

  // The form's preview while the expression is typed.
  auto preview = s.get("/scheduler/next-runs?expression=30%202%20*%20*%20*&timezone=Europe/Berlin&count=2");
  ASSERT_EQ(preview.status, 200) << preview.body;
  EXPECT_EQ(preview.json()["runs"].size(), 2u);
  // Minutes end at 59, so 61 is refused, and the message has to name the field at fault so the
  // form can show it to the user.
  auto bad = s.get("/scheduler/next-runs?expression=61%20*%20*%20*%20*");
  EXPECT_EQ(bad.status, 400);
  EXPECT_NE(bad.json()["error"].get<std::string>().find("minute"), std::string::npos) << bad.body;
}

// Answers carry eight asterisks in place of the password. The same mask sent back means "leave it
// as it is", so a client can load a task, change another payload field and save it without knowing
// the password.
TEST_F(SchedulerApi, AStoredPasswordIsNeverShownAndSurvivesAnEditThatSendsTheMask) {
  auto res = form("POST", "/scheduler/tasks",
                  {{"topology", "1"},
                   {"action", "/update-dictionary"},
                   {"payload", R"({"environment": "E", "user": "admin", "password": "s3cr3t-Pw"})"},
                   {"schedule", R"({"type": "cron", "expression": "0 4 * * *"})"}});
  ASSERT_EQ(res.status, 201) << res.body;
  const std::string id = res.json()["id"];
  // Reads through the task store, because the routes would only show the mask. It loads again on
  // every call, so it sees the latest change, and takes index 0 as this test has one task.
  auto stored = [&] { return (*s.app().schedulerTasks->LoadTasks())[0].payload["password"]; };
  // Three ways a task leaves the server: the answer to its creation, the list, and the single
  // read.
  for (const auto& body : {res.body, s.get("/scheduler/tasks").body, s.get("/scheduler/tasks/" + id).body})
    EXPECT_EQ(body.find("s3cr3t-Pw"), std::string::npos) << body;
  EXPECT_EQ(res.json()["payload"]["password"], "********");

  // The payload is sent as a whole with a new environment, so the old password has to be carried
  // over into the new payload.
  auto kept = form("PUT", "/scheduler/tasks/" + id,
                   {{"payload", R"({"environment": "E2", "user": "admin", "password": "********"})"}});
  ASSERT_EQ(kept.status, 200) << kept.body;
  EXPECT_EQ(kept.body.find("s3cr3t-Pw"), std::string::npos);
  EXPECT_EQ(stored(), "s3cr3t-Pw");

  // Any text other than the mask counts as a new password.
  auto changed = form("PUT", "/scheduler/tasks/" + id,
                      {{"payload", R"({"environment": "E2", "user": "admin", "password": "n3w"})"}});
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(stored(), "n3w");
}

}  // namespace
}  // namespace bvtest
