#include <gtest/gtest.h>

#include <thread>

#include "core/json.hpp"
#include "topology/config_file.hpp"
#include "test_support.hpp"

using namespace bv;
using nlohmann::json;

TEST(ConfigFile, SerialisationRules) {
  auto list = json::parse(R"([{"z":1,"a":"<b>&c</b>","n":1.5,"big":9007199254740993,"e":[],"o":{},
      "u":"line\u2028sep\u2029","f":3.0,"tiny":1e-7,"huge":1e21,"ctl":"\u0001"}])");
  auto two = topology::serialize(list, 2);
  EXPECT_EQ(two,
            "[\n  {\n    \"a\": \"\\u003cb\\u003e\\u0026c\\u003c/b\\u003e\",\n    \"big\": 9007199254740993,\n"
            "    \"ctl\": \"\\u0001\",\n    \"e\": [],\n    \"f\": 3,\n    \"huge\": 1e+21,\n    \"n\": 1.5,\n"
            "    \"o\": {},\n    \"tiny\": 1e-7,\n    \"u\": \"line\\u2028sep\\u2029\",\n    \"z\": 1\n  }\n]");
  auto four = topology::serialize(json::parse(R"([{"b":1,"a":[1]}])"), 4);
  EXPECT_EQ(four, "[\n    {\n        \"a\": [\n            1\n        ],\n        \"b\": 1\n    }\n]");
  EXPECT_EQ(topology::serialize(json::array(), 2), "[]");
}

TEST(ConfigFile, FindRules) {
  auto list = json::parse(R"([{"id":7,"name":"num"},{"id":"7","name":"text"},{"id":"x","name":"first"},
                              {"id":"x","name":"second"},{"name":"noid"}])");
  EXPECT_EQ(topology::findByText(list, "7"), 0);
  EXPECT_EQ(topology::findTyped(list, "7"), 1);
  EXPECT_EQ(topology::findTyped(list, "x"), 2);
  EXPECT_EQ(topology::findByText(list, "nope"), -1);
  EXPECT_EQ(topology::findByText(json::array(), "7"), -1);
  EXPECT_EQ(topology::idText(json(2.5)), "2.5");
}

TEST(ConfigFile, ReadersRefuseBadDocuments) {
  bvtest::TempDir d;
  struct Case {
    std::string text;
    bool ok;
    size_t size;
  };
  for (auto& c : std::vector<Case>{{"[]", true, 0},
                                   {"null", true, 0},
                                   {"\xEF\xBB\xBF[]", false, 0},
                                   {"[1]", false, 0},
                                   {"{}", false, 0},
                                   {R"([{"id":"a"}])", true, 1}}) {
    d.write("config.json", c.text);
    auto r = topology::loadConfigs(d.file("config.json"));
    EXPECT_EQ(r.ok(), c.ok) << c.text;
    if (r.ok()) EXPECT_EQ(r->size(), c.size);
  }
  EXPECT_FALSE(topology::loadConfigs(d.file("absent.json")).ok());
}

TEST(ConfigFile, WritersKeepUnknownKeysAndFormat) {
  bvtest::TempDir d;
  d.write("config.json", R"([{"id":"a","custom":{"k":[1,2]},"services":["s1"]}])");
  auto st = topology::updateConfigs(d.file("config.json"), [](json& list) {
    list[0]["services"].push_back("s2");
    return Status{};
  });
  ASSERT_TRUE(st.ok());
  auto text = d.read("config.json");
  EXPECT_NE(text.find("\n  {\n    \"custom\""), std::string::npos) << text;
  EXPECT_NE(text.back(), '\n');
  auto again = topology::loadConfigs(d.file("config.json"));
  EXPECT_EQ((*again)[0]["custom"]["k"][1], 2);
  EXPECT_EQ((*again)[0]["services"].size(), 2u);

  ASSERT_TRUE(topology::updateConfigs(d.file("config.json"), [](json&) { return Status{}; }, topology::Writer::Write).ok());
  EXPECT_NE(d.read("config.json").find("\n    {\n        \"custom\""), std::string::npos);

  // A failing change writes nothing.
  auto before = d.read("config.json");
  auto bad = topology::updateConfigs(d.file("config.json"), [](json& l) {
    l.clear();
    return Status(err("nope"));
  });
  EXPECT_EQ(bad.message(), "nope");
  EXPECT_EQ(d.read("config.json"), before);
}

TEST(ConfigFile, WriteConfigGivesUpWithTheLastError) {
  bvtest::TempDir d;
  // The target is a non-empty folder: every rename fails.
  d.write("config.json/keep", "x");
  auto s = topology::writeConfig(d.file("config.json"), json::array(), {3, std::chrono::milliseconds(1)});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message().rfind("failed to write config.json after 3 attempts: rename", 0), 0u) << s.message();
  EXPECT_FALSE(std::filesystem::exists(d.file("config.json.tmp")));
}

TEST(ConfigFile, ConcurrentChangesAreNotLost) {
  bvtest::TempDir d;
  d.write("config.json", R"([{"id":"a","services":[]}])");
  std::vector<std::thread> ts;
  for (int i = 0; i < 50; ++i)
    ts.emplace_back([&, i] {
      auto s = topology::updateConfigs(d.file("config.json"), [i](json& l) {
        l[0]["services"].push_back("svc" + std::to_string(i));
        return Status{};
      });
      EXPECT_TRUE(s.ok());
    });
  for (auto& t : ts) t.join();
  auto list = topology::loadConfigs(d.file("config.json"));
  EXPECT_EQ((*list)[0]["services"].size(), 50u);
}
