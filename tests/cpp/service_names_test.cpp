// Service names, quoting and the small text parsers of the service backend.
#include <gtest/gtest.h>

#include "core/process.hpp"
#include "service/service.hpp"

namespace {

using namespace bv::service;

// The parts are expected even where valid is false, because messages still quote the service and
// host of a refused name.
struct SplitCase {
  std::string input;
  std::string service, host;
  bool remote, valid;
};

TEST(ServiceNames, SplitAndValidate) {
  // Spaces are trimmed only around the parts of a remote name. Having an "@" makes a name remote
  // even if one side is empty, so "svc@" is remote and invalid, not local.
  const SplitCase cases[] = {
      {"appserver", "appserver", "", false, true},
      {" appserver ", " appserver ", "", false, true},  // local names are used as written
      {" app server @ host1 ", "app server", "host1", true, true},
      {"a@b@host", "a@b", "host", true, true},  // the last "@" splits
      {"svc@10.0.0.5", "svc", "10.0.0.5", true, true},
      {"svc@my_host-1.example.com", "svc", "my_host-1.example.com", true, true},
      {"svc.service@h", "svc.service", "h", true, true},
      {"", "", "", false, false},
      {"-rf", "-rf", "", false, false},
      {"a/b", "a/b", "", false, false},
      {"../../etc/passwd", "../../etc/passwd", "", false, false},
      {"svc@", "svc", "", true, false},
      {"@host", "", "host", true, false},
      {"svc@-host", "svc", "-host", true, false},
      {"svc@bad host", "svc", "bad host", true, false},
      {"svc@host;reboot", "svc", "host;reboot", true, false},
      {"svc@.host", "svc", ".host", true, false},
      {"-x@host", "-x", "host", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("input: [" + c.input + "]");
    ServiceName n = splitRemote(c.input);
    EXPECT_EQ(n.service, c.service);
    EXPECT_EQ(n.host, c.host);
    EXPECT_EQ(n.remote, c.remote);
    EXPECT_EQ(n.valid, c.valid);
    // The label depends on remote alone: "svc@-host" is invalid and still labelled "-host".
    EXPECT_EQ(n.label(), c.remote ? c.host : "localhost");
  }
  EXPECT_EQ(baseName("app.service"), "app");
  // A single suffix is removed, not every one.
  EXPECT_EQ(baseName("app.service.service"), "app.service");
  EXPECT_EQ(baseName("app"), "app");
}

TEST(ServiceNames, ShellQuotingSurvivesARealShell) {
  const std::string samples[] = {"",
                                 "plain",
                                 "with space",
                                 "it's",
                                 "'",
                                 "''",
                                 "a'b'c",
                                 "$HOME `id` $(id) \\ \" ; & | * ? ~ # !",
                                 "new\nline\ttab"};
  for (const auto& s : samples) {
    SCOPED_TRACE(s);
    // printf '%s' prints its argument without interpreting it or adding a newline, so the output
    // must equal the sample byte for byte.
    auto r = bv::process::systemRunner().run(
        bv::process::Command::of({"sh", "-c", "printf '%s' " + shellQuote(s)}));
    ASSERT_TRUE(r.ok()) << r.err;
    EXPECT_EQ(r.out, s);
  }
  // A quote cannot be escaped inside single quotes, so the string is closed, an escaped quote
  // added, and the string opened again.
  EXPECT_EQ(shellQuote("it's"), "'it'\\''s'");
}

TEST(ServiceNames, KeyValueLines) {
  // Lines split at their first equals sign and both halves are trimmed, so the value "My =
  // Service" keeps its own. A repeated key takes the last value, and an empty key is kept.
  auto kv = parseKV("ActiveState=active\n Description = My = Service \nno equals here\nActiveState=failed\n=x\n");
  EXPECT_EQ(kv["ActiveState"], "failed");
  EXPECT_EQ(kv["Description"], "My = Service");
  EXPECT_EQ(kv[""], "x");
  // Uses count, since reading through the brackets would create the key.
  EXPECT_EQ(kv.count("no equals here"), 0u);
}

TEST(ServiceNames, ActiveStateMapping) {
  // Matching is case-sensitive. A state without a translation gets a capital first letter, which
  // leaves "Active" unchanged, and an empty state stays empty.
  const std::pair<std::string, std::string> cases[] = {
      {"active", "Running"},          {"inactive", "Stopped"},     {"failed", "Stopped"},
      {"activating", "StartPending"}, {"deactivating", "StopPending"}, {"reloading", "ContinuePending"},
      {"maintenance", "Maintenance"}, {"unknown", "Unknown"},      {"", ""},
      {"Active", "Active"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(mapActiveState(in), want) << in;
}

TEST(ServiceNames, AnsiSequencesAreRemoved) {
  // Without an "[" right after it, an escape is cut up to the next one, which stays: "a", escape,
  // "(B[ok]" becomes "a[ok]". A colour code goes as a whole.
  const std::pair<std::string, std::string> cases[] = {
      {"\x1b[0;32mactive\x1b[0m (running)", "active (running)"},
      {"\x1b[1m[ ok ]\x1b[m up", "[ ok ] up"},
      {"a\x1b(B[ok]", "a[ok]"},       // escape plus everything up to the next "["
      {"a\x1b]0;title", "a"},          // no "[" after it: the rest goes
      {"\x1b[12 not csi", "[12 not csi"},  // a lone escape before "["
      {"end\x1b", "end"},
      {"plain", "plain"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(stripAnsi(in), want);
}

TEST(ServiceNames, PathbinOfAScript) {
  // The value ends at the first blank even inside quotes, so '/opt/a b' gives /opt/a. The first
  // assignment wins, and the name must open the line apart from blanks, which rules out comments
  // and export.
  const std::pair<std::string, std::string> cases[] = {
      {"#!/bin/sh\npathbin=\"/totvs/p12/bin\"\n", "/totvs/p12/bin"},
      {"  pathbin='/opt/a b'  \n", "/opt/a"},
      {"pathbin=/opt/crlf\r\n", "/opt/crlf"},
      {"# pathbin=/commented\npathbin=/real\n", "/real"},
      {"export pathbin=/exported\n", ""},
      {"pathbin=/first\npathbin=/second\n", "/first"},
      {"PATHBIN=/upper\n", ""},
      {"no such line\n", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(extractPathbin(in), want) << in;
}

}  // namespace
