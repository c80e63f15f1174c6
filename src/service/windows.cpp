/*
 * Turns service requests into sc.exe and PowerShell command lines and reads their output back as
 * ActionResult and ServiceStatus values. The script builders return plain text, powershell() wraps
 * it into a command, and runWithTimeout or stopOrKill runs it under a time limit. An empty host
 * selects the local machine; any other host is reached through Invoke-Command or the \\HOST
 * argument of sc.exe.
 */
#include "service/windows.hpp"

#include <algorithm>

#include "core/logger.hpp"
#include "core/strings.hpp"

namespace bv::service::windows {

using process::Command;
using std::chrono::seconds;

// For example a'b becomes 'a''b', which PowerShell reads back as a'b.
std::string psQuote(std::string_view s) { return "'" + replaceAll(std::string(s), "'", "''") + "'"; }

std::string invoke(const std::string& host, const std::string& body) {
  if (host.empty()) return "Invoke-Command -ScriptBlock { " + body + " }";
  return "Invoke-Command -ComputerName " + host + " -ScriptBlock { " + body + " }";
}

// The Stop preference turns errors that PowerShell would only print into terminating ones, so a
// failed cmdlet ends the script with a failing exit status.
Command powershell(const std::string& script) {
  return Command::of({"powershell", "-NoProfile", "-NonInteractive", "-Command",
                      "$ErrorActionPreference = 'Stop'; " + script});
}

Command sc(const std::string& host, const std::string& verb, const std::string& name) {
  if (host.empty()) return Command::of({"sc.exe", verb, name});
  return Command::of({"sc.exe", "\\\\" + host, verb, name});
}

std::string serviceLookup(const std::string& name) {
  return "Get-Service | Where-Object { $_.Name -eq " + psQuote(name) + " } | Select-Object -First 1";
}

// The labels are the keys query() looks up after parseKV. A missing service prints nothing, so
// both keys stay empty there.
std::string queryScript(const std::string& host, const std::string& name) {
  return invoke(host, "$s = " + serviceLookup(name) +
                          "; if ($s) { 'ActiveState=' + $s.Status; 'Description=' + $s.DisplayName }");
}

std::string stopScript(const std::string& host, const std::string& name, int waitSeconds) {
  // NoWait hands the waiting to WaitForStatus, which throws once waitSeconds have passed and so
  // makes the command fail.
  return invoke(host, "$s = " + serviceLookup(name) +
                          "; if ($s) { $s | Stop-Service -Force -NoWait; $s.WaitForStatus('Stopped', "
                          "[TimeSpan]::FromSeconds(" +
                          std::to_string(waitSeconds) + ")) }");
}

// Any state but Stopped exits 0, StopPending included; a stopped or missing service exits 1.
std::string checkScript(const std::string& host, const std::string& name) {
  // The exit status is decided here, not inside a remote script block.
  return "$st = " + invoke(host, "$s = " + serviceLookup(name) + "; if ($s) { $s.Status.ToString() }") +
         "; if ($st -and $st -ne 'Stopped') { exit 0 }; exit 1";
}

std::string killScript(const std::string& host, const std::string& name) {
  // ProcessId is 0 for a stopped service and null for a missing one, so the -gt 0 test skips the
  // kill in both cases.
  return invoke(host, "$p = (Get-CimInstance -ClassName Win32_Service | Where-Object { $_.Name -eq " +
                          psQuote(name) +
                          " } | Select-Object -First 1).ProcessId; if ($p -gt 0) { Stop-Process -Id $p -Force }");
}

std::string listScript() {
  // The string on the left makes + join text; the tab keeps display names with spaces in one
  // field.
  return "Get-Service | ForEach-Object { $_.Name + [char]9 + $_.Status + [char]9 + $_.DisplayName }";
}

ActionResult start(CommandRunner& runner, const ServiceName& n, int timeout) {
  // sc.exe start returns once the start is requested, like the Linux start.
  CmdOutput r = runWithTimeout(runner, sc(n.host, "start", n.service), seconds(timeout));
  return startAnswer(n, r);
}

// A timeout of 30 waits 28 seconds inside the script, so it can report its own failure before the
// limit kills it; the wait never drops below 1.
ActionResult stop(CommandRunner& runner, const ServiceName& n, int timeout) {
  const seconds limit(timeout);
  const std::string host = n.remote ? n.host : "";
  // The stop waits for the stopped state a little less than its own limit.
  int wait = std::max(1, timeout - 2);
  return stopOrKill(runner, n, powershell(stopScript(host, n.service, wait)), powershell(checkScript(host, n.service)),
                    powershell(killScript(host, n.service)), limit);
}

ServiceStatus query(CommandRunner& runner, const ServiceName& n, int timeout) {
  const std::string host = n.remote ? n.host : "";
  CmdOutput r = runWithTimeout(runner, powershell(queryScript(host, n.service)), seconds(timeout));
  // A failed local query goes on instead: after a timeout the output is empty, giving kNotFound
  // with the service name as display name.
  if (!r.ok() && n.remote) return {n.input, "Not Found (" + n.host + ")", kNotFound};
  auto kv = parseKV(r.output);
  std::string state = kv["ActiveState"];
  std::string desc = kv["Description"];
  // Windows states already use the status vocabulary (Running, StopPending...).
  return {n.input, desc.empty() ? n.service : desc, state.empty() ? kNotFound : state};
}

std::vector<ServiceStatus> queryAll(CommandRunner& runner) {
  std::vector<ServiceStatus> out;
  CmdOutput r = runWithTimeout(runner, powershell(listScript()), seconds(30));
  // A failed listing looks the same to the caller as a host without services.
  if (!r.ok()) return out;
  for (auto line : split(r.output, '\n')) {
    while (!line.empty() && line.back() == '\r') line.pop_back();
    auto f = split(line, '\t');
    // Skips blank lines and lines without a state field.
    if (f.size() < 2 || trim(f[0]).empty()) continue;
    std::string display = f.size() > 2 ? trim(f[2]) : "";
    out.push_back({trim(f[0]), display.empty() ? trim(f[0]) : display, trim(f[1])});
  }
  return out;
}

}  // namespace bv::service::windows
