/*
 * Checks how the topology file is decoded, searched, cached and written, calling the store
 * directly with no server in between. Reading turns the JSON into typed records, while changes run
 * on the raw list inside update(), so keys the records do not know survive a write. The two
 * loaders differ in strictness: load() refuses a list with an element that is not an object, and
 * loadPatient() skips it and retries some failures. Tests that use the disk work in a temp folder,
 * and their later steps build on the file left by earlier ones.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "core/json.hpp"
#include "topology/config_store.hpp"
#include "test_support.hpp"

using namespace bv;
using nlohmann::json;

TEST(ConfigFile, SerialisationRules) {
  // The value of big is 2^53 + 1, which a double cannot hold, so it would come out changed if
  // integers passed through one. The other values cover escaping and number forms: 3.0 is written
  // as 3, and 1e21 as 1e+21.
  auto list = json::parse(R"([{"z":1,"a":"<b>&c</b>","n":1.5,"big":9007199254740993,"e":[],"o":{},
      "u":"line\u2028sep\u2029","f":3.0,"tiny":1e-7,"huge":1e21,"ctl":"\u0001"}])");
  auto two = topology::serialize(list, 2);
  EXPECT_EQ(two,
            "[\n  {\n    \"a\": \"\\u003cb\\u003e\\u0026c\\u003c/b\\u003e\",\n    \"big\": 9007199254740993,\n"
            "    \"ctl\": \"\\u0001\",\n    \"e\": [],\n    \"f\": 3,\n    \"huge\": 1e+21,\n    \"n\": 1.5,\n"
            "    \"o\": {},\n    \"tiny\": 1e-7,\n    \"u\": \"line\\u2028sep\\u2029\",\n    \"z\": 1\n  }\n]");
  auto four = topology::serialize(json::parse(R"([{"b":1,"a":[1]}])"), 4);
  EXPECT_EQ(four, "[\n    {\n        \"a\": [\n            1\n        ],\n        \"b\": 1\n    }\n]");
  // An empty list stays on one line, as the empty array and object inside the first document do.
  EXPECT_EQ(topology::serialize(json::array(), 2), "[]");
}

TEST(ConfigFile, FindRules) {
  auto list = json::parse(R"([{"id":7,"name":"num"},{"id":"7","name":"text"},{"id":"x","name":"first"},
                              {"id":"x","name":"second"},{"name":"noid"},{"id":2.5,"name":"frac"},
                              {"id":true,"name":"bool"}])");
  topology::Records recs;
  // Records are decoded one for one and in order, so a position in recs is also a position in
  // list. The index checks below rely on that.
  for (auto& r : list) recs.push_back(topology::Record::decode(r));
  struct Case {
    const char* id;
    const char* text;   // name found by text match, "" for none
    const char* typed;  // name found by typed match
  };
  // Id "7" shows the difference: the text match takes the number 7 at index 0, the typed match the
  // string "7" at index 1. Duplicates give the first record, a boolean id matches neither way, and
  // an empty id does not find the record that has none.
  const Case cases[] = {
      {"7", "num", "text"}, {"x", "first", "first"}, {"2.5", "frac", ""}, {"true", "", ""}, {"nope", "", ""}, {"", "", ""},
  };
  for (const auto& c : cases) {
    auto* t = topology::findText(recs, c.id);
    auto* y = topology::findTyped(recs, c.id);
    EXPECT_EQ(t ? t->name : "", c.text) << c.id;
    EXPECT_EQ(y ? y->name : "", c.typed) << c.id;
    // Subtracting the start of the vector turns the found pointer into an index, to be compared
    // with a search on the raw list. No match must give -1.
    EXPECT_EQ(topology::ConfigStore::indexText(list, c.id), t ? int(t - recs.data()) : -1) << c.id;
    EXPECT_EQ(topology::ConfigStore::indexTyped(list, c.id), y ? int(y - recs.data()) : -1) << c.id;
  }
  EXPECT_EQ(topology::findText({}, "7"), nullptr);
}

TEST(ConfigFile, RecordFieldsTakeTheirTypeOrTheAbsentValue) {
  auto r = topology::Record::decode(json::parse(R"({
      "id": "t1", "name": 42, "services": ["a", 3, "", "b@h"], "path_to_ini": [7, "/x.ini"],
      "path_to_compiler": 5, "compiler_environment": "comp", "ad_enabled": "yes", "ad_server": "srv",
      "path_to_files": [{"id": "f", "name": "F", "path": "/f", "extra": 1}, {"id": 2, "name": "n", "path": "/p"}, 3],
      "links": [{"id": "", "url": "u"}, "x"],
      "properties": [{"environment": 12, "history": 3}, {"environment": "e", "history": 2.9}, {"history": "4"}],
      "custom": {"k": [1]}})"));
  EXPECT_EQ(r.idText, "t1");
  EXPECT_TRUE(r.hasName);
  // A numeric name is taken in its text form, but a numeric path_to_compiler counts as absent and
  // gives an empty string.
  EXPECT_EQ(r.name, "42");
  // The number is dropped while the empty string stays, since it does have the right type.
  EXPECT_EQ(r.services, (std::vector<std::string>{"a", "", "b@h"}));
  EXPECT_EQ(r.pathToIni, std::vector<std::string>{"/x.ini"});
  // listText keeps the number as "7", which the typed pathToIni leaves out.
  EXPECT_EQ(r.listText("path_to_ini"), (std::vector<std::string>{"7", "/x.ini"}));
  EXPECT_EQ(r.pathToCompiler, "");
  EXPECT_EQ(r.compilerEnvironment, "comp");
  EXPECT_FALSE(r.adEnabled);
  EXPECT_EQ(r.adServer, "srv");
  // Of three entries one remains: the second has a numeric id and the third is no object.
  ASSERT_EQ(r.pathToFiles.size(), 1u);
  EXPECT_EQ(r.pathToFiles[0].raw["extra"], 1);
  ASSERT_EQ(r.links.size(), 1u);
  EXPECT_EQ(r.links[0].id, "");
  EXPECT_TRUE(r.links[0].name.is_null());
  ASSERT_EQ(r.properties.size(), 3u);
  EXPECT_EQ(r.properties[0].environment, "12");
  EXPECT_EQ(r.properties[0].history, 3);
  // history is read in its plain text form: a fraction is no count, a numeral in a string is.
  EXPECT_EQ(r.properties[1].history, 0);
  EXPECT_EQ(r.properties[2].history, 4);
  EXPECT_EQ(r.raw["custom"]["k"][0], 1);

  auto bare = topology::Record::decode(json::parse(R"({"name": null})"));
  // A null name counts as no name at all.
  EXPECT_FALSE(bare.hasName);
  EXPECT_TRUE(bare.id.is_null());
  // A record without an id must not match an empty search text.
  EXPECT_FALSE(bare.matchesText(""));
}

TEST(ConfigFile, ReadersRefuseBadDocuments) {
  bvtest::TempDir d;
  // The size is compared only when the load is expected to work. A file holding null counts as an
  // empty list, while a leading byte order mark is refused.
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
    // A new store for each text, so no list cached from the previous one can play a part.
    auto r = topology::ConfigStore(d.file("config.json")).load();
    EXPECT_EQ(r.ok(), c.ok) << c.text;
    if (r.ok()) {
      EXPECT_EQ((*r)->size(), c.size);
    } else {
      EXPECT_EQ(r.error().code, topology::kInvalidConfig) << c.text;
    }
  }
  auto absent = topology::ConfigStore(d.file("absent.json")).load();
  ASSERT_FALSE(absent.ok());
  // A missing file gives the system's own error code, so callers can tell it from a document that
  // is there but invalid.
  EXPECT_EQ(absent.error().code, ENOENT);
}

TEST(ConfigFile, WritersKeepUnknownKeysAndFormat) {
  bvtest::TempDir d;
  d.write("config.json", R"([{"id":"a","custom":{"k":[1,2]},"services":["s1"]}])");
  topology::ConfigStore store(d.file("config.json"));
  // The callback edits the raw list in place, and returning a good status is what lets the change
  // be written.
  auto st = store.update([](json& list) {
    list[0]["services"].push_back("s2");
    return Status{};
  });
  ASSERT_TRUE(st.ok());
  auto text = d.read("config.json");
  EXPECT_NE(text.find("\n  {\n    \"custom\""), std::string::npos) << text;
  // The file is written without a final line feed.
  EXPECT_NE(text.back(), '\n');
  auto again = store.load();
  // The first star opens the result and the second the shared list inside it.
  EXPECT_EQ((**again)[0].raw["custom"]["k"][1], 2);
  EXPECT_EQ((**again)[0].services, (std::vector<std::string>{"s1", "s2"}));

  // The callback changes nothing, yet the file is rewritten, now indented by four spaces.
  ASSERT_TRUE(store.update([](json&) { return Status{}; }, topology::ConfigStore::Format::Retried).ok());
  EXPECT_NE(d.read("config.json").find("\n    {\n        \"custom\""), std::string::npos);

  // A failing change writes nothing.
  auto before = d.read("config.json");
  // The list is emptied before the failure is returned, which proves that edits made by a failing
  // callback do not reach the disk.
  auto bad = store.update([](json& l) {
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
  // Three attempts with a pause of one millisecond, which keeps the test short.
  auto s = topology::writeConfig(d.file("config.json"), json::array(), {3, std::chrono::milliseconds(1)});
  ASSERT_FALSE(s.ok());
  // Searching backwards from position 0 makes this a test of the start of the message, so the
  // system's reason may follow it.
  EXPECT_EQ(s.message().rfind("failed to write config.json after 3 attempts: rename", 0), 0u) << s.message();
  // The temporary file must be gone after the last failed attempt.
  EXPECT_FALSE(std::filesystem::exists(d.file("config.json.tmp")));
}

TEST(ConfigFile, ConcurrentChangesAreNotLost) {
  bvtest::TempDir d;
  d.write("config.json", R"([{"id":"a","services":[]}])");
  topology::ConfigStore store(d.file("config.json"));
  std::vector<std::thread> ts;
  for (int i = 0; i < 50; ++i)
    ts.emplace_back([&, i] {
      // The append happens inside the callback, so reading, changing and writing are one step of
      // the store. Loading first and updating later would let two threads start from the same
      // list.
      auto s = store.update([i](json& l) {
        l[0]["services"].push_back("svc" + std::to_string(i));
        return Status{};
      });
      EXPECT_TRUE(s.ok());
    });
  for (auto& t : ts) t.join();
  auto list = store.load();
  EXPECT_EQ((**list)[0].services.size(), 50u);
}

TEST(ConfigFile, StoreDecodesEachVersionOfTheFileOnce) {
  bvtest::TempDir d;
  d.write("config.json", R"([{"id":"a","name":"A"}])");
  topology::ConfigStore store(d.file("config.json"));
  auto first = store.load();
  auto second = store.load();
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->get(), second->get());  // the same decoded list

  // An edit by hand (new size) is seen at once; so is a replace by rename.
  d.write("config.json", R"([{"id":"a","name":"AB"}])");
  auto edited = store.load();
  EXPECT_EQ((**edited)[0].name, "AB");
  // This text is exactly as long as the one it replaces, so the file size alone could not reveal
  // the swap.
  d.write("other.json", R"([{"id":"b","name":"XY"}])");
  std::filesystem::rename(d.file("other.json"), d.file("config.json"));
  EXPECT_EQ((**store.load())[0].name, "XY");

  // A write through the store is seen by the next load.
  ASSERT_TRUE(store.update([](json& l) {
    l[0]["name"] = "YZ";
    return Status{};
  }).ok());
  EXPECT_EQ((**store.load())[0].name, "YZ");
  // A failed load is not cached as a success.
  d.write("config.json", "[1]");
  // The earlier good list must not be handed out in place of the error either.
  EXPECT_FALSE(store.load().ok());
}

TEST(ConfigFile, PatientLoadRetriesOnlyWhatCanHeal) {
  bvtest::TempDir d;
  auto t0 = std::chrono::steady_clock::now();
  auto missing = topology::ConfigStore(d.file("absent.json")).loadPatient();
  EXPECT_FALSE(missing.ok());
  // A missing file is reported at once: the limit of 40 ms leaves no room for the waiting measured
  // below.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(40));

  d.write("obj.json", "{}");
  t0 = std::chrono::steady_clock::now();
  auto obj = topology::ConfigStore(d.file("obj.json")).loadPatient();
  EXPECT_FALSE(obj.ok());
  // A file with the wrong content may be one that is still being written, so it is tried again.
  // The 150 ms are the least time those attempts must take together.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));

  d.write("null.json", "null");
  auto n = topology::ConfigStore(d.file("null.json")).loadPatient();
  ASSERT_TRUE(n.ok());
  EXPECT_TRUE((*n)->empty());

  // Elements that are not objects are skipped here (the strict load refuses them).
  d.write("ok.json", R"([{"id":1.5e300,"x":"y"}, 3])");
  auto ok = topology::ConfigStore(d.file("ok.json")).loadPatient();
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ((*ok)->size(), 1u);
  // A number used as an id gets the same text form as in written files, with a plus sign in the
  // exponent.
  EXPECT_EQ((**ok)[0].idText, "1.5e+300");
}
