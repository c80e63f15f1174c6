/*
 * Exercises forum message storage and the /get-forum route, giving each test its own TestServer so
 * that row ids start at 1. Messages go in through storeForumMessage on the main database and come
 * back either from lastForumRows or as JSON over HTTP, with each row wrapped in an object under
 * "data". The last test drops the table to reach the error path.
 */
#include <gtest/gtest.h>

#include "realtime/forum.hpp"
#include "test_support.hpp"

using bvtest::TestServer;
using nlohmann::json;

TEST(RealtimeForum, StoresTextKeysAndEmptiesTheRest) {
  TestServer s;
  auto& db = *s.app().mainDB;
  ASSERT_TRUE(bv::realtime::storeForumMessage(db, json{{"channel", "forum"},
                                                       {"user_id", "ana"},
                                                       {"user_name", "Ana"},
                                                       {"content", "olá"},
                                                       {"date", "2024-05-31"},
                                                       {"time", "14:03:09"},
                                                       {"extra", "ignored"}})
                  .ok());
  // A number, a null and an array stand where text is expected; storing still succeeds, and these
  // read back as "" just like the keys left out.
  ASSERT_TRUE(bv::realtime::storeForumMessage(db, json{{"content", 42}, {"user_name", nullptr}, {"date", json::array()}}).ok());

  auto rows = bv::realtime::lastForumRows(db);
  ASSERT_TRUE(rows.ok()) << rows.message();
  ASSERT_EQ(rows->size(), 2u);
  auto first = (*rows)[0]["data"];
  EXPECT_TRUE(first["uid"].is_string());
  EXPECT_FALSE(first["uid"].get<std::string>().empty());
  EXPECT_EQ(first["uid"].get<std::string>().find_first_not_of("0123456789abcdef"), std::string::npos);
  // The uid cannot be predicted, so only its form is checked before it is removed. The exact
  // comparison that follows also proves that "extra" was not kept.
  first.erase("uid");
  EXPECT_EQ(first, (json{{"id", 1},
                         {"date", "2024-05-31"},
                         {"time", "14:03:09"},
                         {"user_id", "ana"},
                         {"user_name", "Ana"},
                         {"content", "olá"},
                         {"destination", "forum"}}));
  auto second = (*rows)[1]["data"];
  for (auto k : {"date", "time", "user_id", "user_name", "content"}) EXPECT_EQ(second[k], "") << k;
}

TEST(RealtimeForum, GetForumServesTheLastFiftyOldestFirst) {
  TestServer s;
  EXPECT_EQ(s.get("/get-forum").body, "[]\n");
  for (int i = 1; i <= 60; ++i)
    ASSERT_TRUE(bv::realtime::storeForumMessage(*s.app().mainDB, json{{"content", "m" + std::to_string(i)}}).ok());
  auto r = s.get("/get-forum");
  ASSERT_EQ(r.status, 200);
  auto rows = r.json();
  ASSERT_EQ(rows.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(rows[i].size(), 1u);
    // Of 60 stored messages m1 to m10 fall away, so index 0 holds m11 and index 49 holds m60.
    EXPECT_EQ(rows[i]["data"]["content"], "m" + std::to_string(i + 11));
    EXPECT_EQ(rows[i]["data"]["id"], i + 11);
  }
}

TEST(RealtimeForum, DatabaseErrorsAnswer500) {
  TestServer s;
  ASSERT_TRUE(s.app().mainDB->exec("DROP TABLE forum").ok());
  auto r = s.get("/get-forum");
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.json()["error"].get<std::string>().find("forum"), std::string::npos);
}
