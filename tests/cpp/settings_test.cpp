/*
 * Writes small files into a temporary folder and checks what the configuration code makes of them.
 * The INI cases pair a text with a check on the loaded values, covering defaults, clean-up of
 * values and malformed input. The cache test follows a read counter through repeated reads, a
 * changed file and an explicit invalidation.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/settings.hpp"
#include "test_support.hpp"

using bv::config::LoadINI;

TEST(Settings, LoadINIValues) {
  bvtest::TempDir d;
  struct Case {
    std::string ini;
    std::function<void(const bv::config::AppConfig&)> check;
  };
  // A number that is empty or can't be parsed falls back to its default, 5000 for the port.
  // Section names are case-sensitive, so [Setup] is not read as [setup], while the platform value
  // is trimmed and compared without regard to case.
  std::vector<Case> cases = {
      {"[setup]\napp_port = abc\nkill_service_timeout =\n",
       [](auto& c) {
         EXPECT_EQ(c.AppPort, 5000);
         EXPECT_EQ(c.KillServiceTimeout, 60);
       }},
      {"[setup]\nplatform = Windows \n", [](auto& c) { EXPECT_TRUE(c.IsWindows); }},
      {"[setup]\nplatform = win\n", [](auto& c) { EXPECT_FALSE(c.IsWindows); }},
      {"[setup]\nlog_level = debug\n", [](auto& c) { EXPECT_EQ(c.LogLevel, "DEBUG"); }},
      {"[setup]\n", [](auto& c) { EXPECT_EQ(c.LogLevel, "INFO"); }},
      {"[setup]\ndb_remote_url = http://main:5000///\n",
       [](auto& c) { EXPECT_EQ(c.DBRemoteURL, "http://main:5000"); }},
      {"[setup]\ntenant_name = Acme; Filial #2\n", [](auto& c) { EXPECT_EQ(c.TenantName, "Acme; Filial #2"); }},
      {"[setup]\ntenant_code = \"T 01\"\napp_port: 6000\n",
       [](auto& c) {
         EXPECT_EQ(c.TenantCode, "T 01");
         EXPECT_EQ(c.AppPort, 6000);
       }},
      // A stray line anywhere means defaults for everything.
      {"[setup]\napp_port = 6000\n[other]\nstray line\n", [](auto& c) { EXPECT_EQ(c.AppPort, 5000); }},
      {"[Setup]\napp_port = 6000\n", [](auto& c) { EXPECT_EQ(c.AppPort, 5000); }},
  };
  for (auto& c : cases) {
    d.write("b.ini", c.ini);
    auto cfg = LoadINI(d.file("b.ini"));
    SCOPED_TRACE(c.ini);
    c.check(cfg);
    // The path is recorded even when the content was rejected and defaults were used.
    EXPECT_EQ(cfg.INIPath, d.file("b.ini"));
  }
  auto missing = LoadINI(d.file("none.ini"));
  EXPECT_EQ(missing.AppPort, 5000);
  EXPECT_EQ(missing.ApplyTimeout, 900);
  EXPECT_EQ(missing.RestartManualServices, 1);
}

TEST(Settings, FileCacheRereadsOnlyWhenChanged) {
  bvtest::TempDir d;
  d.write("config.json", "[1]");
  // The test works with differences from this value, since reads made earlier in the same process
  // may already have raised the counter.
  auto before = bv::config::cacheFileReads();
  auto a = bv::config::ReadFileCached(d.file("config.json"));
  auto b = bv::config::ReadFileCached(d.file("config.json"));
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->get(), b->get());  // same shared bytes
  EXPECT_EQ(bv::config::cacheFileReads() - before, 1u);
  // The new text has 9 bytes against 3, so the file differs in size even if both writes share a
  // timestamp.
  d.write("config.json", "[1, 2, 3]");
  auto c = bv::config::ReadFileCached(d.file("config.json"));
  EXPECT_EQ(**c, "[1, 2, 3]");
  bv::config::InvalidateConfigCache(d.file("config.json"));
  auto e = bv::config::ReadFileCached(d.file("config.json"));
  // The three reads are the first one, the one after the change and the one after the
  // invalidation, which forces a reread of an unchanged file.
  EXPECT_EQ(bv::config::cacheFileReads() - before, 3u);
}

