// Windows-host forms, checked by the command lines they produce and by how
// they read the answers (there is no Windows host to run them on here).
#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "service/locate.hpp"
#include "service/service.hpp"
#include "service/windows.hpp"
#include "service_fixture.hpp"

namespace {

using namespace bv::service;
using bvtest::ScriptedRunner;
using Argv = std::vector<std::string>;
using bv::process::RunResult;

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// No process is started in this test: the wrappers return a command whose argv can be compared as
// it stands. An empty host means the local machine, which leaves out -ComputerName in PowerShell
// and the \\host argument of sc.exe.
TEST(ServiceWindows, QuotingAndWrappers) {
  // Inside a single-quoted PowerShell literal a quote is written twice, so 'PRD' becomes ''PRD''.
  // $env:x needs no escape, since single quotes stop expansion.
  EXPECT_EQ(windows::psQuote("TOTVS 'PRD' $env:x"), "'TOTVS ''PRD'' $env:x'");
  EXPECT_EQ(windows::invoke("", "Get-Date"), "Invoke-Command -ScriptBlock { Get-Date }");
  EXPECT_EQ(windows::invoke("srv01", "Get-Date"), "Invoke-Command -ComputerName srv01 -ScriptBlock { Get-Date }");
  // The C++ literal stands for \\srv01. The service name with its space stays one argv element, so
  // no quotes are added to it.
  EXPECT_EQ(windows::sc("srv01", "start", "TOTVS PRD").argv, (Argv{"sc.exe", "\\\\srv01", "start", "TOTVS PRD"}));
  EXPECT_EQ(windows::sc("", "stop", "x").argv, (Argv{"sc.exe", "stop", "x"}));
  Argv ps = windows::powershell("Get-Date").argv;
  // With ErrorActionPreference at Stop, a cmdlet error that would otherwise be printed and passed
  // over ends the script, so the failure reaches the exit code.
  EXPECT_EQ(ps, (Argv{"powershell", "-NoProfile", "-NonInteractive", "-Command",
                      "$ErrorActionPreference = 'Stop'; Get-Date"}));
}

TEST(ServiceWindows, StartAndEscalatingStop) {
  // Check says "still running" once: the kill follows.
  ScriptedRunner runner([](const Argv& a) {
    // Exit code 0 serves both halves of the test: sc.exe reports a started service, and the status
    // check after the stop reads 0 as "still running", which brings on the kill.
    return ScriptedRunner::exited(0, a[0] == "sc.exe" ? "SERVICE_NAME: x\n STATE: 2 START_PENDING\n" : "");
  });
  // The part after @ is the host and the rest is the service name, so the quotes around PRD belong
  // to the name. They appear unchanged in the message and in the sc.exe argument, which is no
  // PowerShell text.
  ActionResult s = StartService(runner, "TOTVS 'PRD'@srv01", true, 60);
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(s.message, "service 'TOTVS 'PRD'' started on srv01");
  EXPECT_EQ(runner.commands()[0].argv, (Argv{"sc.exe", "\\\\srv01", "start", "TOTVS 'PRD'"}));
  EXPECT_EQ(runner.commands()[0].timeout, std::chrono::seconds(60));

  ActionResult k = StopServiceWithTimeout(runner, "TOTVS 'PRD'@srv01", true, 60);
  EXPECT_EQ(k.message, "service 'TOTVS 'PRD'' forcefully stopped on srv01");
  auto cmds = runner.commands();
  // The runner kept the start from above, so index 0 is the start, 1 the stop, 2 the check and 3
  // the kill. The assert ends the test before an index could run past the list.
  ASSERT_EQ(cmds.size(), 4u);
  const std::string lookup = "Get-Service | Where-Object { $_.Name -eq 'TOTVS ''PRD''' } | Select-Object -First 1";
  // The wait inside the script is 58 seconds for the 60 passed in, so it gives up two seconds
  // before that limit. The lookup filters by -eq on a quoted name, and a service that isn't found
  // leaves $s empty and skips the stop.
  EXPECT_EQ(cmds[1].argv.back(),
            "$ErrorActionPreference = 'Stop'; Invoke-Command -ComputerName srv01 -ScriptBlock { $s = " + lookup +
                "; if ($s) { $s | Stop-Service -Force -NoWait; $s.WaitForStatus('Stopped', [TimeSpan]::FromSeconds(58)) } }");
  // The status is read on the remote host, but the exit statements stand outside the script block
  // so that they set the code of the local powershell process. An empty $st, from a missing
  // service, falls through to exit 1 just like 'Stopped'.
  EXPECT_EQ(cmds[2].argv.back(), "$ErrorActionPreference = 'Stop'; $st = Invoke-Command -ComputerName srv01 -ScriptBlock { $s = " +
                                     lookup + "; if ($s) { $s.Status.ToString() } }; if ($st -and $st -ne 'Stopped') { exit 0 }; exit 1");
  EXPECT_TRUE(has(cmds[3].argv.back(), "Stop-Process -Id $p -Force"));
  EXPECT_TRUE(has(cmds[3].argv.back(), "$_.Name -eq 'TOTVS ''PRD'''"));

  // The check fails (stopped, or the host is gone): no kill.
  ScriptedRunner stopped([](const Argv& a) { return ScriptedRunner::exited(has(a.back(), "exit 0") ? 1 : 0); });
  // The stop script holds no "exit 0" and succeeds. The check script does, gets code 1, and the
  // sequence ends after two commands with "stopped" in place of "forcefully stopped".
  ActionResult st = StopServiceWithTimeout(stopped, "TOTVS", true, 30);
  EXPECT_EQ(st.message, "service 'TOTVS' stopped on localhost");
  EXPECT_EQ(stopped.commands().size(), 2u);
  EXPECT_TRUE(has(stopped.commands()[0].argv.back(), "Invoke-Command -ScriptBlock {"));

  ScriptedRunner failing([](const Argv&) {
    return ScriptedRunner::exited(1056, "[SC] StartService FAILED 1056:\n\nAn instance of the service is already running.\n");
  });
  ActionResult f = StartService(failing, "TOTVS", true, 30);
  EXPECT_FALSE(f.ok);
  // A search from position 0 that must return 0 is a prefix test, so the rest of the tool's output
  // may follow. The message joins the exit status and the output with a long dash.
  EXPECT_EQ(f.message.rfind("start 'TOTVS' on localhost failed: exit status 1056 \u2014 [SC] StartService FAILED", 0), 0u);
  // A host with a space is refused with its own message, not with the 1056 text that this runner
  // gives to whatever it runs.
  EXPECT_EQ(StartService(failing, "x@bad host", true, 30).message, "invalid service name");
}

TEST(ServiceWindows, StatesAndListing) {
  // The answers are picked by the quoted name in the script text. The listing is known by its
  // ForEach-Object, and what matches none of these fails like an unreachable host.
  ScriptedRunner runner([](const Argv& a) {
    const std::string& s = a.back();
    if (has(s, "'TOTVS PRD'")) return ScriptedRunner::exited(0, "ActiveState=StopPending\r\nDescription=TOTVS Appserver PRD\r\n");
    if (has(s, "'Gone'")) return ScriptedRunner::exited(0, "");
    if (has(s, "ForEach-Object"))
      return ScriptedRunner::exited(0, "TOTVS PRD\tRunning\tTOTVS Appserver PRD\r\nSpooler\tStopped\t\r\n\r\nbroken line\r\n");
    return ScriptedRunner::exited(1, "WinRM cannot complete the operation");
  });
  // The answer is read as Key=Value lines. The carriage return at the end of each must be cut, or
  // the state would not equal "StopPending".
  EXPECT_EQ(QueryService(runner, "TOTVS PRD", true, 10), (ServiceStatus{"TOTVS PRD", "TOTVS Appserver PRD", "StopPending"}));
  // Success with no output means that there is no such service, and the name then stands in for
  // the description.
  EXPECT_EQ(QueryService(runner, "Gone", true, 10), (ServiceStatus{"Gone", "Gone", "Service not found."}));
  // A failed command gives the same state text as a missing service. The description names the
  // host instead, and the first field keeps the full "Other@srv02" that was asked for.
  EXPECT_EQ(QueryService(runner, "Other@srv02", true, 10),
            (ServiceStatus{"Other@srv02", "Not Found (srv02)", "Service not found."}));
  EXPECT_TRUE(has(runner.commands().back().argv.back(), "Invoke-Command -ComputerName srv02 -ScriptBlock"));

  // Each line holds name, state and description between tabs. Spooler has an empty description and
  // gets its name there, while the blank line and the one without tabs are dropped.
  EXPECT_EQ(QueryAllServices(runner, true), (std::vector<ServiceStatus>{{"TOTVS PRD", "TOTVS Appserver PRD", "Running"},
                                                                        {"Spooler", "Spooler", "Stopped"}}));
}

TEST(ServiceWindows, ExecutableLookup) {
  // Lookup goes to sc.exe first and to WMI second. This runner lets sc.exe succeed for srv01
  // alone, so the other hosts show the second step.
  ScriptedRunner runner([](const Argv& a) {
    if (a[0] == "sc.exe" && a[1] == "\\\\srv01")
      return ScriptedRunner::exited(0, "[SC] QueryServiceConfig SUCCESS\r\n\r\nSERVICE_NAME: TOTVS\r\n        "
                                       "binary_path_name   : \"C:\\TOTVS 12\\bin\\appserver.exe\" -console\r\n");
    if (a[0] == "sc.exe") return ScriptedRunner::exited(1060, "[SC] OpenService FAILED 1060");
    if (has(a.back(), "-ComputerName srv02")) return ScriptedRunner::exited(0, "\r\nC:\\P12\\dbaccess64.exe\r\n");
    return ScriptedRunner::exited(0, "C:\\Local\\appserver.exe -console\r\n");
  });
  // The quotes mark where the path ends, so the space in "TOTVS 12" is kept and -console is
  // dropped. The label is found although it is in lower case with spaces before its colon.
  EXPECT_EQ(getExecutablePath(runner, "TOTVS@srv01", true), (ExecLocation{"C:\\TOTVS 12\\bin", "appserver.exe", "srv01"}));
  EXPECT_EQ(runner.commands().back().argv, (Argv{"sc.exe", "\\\\srv01", "qc", "TOTVS"}));

  // sc.exe fails: WMI on the remote computer.
  EXPECT_EQ(getExecutablePath(runner, "DB 'x'@srv02", true), (ExecLocation{"C:\\P12", "dbaccess64.exe", "srv02"}));
  EXPECT_EQ(runner.commands().back().argv,
            (Argv{"powershell", "-Command",
                  "$s = Get-WmiObject -Class Win32_Service -ComputerName srv02 | Where-Object { $_.Name -eq 'DB ''x''' } | "
                  "Select-Object -First 1; if ($s) { $s.PathName }"}));

  // Local: the service manager is not reachable from here, WMI answers.
  EXPECT_EQ(getExecutablePath(runner, "TOTVS", true), (ExecLocation{"C:\\Local", "appserver.exe", ""}));
  EXPECT_EQ(runner.commands().back().argv,
            (Argv{"powershell", "-Command",
                  "Get-WmiObject -Class Win32_Service | Where-Object { $_.Name -eq 'TOTVS' } | Select-Object -ExpandProperty "
                  "PathName"}));
  EXPECT_EQ(getExecWindowsLocal("TOTVS").message(), "not supported on non-Windows");

  // Blank output from both lookups counts as no answer. The result is then entirely empty, without
  // even the host srv01 filled in.
  ScriptedRunner nothing([](const Argv&) { return ScriptedRunner::exited(0, "  \r\n"); });
  EXPECT_EQ(getExecutablePath(nothing, "TOTVS@srv01", true), (ExecLocation{}));
}

TEST(ServiceWindows, RemoteFiles) {
  const std::string content = "[General]\r\nconsolefile=C:\\log\\console.log\r\n";
  // The order of these tests matters: the named paths come before the bare ReadAllBytes, and the
  // empty FromBase64String('') before the general one, which would match it too. The exit code is
  // 0 throughout, so callers must tell failure from the text.
  ScriptedRunner runner([&](const Argv& a) {
    const std::string& s = a.back();
    if (has(s, "Test-Path -LiteralPath 'C:\\TOTVS\\it''s\\appserver.ini') { 'OK' }")) return ScriptedRunner::exited(0, "OK\r\n");
    if (has(s, "ReadAllBytes('C:/TOTVS/bin/appserver.ini')")) return ScriptedRunner::exited(0, bv::base64Encode(content) + "\r\n");
    if (has(s, "ReadAllBytes('C:\\missing.ini')")) return ScriptedRunner::exited(0, "FILE_NOT_FOUND\r\n");
    if (has(s, "ReadAllBytes")) return ScriptedRunner::exited(0, "ERROR: Access is denied\r\n");
    if (has(s, "FromBase64String('')")) return ScriptedRunner::exited(0, "ERROR: temp empty\r\n");
    if (has(s, "FromBase64String")) return ScriptedRunner::exited(0, "SUCCESS\r\n");
    return ScriptedRunner::exited(0, "NO\r\n");
  });
  // The path in the script has it''s for it's, and a wrongly quoted path would get "NO". Only an
  // answer of OK counts as existing.
  EXPECT_TRUE(fileExistsRemote(runner, "C:\\TOTVS\\it's\\appserver.ini", "srv01", true));
  EXPECT_EQ(runner.commands().back().argv[0], "powershell");
  EXPECT_FALSE(fileExistsRemote(runner, "C:\\TOTVS\\other.ini", "srv01", true));

  auto read = getRemoteFileContent(runner, "C:/TOTVS/bin/appserver.ini", "srv01", true);
  ASSERT_TRUE(read.ok()) << read.message();
  EXPECT_EQ(*read, content);
  // The folder is passed with backslashes, but the runner returns the INI just for
  // C:/TOTVS/bin/appserver.ini. The lookup therefore has to join the path with forward slashes,
  // and the value comes back without the CRLF of its line.
  EXPECT_EQ(logFileFromINIRemote(runner, "C:\\TOTVS\\bin", "srv01", true), "C:\\log\\console.log");
  EXPECT_EQ(getRemoteFileContent(runner, "C:\\missing.ini", "srv01", true).message(), "file not found on srv01: C:\\missing.ini");
  EXPECT_EQ(getRemoteFileContent(runner, "C:\\locked.ini", "srv01", true).message(), "remote error: ERROR: Access is denied");

  // The script writes the text to a .tmp file beside the target and then moves it over, so a write
  // that breaks off halfway leaves the old INI in place. The $false given to UTF8Encoding keeps a
  // byte order mark out of the file.
  EXPECT_TRUE(writeRemoteFileContent(runner, "C:\\TOTVS\\bin\\appserver.ini", content, "srv01", true).ok());
  std::string script = runner.commands().back().argv.back();
  EXPECT_TRUE(has(script, "Invoke-Command -ComputerName srv01 -ScriptBlock { try {"));
  EXPECT_TRUE(has(script, "FromBase64String('" + bv::base64Encode(content) + "')"));
  EXPECT_TRUE(has(script, "WriteAllText('C:\\TOTVS\\bin\\appserver.ini.tmp', $t, (New-Object Text.UTF8Encoding $false))"));
  EXPECT_TRUE(has(script, "Move-Item -LiteralPath 'C:\\TOTVS\\bin\\appserver.ini.tmp' -Destination 'C:\\TOTVS\\bin\\appserver.ini' -Force"));
  // Empty content encodes to an empty literal, which this runner answers with an ERROR line. That
  // line is passed on behind "remote write: ".
  EXPECT_EQ(writeRemoteFileContent(runner, "C:\\x.ini", "", "srv01", true).message(), "remote write: ERROR: temp empty");

  ScriptedRunner odd([](const Argv&) { return ScriptedRunner::exited(0, "Done\r\n"); });
  // An answer that is neither SUCCESS nor an ERROR line is a failure, even with exit code 0.
  EXPECT_EQ(writeRemoteFileContent(odd, "C:\\x.ini", "x", "srv01", true).message(), "remote write unexpected response: Done");
  ScriptedRunner broken([](const Argv&) { return ScriptedRunner::exited(0, "not base64!"); });
  // The letters n, o and t at offsets 0 to 2 are valid base64, and the space at offset 3 is the
  // first byte that isn't.
  EXPECT_EQ(getRemoteFileContent(broken, "C:\\x.ini", "srv01", true).message(),
            "base64 decode: illegal base64 data at input byte 3");
}

TEST(ServiceWindows, ProcessToServiceMap) {
  // A new runner for each call keeps the command at index 0 the one under test. The code parameter
  // lets a case pair readable JSON with a failing exit.
  auto mapFrom = [](std::string json, int code = 0) {
    ScriptedRunner r([=](const Argv&) { return ScriptedRunner::exited(code, json); });
    auto m = windowsPIDToServiceName(r);
    EXPECT_EQ(r.commands().at(0).argv,
              (Argv{"powershell", "-NoProfile", "-Command",
                    "Get-CimInstance Win32_Service | Select-Object Name,ProcessId | ConvertTo-Json -Compress"}));
    return m;
  };
  // Names are trimmed, so " TOTVS PRD " loses its outer spaces. Process id 0 belongs to a service
  // that isn't running, and it is left out, as is the entry with a blank name.
  EXPECT_EQ(mapFrom(R"([{"Name":" TOTVS PRD ","ProcessId":4120},{"Name":"Spooler","ProcessId":0},{"Name":" ","ProcessId":9}])"),
            (std::map<int, std::string>{{4120, "TOTVS PRD"}}));
  // ConvertTo-Json writes a single result as a bare object and not as an array of one, so both
  // shapes must be read.
  EXPECT_EQ(mapFrom(R"({"Name":"Only","ProcessId":77})"), (std::map<int, std::string>{{77, "Only"}}));
  EXPECT_TRUE(mapFrom("garbage").empty());
  // The exit code outweighs the output: valid JSON with code 1 still gives an empty map.
  EXPECT_TRUE(mapFrom(R"([{"Name":"x","ProcessId":5}])", 1).empty());
}

}  // namespace
