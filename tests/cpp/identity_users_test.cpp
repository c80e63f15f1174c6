/*
 * Drives the user, group and token routes of a running TestServer, mostly through tables of signed
 * calls that name the caller, the request and the expected answer. runSteps plays a table from top
 * to bottom against one server, so a row depends on what the rows above it created, changed or
 * deleted. What a table can't express, such as signing in with a password or the shape of a
 * listing, is checked in the test body after the table has run.
 */
#include <gtest/gtest.h>

#include "identity_support.hpp"

using bvtest::TestServer;

namespace {

// The tables fill these fields by position, so a change of order here means a change in each row.
struct Step {
  std::string user;
  std::string method;
  std::string path;
  std::string body;
  long status;
  std::string answer;  // exact body when it starts with "{", else a substring
};

// Uses EXPECT throughout, so a wrong step is reported and the rest still run. When several steps
// fail, start with the lowest index (counted from 0), as later ones may only be its consequence.
void runSteps(TestServer& s, const std::vector<Step>& steps) {
  for (size_t i = 0; i < steps.size(); ++i) {
    const auto& st = steps[i];
    auto r = bvtest::callAs(s, st.user, st.method, st.path, st.body);
    std::string where = "step " + std::to_string(i) + ": " + st.method + " " + st.path + " " + st.body;
    EXPECT_EQ(r.status, st.status) << where << "\n" << r.body;
    // A JSON answer is compared byte for byte, with the newline the server puts after the body, so
    // key order and letter case count. Database errors are matched by a fragment such as "UNIQUE",
    // since their full text belongs to the database.
    if (!st.answer.empty() && st.answer[0] == '{')
      EXPECT_EQ(r.body, st.answer + "\n") << where;
    else
      EXPECT_NE(r.body.find(st.answer), std::string::npos) << where << "\n" << r.body;
  }
}

// The text is pasted in without escaping, so it must hold no double quote or backslash. msg("ok")
// gives {"message":"ok"}.
std::string msg(const std::string& m) { return R"({"message":")" + m + "\"}"; }
std::string error(const std::string& m) { return R"({"error":")" + m + "\"}"; }

// Goes through the real password check, unlike callAs, which signs a token directly. Any status
// other than 200 counts as a refusal.
bool signIn(TestServer& s, const std::string& user, const std::string& password) {
  auto r = s.post("/oauth", nlohmann::json{{"username", user}, {"password", password}}.dump(), false);
  return r.status == 200;
}

}  // namespace

TEST(IdentityUsers, LifeCycleWithMessages) {
  TestServer s;
  // One answer covers a missing role, a role that is a number and a body that is not JSON.
  const std::string kRequired = error("Username, password, and role are required");
  // The row order matters: the duplicate POST needs the first one to have succeeded, and the
  // second GET shows what the PUT left. Theme starts as "light" though the POST never sent it, and
  // an explicit null clears it. An empty password, a password of the wrong type and an unknown key
  // don't count as fields, so a PUT with nothing else has nothing to update.
  runSteps(s, {
      {"admin", "POST", "/users", R"({"username":"ana","password":"pw"})", 400, kRequired},
      {"admin", "POST", "/users", R"({"username":"ana","password":"pw","role":7})", 400, kRequired},
      {"admin", "POST", "/users", "not json", 400, kRequired},
      {"admin", "POST", "/users",
       R"({"username":"ana","password":"pw1","name":"Ana","role":"ops","email":"a@x","company":"C","cellphone":"9"})",
       201, msg("User 'ana' created successfully.")},
      {"admin", "POST", "/users", R"({"username":"ana","password":"pw","role":"ops"})", 409, "UNIQUE"},
      {"admin", "GET", "/users/ana", "", 200,
       R"({"username":"ana","name":"Ana","role":"ops","email":"a@x","company":"C","theme":"light","cellphone":"9"})"},
      {"admin", "GET", "/userinfo/ana", "", 200, R"({"name":"Ana"})"},
      {"admin", "GET", "/users/nobody", "", 404, error("User not found")},
      {"admin", "GET", "/userinfo/nobody", "", 404, error("User not found")},
      {"admin", "PUT", "/users/ana", R"({"name":"Ana B","theme":null,"password":"pw2"})", 200,
       msg("User 'ana' updated successfully.")},
      {"admin", "GET", "/users/ana", "", 200,
       R"({"username":"ana","name":"Ana B","role":"ops","email":"a@x","company":"C","theme":null,"cellphone":"9"})"},
      {"admin", "PUT", "/users/ana", R"({"password":""})", 400, error("No fields to update")},
      {"admin", "PUT", "/users/ana", R"({"password":5,"unknown":1})", 400, error("No fields to update")},
      {"admin", "PUT", "/users/ana", R"([1])", 400, error("Invalid JSON")},
      {"admin", "PUT", "/users/ghost", R"({"name":"G"})", 404, error("User not found")},
      {"admin", "DELETE", "/users/ghost", "", 404, error("User not found")},
  });
  // The PUT replaced pw1 by pw2, and the refused updates after it, with an empty and a numeric
  // password, must not have touched it.
  EXPECT_FALSE(signIn(s, "ana", "pw1"));
  EXPECT_TRUE(signIn(s, "ana", "pw2"));

  auto list = s.get("/users").json();
  ASSERT_TRUE(list.is_array());
  // The two are admin, present from the start, and ana.
  ASSERT_EQ(list.size(), 2u);
  for (auto& u : list) {
    EXPECT_FALSE(u.contains("password"));
    // The listing leaves theme out, although the route for a single user returns it.
    EXPECT_FALSE(u.contains("theme"));
    EXPECT_TRUE(u.contains("cellphone"));
  }

  runSteps(s, {
      {"admin", "DELETE", "/users/ana", "", 200, msg("User 'ana' deleted successfully.")},
      {"admin", "DELETE", "/users/ana", "", 404, error("User not found")},
      {"admin", "GET", "/users/ana", "", 404, error("User not found")},
  });
}

// The insert leaves the name column NULL, so the account exists, yet /userinfo answers as if it
// did not.
TEST(IdentityUsers, UserInfoNeedsAName) {
  TestServer s;
  ASSERT_TRUE(s.app().mainDB->run("INSERT INTO users (username, password, role) VALUES ('noname', 'x', 'ops')").ok());
  auto r = s.get("/userinfo/noname");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, error("User not found") + "\n");
}

// Users may change their own record but not their role, and the mere presence of "role" refuses
// the whole request. Once boss has made bob an admin, bob's next call may change carl.
TEST(IdentityUsers, SelfUpdateRules) {
  TestServer s;
  bvtest::addUser(s, "bob", "ops");
  bvtest::addUser(s, "carl", "ops");
  bvtest::addUser(s, "boss", "Admin");
  const std::string kNotAuthorized = error("You are not authorized to update users.");
  const std::string kAdminOnly = error("Access denied. Admin privileges required.");
  runSteps(s, {
      {"bob", "PUT", "/users/bob", R"({"name":"Bobby","email":"b@x"})", 200, msg("User 'bob' updated successfully.")},
      {"bob", "PUT", "/users/bob", R"({"role":"admin"})", 403, kNotAuthorized},
      // Even restating the same role is refused.
      {"bob", "PUT", "/users/bob", R"({"name":"B","role":"ops"})", 403, kNotAuthorized},
      {"bob", "PUT", "/users/carl", R"({"name":"C"})", 403, kNotAuthorized},
      {"bob", "PUT", "/users/bob", "{", 400, error("Invalid JSON")},
      {"bob", "DELETE", "/users/carl", "", 403, kAdminOnly},
      {"bob", "POST", "/users", R"({"username":"x","password":"p","role":"ops"})", 403, kAdminOnly},
      // Role "Admin" in any letter case is an administrator.
      {"boss", "PUT", "/users/bob", R"({"role":"admin"})", 200, msg("User 'bob' updated successfully.")},
      {"bob", "PUT", "/users/carl", R"({"role":"dev"})", 200, msg("User 'carl' updated successfully.")},
  });
  // The refused updates carried the name "B" for bob, so finding "Bobby" shows that a refusal
  // writes no part of the request.
  auto bob = s.get("/users/bob").json();
  EXPECT_EQ(bob["name"], "Bobby");
  EXPECT_EQ(bob["email"], "b@x");
  EXPECT_EQ(s.get("/users/carl").json()["role"], "dev");
}

TEST(IdentityUsers, DeletedUsersTokenIsRefused) {
  TestServer s;
  bvtest::addUser(s, "temp", "ops");
  // Signed once and used on both sides of the deletion, so the account's removal is the only
  // difference between the two calls.
  std::string tok = s.token("temp");
  auto before = bvtest::request("GET", s.url("/validate"), "", {"Authorization: Bearer " + tok});
  EXPECT_EQ(before.status, 200);
  EXPECT_EQ(s.call("DELETE", "/users/temp").status, 200);
  auto after = bvtest::request("GET", s.url("/validate"), "", {"Authorization: Bearer " + tok});
  EXPECT_EQ(after.status, 401);
  EXPECT_EQ(after.body, R"({"message":"Invalid token!"})" "\n");
  // A token for a name that never existed is refused the same way.
  auto never = bvtest::request("GET", s.url("/version"), "", {"Authorization: Bearer " + s.token("ghost")});
  EXPECT_EQ(never.status, 401);
}

TEST(IdentityGroups, LifeCycleWithMessages) {
  TestServer s;
  bvtest::addUser(s, "bob", "ops");
  const std::string kAdminOnly = error("Access denied. Admin privileges required.");
  // A numeric group_id is refused as bad JSON, while a missing "active" gets as far as the
  // database and returns its NOT NULL error with 500. The boolean true is stored as 1. Messages
  // differ in case between routes ("group not found" on GET, "Group not found" on PUT and DELETE),
  // and the exact comparison holds them to that.
  runSteps(s, {
      {"admin", "POST", "/groups", R"({"group_id":"ops","name":"Operations","active":1})", 201,
       msg("Group 'ops' created successfully.")},
      {"admin", "POST", "/groups", R"({"group_id":"ops","name":"Again","active":1})", 409, "UNIQUE"},
      {"admin", "POST", "/groups", R"({"group_id":5,"name":"Five","active":1})", 400, error("Invalid JSON")},
      {"admin", "POST", "/groups", R"({"group_id":"na","name":"No active"})", 500, "NOT NULL"},
      {"admin", "POST", "/groups", R"({"group_id":"dev","name":"Dev","active":true})", 201,
       msg("Group 'dev' created successfully.")},
      {"admin", "GET", "/groups/ops", "", 200, R"({"group_id":"ops","name":"Operations","active":1})"},
      {"admin", "GET", "/groups/dev", "", 200, R"({"group_id":"dev","name":"Dev","active":1})"},
      {"admin", "GET", "/groups/none", "", 404, error("group not found")},
      {"admin", "PUT", "/groups/ops", R"({"other":1})", 400, error("No fields to update")},
      {"admin", "PUT", "/groups/ops", R"("text")", 400, error("Invalid JSON")},
      {"admin", "PUT", "/groups/none", R"({"name":"N"})", 404, error("Group not found")},
      {"admin", "PUT", "/groups/ops", R"({"active":0})", 200, msg("group 'ops' updated successfully.")},
      {"admin", "GET", "/groups/ops", "", 200, R"({"group_id":"ops","name":"Operations","active":0})"},
      {"bob", "GET", "/groups/ops", "", 200, "Operations"},
      {"bob", "POST", "/groups", R"({"group_id":"x","name":"X","active":1})", 403, kAdminOnly},
      {"bob", "PUT", "/groups/ops", R"({"active":1})", 403, kAdminOnly},
      {"bob", "DELETE", "/groups/ops", "", 403, kAdminOnly},
      {"admin", "DELETE", "/groups/ops", "", 200, msg("Group 'ops' deleted successfully.")},
      {"admin", "DELETE", "/groups/ops", "", 404, error("Group not found")},
  });
  auto all = s.get("/groups").json();
  ASSERT_TRUE(all.is_array());
  EXPECT_EQ(all.size(), 2u);  // admin and dev
  // A deleted group's members keep their role.
  EXPECT_EQ(s.get("/users/bob").json()["role"], "ops");
}
