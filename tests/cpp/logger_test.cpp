/*
 * Checks how log levels are parsed and lines formatted, then runs the process-wide logger against
 * a temporary folder. That last test calls Init again to change the threshold and then fills the
 * log until it rotates, so its steps depend on their order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "core/logger.hpp"
#include "test_support.hpp"

using namespace bv::logger;

TEST(Logger, LevelsParse) {
  struct Case {
    const char* text;
    Level want;
  };
  // Case and outer blanks are ignored, and anything but debug or error, even "WARN", becomes Info.
  for (auto c : std::vector<Case>{{"debug", Level::Debug}, {" ERROR ", Level::Error}, {"WARN", Level::Info},
                                  {"info", Level::Info}, {"", Level::Info}, {"verbose", Level::Info}})
    EXPECT_EQ(ParseLevel(c.text), c.want) << c.text;
}

TEST(Logger, LineFormat) {
  EXPECT_EQ(formatRecord("[scheduler] task triggered", {{"id", "6f1c"}, {"action", "/promote"}, {"n", 3}}),
            "[scheduler] task triggered id=6f1c action=/promote n=3");
  // A value is quoted when it is empty or holds blanks, quotes or control characters.
  EXPECT_EQ(formatRecord("m", {{"k", "a b"}, {"q", "say \"hi\"\n"}, {"t", "x\ty"}, {"", ""}}),
            "m k=\"a b\" q=\"say \\\"hi\\\"\\n\" t=\"x\\ty\"");
  // 930000 ms is 930 s, or 15 * 60 + 30.
  EXPECT_EQ(formatRecord("m", {{"ok", true}, {"d", std::chrono::milliseconds(930000)}}), "m ok=true d=15m30s");
  auto line = formatLine(std::chrono::system_clock::now(), Level::Warn, "brimvale starting", {{"port", 5000}});
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} WARN: brimvale starting port=5000\n)")))
      << line;
}

// One test drives the process-wide logger: threshold, file and rotation.
TEST(Logger, ThresholdAndRotation) {
  bvtest::TempDir d;
  Init(Level::Error, d.path(), 2000, 5);
  warn("brimvale starting");
  error("boom", {{"err", "x"}});
  auto text = d.read("brimvale.log");
  EXPECT_EQ(text.find("brimvale starting"), std::string::npos);
  EXPECT_NE(text.find(" ERROR: boom err=x\n"), std::string::npos);

  Init(ParseLevel("WARN"), d.path(), 2000, 5);
  info("an info line");
  EXPECT_NE(d.read("brimvale.log").find("INFO: an info line"), std::string::npos);

  std::string filler(300, 'x');
  // Each line takes about 335 bytes, so five fit into 2000 and a sixth would not. Eighty lines
  // fill some 16 files, far more than the five rotated ones that may stay.
  for (int i = 0; i < 80; ++i) info(filler, {{"i", i}});
  int rotated = 0;
  for (auto& e : std::filesystem::directory_iterator(d.path())) {
    auto n = e.path().filename().string();
    // The hyphen keeps the active brimvale.log out of the count.
    if (n.rfind("brimvale-", 0) == 0 && n.size() > 4 && n.substr(n.size() - 4) == ".log") rotated++;
    EXPECT_LE(e.file_size(), 2000u) << n;
  }
  EXPECT_EQ(rotated, 5);
  // Every line whole: each rotated file ends on a newline.
  for (auto& e : std::filesystem::directory_iterator(d.path())) {
    auto s = d.read(e.path().filename().string());
    if (!s.empty()) EXPECT_EQ(s.back(), '\n');
  }
  Init(Level::Error, "/tmp", 5 << 20, 5);  // park the global logger somewhere harmless
}
