// Finding a service's executable, INI and console log, and whole-file read
// and write on another host through the loopback sshd.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "service/locate.hpp"
#include "service/service.hpp"
#include "service_fixture.hpp"
#include "test_support.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace bv::service;
using bvtest::RemoteServiceTest;
using bvtest::ServiceTest;
using Argv = std::vector<std::string>;

// The function works on the script's text alone, so none of these paths has to exist.
TEST(ServiceLocate, ExecutableFromInitScriptText) {
  // Variables are resolved whatever their order: in the BASE row DIRPRO becomes /opt/app and
  // DAEMON then /opt/app/appsrvlinux. A value naming a program loses its options and leading
  // wrappers such as nohup and env. A value naming a folder gets "/appsrvlinux" added. A relative
  // program is passed over, so "relative/app" gives way to DIR, and a program wins over a folder,
  // as in the row with carriage returns. No match gives an empty string.
  const std::pair<std::string, std::string> cases[] = {
      {"#!/bin/sh\nPROTHEUSDIR=/totvs/p12/prd/\n", "/totvs/p12/prd/appsrvlinux"},
      {"DAEMON=${DIRPRO}/appsrvlinux\nDIRPRO=/opt/app\n", "/opt/app/appsrvlinux"},
      {"DIRPRO=/opt/app\nDAEMON=${DIRPRO}/appsrvlinux\n", "/opt/app/appsrvlinux"},
      {"BASE=/opt\nDIRPRO=$BASE/app\nDAEMON=\"$DIRPRO/appsrvlinux\"\n", "/opt/app/appsrvlinux"},
      {"EXEC=\"/opt/x/bin/appsrvlinux -d\"\n", "/opt/x/bin/appsrvlinux"},
      {"CMD=\"nohup /usr/bin/env /opt/y/appsrvlinux -console\"\n", "/opt/y/appsrvlinux"},
      {"PROG=/usr/bin/java\n", "/usr/bin/java"},
      {"PROG=relative/app\nDIR=\"/opt/z/\"\n", "/opt/z/appsrvlinux"},
      {"export DAEMON=/opt/e/dbaccess64;\n", "/opt/e/dbaccess64"},
      {"DAEMON=/opt/crlf/appsrvlinux\r\nDIR=/other\r\n", "/opt/crlf/appsrvlinux"},
      {"#DAEMON=/nope/appsrvlinux\nAPPDIR=/opt/c\n", "/opt/c/appsrvlinux"},
      {"cd /opt/w && ./x\nexec \"/opt/w/dbaccess64\" -d\n", "/opt/w/dbaccess64"},
      {"pathbin=\"/srv/p1\"\nstart() { \"$pathbin/appsrvlinux\" 3600 & }\n", "/srv/p1/appsrvlinux"},
      // A pathbin folder named "appserver" is the program's folder, not the program.
      {"pathbin=\"/srv/hml/bin/appserver\"\ncd \"$pathbin\"\n\"$pathbin/appsrvlinux\" &\n", "/srv/hml/bin/appserver/appsrvlinux"},
      {"pathbin=/srv/hml/bin/appserver/\n", "/srv/hml/bin/appserver/appsrvlinux"},
      {"D1=$D2\nD2=$D3\nD3=/deep\nDAEMON=$D1/appsrvlinux\n", "/deep/appsrvlinux"},
      {"echo nothing to see\n", ""},
      {"  \n\t\n", ""},
      {"", ""},
  };
  for (const auto& [script, want] : cases) EXPECT_EQ(extractExecFromInitDScript(script), want) << script;

  // Seven levels: five passes leave the chain half expanded.
  std::string deep = "DAEMON=$A1/appsrvlinux\n";
  // Builds A1=$A2 up to A6=$A7, so the value /deep is seven names away from DAEMON; the D1 to D3
  // row above is short enough to resolve.
  for (int i = 1; i < 7; ++i) deep += "A" + std::to_string(i) + "=$A" + std::to_string(i + 1) + "\n";
  deep += "A7=/deep\n";
  std::string got = extractExecFromInitDScript(deep);
  EXPECT_NE(got, "/deep/appsrvlinux");
  // The reference still open after the last pass is dropped as empty, so the result is a plain
  // path without a dollar sign, though not the right one.
  EXPECT_EQ(got, "/appsrvlinux");
}

TEST(ServiceLocate, WindowsCommandLines) {
  // A closed pair of quotes delimits the path, spaces included. Without quotes the path ends after
  // its extension, found in either letter case and returned as written. With no known extension
  // the first word is taken, which is why the unterminated row keeps its opening quote and stops
  // at the first space.
  const std::pair<std::string, std::string> cases[] = {
      {"\"C:\\TOTVS 12\\bin\\appserver.exe\" -console -debug", "C:\\TOTVS 12\\bin\\appserver.exe"},
      {"C:\\TOTVS\\bin\\appserver.exe -console", "C:\\TOTVS\\bin\\appserver.exe"},
      {"  C:\\TOTVS\\BIN\\APPSERVER.EXE  ", "C:\\TOTVS\\BIN\\APPSERVER.EXE"},
      {"C:\\tools\\run.bat arg", "C:\\tools\\run.bat"},
      {"C:\\a.cmd\\b.exe x", "C:\\a.cmd\\b.exe"},  // .exe is looked for first, wherever it is
      {"C:\\svc\\bin -x", "C:\\svc\\bin"},
      {"\"C:\\unterminated x", "\"C:\\unterminated"},
      {"single", "single"},
      {"   ", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(parseBinaryPath(in), want) << in;

  // The instance is the name of the folder that holds the program, and only for a program called
  // exactly appsrvlinux: a longer name, a bare name without a folder and other programs give an
  // empty string.
  const std::pair<std::string, std::string> instances[] = {
      {"/totvs/p12/prd/appsrvlinux -d", "prd"},
      {"/totvs/hml/appsrvlinux", "hml"},
      {"/totvs/x/appsrvlinux2 -d", ""},
      {"appsrvlinux", ""},
      {"/usr/bin/sleep 10", ""},
  };
  for (const auto& [in, want] : instances) EXPECT_EQ(extractAppserverInstance(in), want) << in;

  // The quote inside the name is escaped in the message. The hint about the name@host form appears
  // only for names that do not use it yet.
  EXPECT_EQ(execNotFoundMsg("app\"1"),
            "service \"app\\\"1\" not found locally \u2014 if it runs on another server, use the format "
            "serviceName@hostname in the configuration");
  EXPECT_EQ(execNotFoundMsg("app@host"), "service \"app@host\" not found or executable path unknown");
}

// The folder starts empty and files are added between the checks, so the order of the writes
// matters.
TEST(ServiceLocate, IniPathsAndConsoleLog) {
  bvtest::TempDir dir;
  auto& runner = bv::process::systemRunner();
  // No INI exists yet, so the file name is a default chosen from the service or its program; the
  // path returned need not exist.
  EXPECT_EQ(resolveINIPath(runner, "appserver_prd", dir.path(), "appsrvlinux", "", false),
            (IniLocation{dir.file("appserver.ini"), "appserver.ini"}));
  EXPECT_EQ(resolveINIPath(runner, "dbaccess", dir.path(), "dbaccess64", "", false),
            (IniLocation{dir.file("dbaccess.ini"), "dbaccess.ini"}));
  // From here the folder holds just the variant spelling, which is picked over the default because
  // it exists. The service name is matched in upper case too.
  dir.write("dbacess.ini", "[General]\n");
  EXPECT_EQ(resolveINIPath(runner, "DBACESS_PRD", dir.path(), "x", "", false),
            (IniLocation{dir.file("dbacess.ini"), "dbacess.ini"}));
  EXPECT_EQ(resolveINIPath(runner, "db", dir.path(), "dbaccess64", "", false),
            (IniLocation{dir.file("dbacess.ini"), "dbacess.ini"}));  // known by its executable
  // With both spellings present, "dbaccess.ini" wins.
  dir.write("dbaccess.ini", "[General]\n");
  EXPECT_EQ(resolveINIPath(runner, "dbaccess", dir.path(), "", "", false).fileName, "dbaccess.ini");
  // The last argument selects Windows rules, so the parts are joined with a backslash even though
  // the test runs elsewhere.
  EXPECT_EQ(resolveINIPath(runner, "appserver", "C:\\TOTVS\\bin", "appserver.exe", "", true),
            (IniLocation{"C:\\TOTVS\\bin\\appserver.ini", "appserver.ini"}));

  // The search gets past a [GENERAL] section without the key, accepts the mixed-case key with
  // spaces around the equals sign, and is not overridden by the later [general]. The relative path
  // is returned as written, not resolved against the folder.
  dir.write("appserver.ini",
            "[GENERAL]\nmaxstringsize=10\n\n[General]\nConsoleFile = ../log/console.log\n[general]\nconsolefile=x\n");
  EXPECT_EQ(logFileFromINI(dir.path()), "../log/console.log");
  // The key counts only in the general section. Here and for a missing folder the answer is an
  // empty string, so a caller cannot tell the two cases apart.
  dir.write("appserver.ini", "[Environment]\nconsolefile=wrong\n");
  EXPECT_EQ(logFileFromINI(dir.path()), "");
  EXPECT_EQ(logFileFromINI(dir.file("missing")), "");
}

class LocateOnHost : public ServiceTest {};

TEST_F(LocateOnHost, LocalExecutables) {
  std::string p = host->addInitScript({.name = "bv loc 'x'"});
  // The expected location is the folder returned by addInitScript, the program name, and an empty
  // host for a local service.
  EXPECT_EQ(getExecutablePath(runner, "bv loc 'x'", false), (ExecLocation{p, "appsrvlinux", ""}));
  EXPECT_EQ(runner.commands().size(), 1u) << "the script named it: systemd is not asked";

  // With no script the unit's ExecStart is used: "/opt/bv/bin/appsrvlinux -x" is cut at its
  // arguments and then split into folder and program.
  host->addUnit({.name = "bvlu", .execStart = "/opt/bv/bin/appsrvlinux -x"});
  EXPECT_EQ(getExecutablePath(runner, "bvlu", false), (ExecLocation{"/opt/bv/bin", "appsrvlinux", ""}));
  // This ExecStart merely calls an init script. Reporting that script's folder as the program's
  // location would be wrong, so nothing is reported.
  host->addUnit({.name = "bvlinit", .execStart = "/etc/rc.d/init.d/bvlinit start"});
  EXPECT_EQ(getExecutablePath(runner, "bvlinit", false).dir, "");
  EXPECT_EQ(getExecutablePath(runner, "bvnothing", false).dir, "");

  runner.clear();
  // The check is stricter here than in splitRemote, which accepts "a@b@host" as service "a@b" on
  // "host".
  for (std::string bad : {"", "-x", "a/b", "x@bad host", "x@-h", "a@b@host"})
    EXPECT_EQ(getExecutablePath(runner, bad, false), (ExecLocation{})) << bad;
  EXPECT_TRUE(runner.commands().empty());
}

class LocateRemote : public RemoteServiceTest {};

TEST_F(LocateRemote, RemoteExecutablesAndIniFiles) {
  std::string p = host->addInitScript({.name = "bv rloc 'q'"});
  ExecLocation loc = getExecutablePath(runner, std::string("bv rloc 'q'@") + kHost, false);
  EXPECT_EQ(loc, (ExecLocation{p, "appsrvlinux", kHost}));
  // The name is quoted inside this text, and the whole text is quoted once more for sh -c, because
  // the shell on the other side takes one layer off. The loop prints the first of the two possible
  // scripts that exists and exits with 1 if there is none.
  std::string text = "for p in /etc/init.d/'bv rloc '\\''q'\\''' /etc/rc.d/init.d/'bv rloc '\\''q'\\'''; do [ -f \"$p\" ] "
                     "&& cat \"$p\" && exit 0; done; exit 1";
  // BatchMode makes ssh fail instead of asking for a password, which would hang an unattended
  // call.
  EXPECT_EQ(runner.commands().at(0),
            (Argv{"ssh", "-o", "ConnectTimeout=15", "-o", "BatchMode=yes", kHost, "sh -c " + shellQuote(text)}));

  host->addUnit({.name = "bvrlu", .execStart = "/opt/r/dbaccess64 -d"});
  runner.clear();
  EXPECT_EQ(getExecutablePath(runner, std::string("bvrlu@") + kHost, false), (ExecLocation{"/opt/r", "dbaccess64", kHost}));
  // Index 1, because the first command looked for an init script and found none.
  EXPECT_EQ(runner.commands().at(1),
            (Argv{"ssh", "-o", "ConnectTimeout=15", "-o", "BatchMode=yes", kHost,
                  "systemctl show 'bvrlu' --no-pager --property=ExecStart"}));
  // An unreachable host looks the same to the caller as a service that was not found.
  EXPECT_EQ(getExecutablePath(runner, std::string("bvrlu@") + kDownHost, false).dir, "");

  // Only the third spelling exists, and each candidate costs one ssh call, hence the three
  // commands counted below.
  bvtest::TempDir dir;
  dir.write("dbacces.ini", "[General]\n");
  runner.clear();
  EXPECT_EQ(resolveINIPath(runner, "dbaccess_prd", dir.path(), "dbaccess64", kHost, false),
            (IniLocation{dir.file("dbacces.ini"), "dbacces.ini"}));
  EXPECT_EQ(runner.commands().size(), 3u);  // dbaccess.ini, dbacess.ini, then the one that exists
  // The remote side answers in words, OK or NO. A host that cannot be reached prints neither, and
  // that is taken as "does not exist", as the check against the down host shows.
  EXPECT_EQ(runner.commands()[0], (Argv{"ssh", "-o", "ConnectTimeout=10", "-o", "BatchMode=yes", kHost,
                                        "test -f " + shellQuote(dir.file("dbaccess.ini")) + " && echo OK || echo NO"}));
  EXPECT_TRUE(fileExistsRemote(runner, dir.file("dbacces.ini"), kHost, false));
  EXPECT_FALSE(fileExistsRemote(runner, dir.file("nope.ini"), kHost, false));
  EXPECT_FALSE(fileExistsRemote(runner, dir.file("dbacces.ini"), kDownHost, false));
  // An empty host means this machine, so the file is tested locally.
  EXPECT_TRUE(fileExistsRemote(runner, dir.file("dbacces.ini"), "", false));

  dir.write("appserver.ini", "[GENERAL]\nx=1\n[General]\nconsolefile=/var/log/bv/console.log\n");
  EXPECT_EQ(logFileFromINIRemote(runner, dir.path(), kHost, false), "/var/log/bv/console.log");
  EXPECT_EQ(logFileFromINIRemote(runner, dir.path(), kDownHost, false), "");
}

TEST_F(LocateRemote, ReadAndWriteWholeFiles) {
  bvtest::TempDir dir;
  // The quotes, spaces and dollar sign must reach the remote shell as part of the name, in the
  // target as well as in its ".tmp" neighbour.
  std::string path = dir.file("odd 'name' $x.ini");
  std::string binary;
  // Every byte value once, including zero, which neither a command line nor a C string could
  // carry.
  for (int i = 0; i < 256; ++i) binary += char(i);
  // As base64 this is 400000 characters, more than Linux allows in a single argument, so the
  // content has to travel through standard input.
  std::string big(300000, 'x');
  for (const std::string& content : {std::string("[General]\r\nconsolefile=a.log\r\n"), binary, big}) {
    auto w = writeRemoteFileContent(runner, path, content, kHost, false);
    ASSERT_TRUE(w.ok()) << w.message();
    // Compared inside EXPECT_TRUE so that a mismatch does not print the whole content.
    EXPECT_TRUE(dir.read("odd 'name' $x.ini") == content);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    auto r = getRemoteFileContent(runner, path, kHost, false);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_TRUE(*r == content);
  }
  auto cmds = runner.commands();
  EXPECT_EQ(cmds.back(), (Argv{"ssh", "-o", "ConnectTimeout=15", "-o", "BatchMode=yes", kHost, "base64 " + shellQuote(path)}));
  std::string q = shellQuote(path);
  // The content is decoded into a file next to the target and moved over it only if it is not
  // empty. Since the move stays within one folder it is a rename, so a reader sees the old file or
  // the new one, not half of one. Success is reported as a word in the output.
  EXPECT_EQ(cmds[0].back(), "base64 -d > " + q + ".tmp && [ -s " + q + ".tmp ] && mv " + q + ".tmp " + q +
                                " && echo SUCCESS || echo 'ERROR: write failed'");

  // Empty content is refused and the target stays as it was.
  auto empty = writeRemoteFileContent(runner, path, "", kHost, false);
  // Nothing was decoded, so the size test fails, the move is skipped and the error text is
  // printed.
  EXPECT_EQ(empty.ok() ? "" : empty.message(), "remote write: ERROR: write failed");
  EXPECT_EQ(dir.read("odd 'name' $x.ini"), big);

  auto missing = getRemoteFileContent(runner, dir.file("none.ini"), kHost, false);
  EXPECT_EQ(missing.ok() ? "" : missing.message(), "remote read " + dir.file("none.ini") + "@bvtest-remote: exit status 1");
  auto down = getRemoteFileContent(runner, path, kDownHost, false);
  // 255 is the status ssh uses for its own failures, while the 1 above came from base64 on the
  // remote side.
  EXPECT_EQ(down.ok() ? "" : down.message(), "remote read " + path + "@bvtest-down: exit status 255");
  // The shell cannot create the temporary file in a folder that does not exist, which ends in the
  // same error text as empty content.
  auto noDir = writeRemoteFileContent(runner, dir.file("no/such/dir.ini"), "x", kHost, false);
  EXPECT_EQ(noDir.ok() ? "" : noDir.message(), "remote write: ERROR: write failed");

  runner.clear();
  // ssh would read a host with a leading dash as an option. The empty host is refused too: unlike
  // fileExistsRemote, the write does not fall back to the local machine.
  EXPECT_FALSE(getRemoteFileContent(runner, path, "-oProxyCommand=x", false).ok());
  EXPECT_FALSE(writeRemoteFileContent(runner, path, "x", "", false).ok());
  EXPECT_TRUE(runner.commands().empty());
}

}  // namespace
