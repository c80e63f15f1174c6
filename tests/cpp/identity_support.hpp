/*
 * Seeds accounts and environment grants for a test, then lets it ask whether a user may do
 * something in two ways: over HTTP with callAs, or straight on policy::Rights with the wrappers at
 * the end. addUser and grant write through the running server's own mainDB, so the TestServer
 * comes first and its later requests see the rows. A failed insert is reported by ASSERT, which
 * leaves only the helper, so the calling test goes on.
 */
#pragma once
// Helpers for the identity tests: accounts made straight in the database
// (no bcrypt round) and calls signed as a given user.
#include "auth/policy.hpp"
#include "test_support.hpp"

namespace bvtest {

inline void addUser(TestServer& s, const std::string& name, const std::string& role) {
  auto r = s.app().mainDB->run("INSERT INTO users (username, password, name, role) VALUES (?, 'x', ?, ?)",
                               {name, "Name of " + name, role});
  ASSERT_TRUE(r.ok()) << r.message();
  if (s.app().users) s.app().users->add(name);  // as the account routes do (local mode)
}

// a1 to a5 fill allow01 to allow05 in order and those left out are stored as 0, so grant(s, 1,
// "ops", "PRD", 0, 1) sets allow02 alone.
inline void grant(TestServer& s, std::int64_t topology, const std::string& group, const std::string& env,
                  int a1, int a2 = 0, int a3 = 0, int a4 = 0, int a5 = 0) {
  auto r = s.app().mainDB->run(
      "INSERT INTO environment_access (topology_id, group_id, environment, allow01, allow02, allow03, allow04, "
      "allow05) VALUES (?,?,?,?,?,?,?,?)",
      {topology, group, env, std::int64_t(a1), std::int64_t(a2), std::int64_t(a3), std::int64_t(a4),
       std::int64_t(a5)});
  ASSERT_TRUE(r.ok()) << r.message();
}

inline HttpResult callAs(TestServer& s, const std::string& user, const std::string& method, const std::string& path,
                         const std::string& body = "") {
  std::vector<std::string> h{"Authorization: Bearer " + s.token(user)};
  if (!body.empty()) h.push_back("Content-Type: application/json");
  return request(method, s.url(path), body, h);
}

// The caller-facing checks of policy::Rights, on a request taken by value.
inline bool isAdmin(const bv::auth::Access& a, bv::http::Request r) { return bv::policy::Rights(a).isAdmin(r); }
inline std::optional<bv::http::Response> requireAdmin(const bv::auth::Access& a, bv::http::Request r) {
  return bv::policy::Rights(a).requireAdmin(r);
}
inline std::optional<bv::http::Response> requireEnv(const bv::auth::Access& a, bv::http::Request r,
                                                    bv::auth::EnvPermission p, const std::string& topology,
                                                    const std::string& env) {
  // The cast carries the permission over by number, so EnvPermission and Right must keep equal
  // values for the same permission.
  return bv::policy::Rights(a).require(r, bv::policy::Right(int(p)), topology, env);
}
inline bool hasPromote(const bv::auth::Access& a, bv::http::Request r, const std::string& topology,
                       const std::string& env) {
  return bv::policy::Rights(a).has(r, bv::policy::Right::Promote, topology, env);
}

}  // namespace bvtest
