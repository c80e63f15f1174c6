/*
 * Finds where a service's executable lives, on this host or a remote one, and from that folder its
 * INI file and console log. getExecutablePath splits and checks the name, then tries sources in
 * turn: on Linux the init.d script before systemd, on Windows a service manager query before WMI.
 * The folder, file and host it returns are what resolveINIPath needs to derive the INI path.
 * Remote work runs through the given CommandRunner, and its printed output is parsed here. An
 * executable that cannot be found is an ExecLocation with empty fields, not an error.
 */
#include "service/locate.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "core/base64.hpp"
#include "core/json.hpp"
#include "core/logger.hpp"
#include "core/strings.hpp"
#include "ini/inifile.hpp"
#include "service/service.hpp"
#include "service/windows.hpp"

namespace bv::service {

namespace fs = std::filesystem;
using process::Command;
using process::RunResult;

namespace {

constexpr int kSshTimeout = 15;
constexpr int kExistsTimeout = 10;

// These commands have no overall limit; only standard output is read.
RunResult runForOutput(CommandRunner& runner, Command c) {
  c.out = process::Sink::Capture;
  c.err = process::Sink::Capture;
  return runner.run(c);
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Trims white space and double and single quotes from both ends.
std::string trimQuotesSpace(std::string_view s) {
  auto junk = [](char c) { return isSpace(c) || c == '"' || c == '\''; };
  while (!s.empty() && junk(s.front())) s.remove_prefix(1);
  while (!s.empty() && junk(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string trimQuotes(std::string_view s) {
  while (!s.empty() && (s.front() == '"' || s.front() == '\'')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '"' || s.back() == '\'')) s.remove_suffix(1);
  return std::string(s);
}

ExecLocation splitUnixPath(const std::string& path, const std::string& host) {
  fs::path p(path);
  std::string dir = p.parent_path().string();
  // A bare file name has no parent, and an empty dir means "not found" to callers, so "x" becomes
  // dir "." and file "x".
  if (dir.empty()) dir = ".";
  return {dir, p.filename().string(), host};
}

// Cuts at the last separator of either kind by hand, because fs::path on Linux does not treat a
// backslash as one. "D:\a\x.exe" gives dir "D:\a" and file "x.exe".
ExecLocation splitWindowsPath(const std::string& path, const std::string& host) {
  auto cut = path.find_last_of("\\/");
  if (cut == std::string::npos) return {".", path, host};
  std::string dir = path.substr(0, cut);
  if (dir.size() == 2 && dir[1] == ':') dir += '\\';  // C:\x.exe lives in C:\ .
  return {dir, path.substr(cut + 1), host};
}

std::string joinPath(const std::string& dir, const std::string& name, bool isWindows) {
  if (isWindows) {
    if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) return dir + name;
    return dir + "\\" + name;
  }
  return (fs::path(dir) / name).lexically_normal().string();
}

bool isIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isIdent(char c) { return isIdentStart(c) || (c >= '0' && c <= '9'); }

using VarTable = std::map<std::string, std::string>;

// One substitution pass over ${NAME} (braced) or $NAME references; names
// not in the table stay as written.
std::string substitute(const std::string& s, const VarTable& vars, bool braced) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '$') {
      out += s[i++];
      continue;
    }
    // Index of the first character of the name. For "${A}/x" in braced mode with i = 0, start is
    // 2, j stops at 3 on the '}', end is 4, and copying resumes at the '/'.
    size_t start = i + 1 + (braced ? 1 : 0);
    if (braced && (i + 1 >= s.size() || s[i + 1] != '{')) {
      out += s[i++];
      continue;
    }
    size_t j = start;
    if (j < s.size() && isIdentStart(s[j])) {
      ++j;
      while (j < s.size() && isIdent(s[j])) ++j;
      bool closed = !braced || (j < s.size() && s[j] == '}');
      if (closed) {
        auto it = vars.find(s.substr(start, j - start));
        size_t end = braced ? j + 1 : j;
        if (it != vars.end()) {
          out += it->second;
        } else {
          out += s.substr(i, end - i);
        }
        i = end;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

std::string expand(std::string s, const VarTable& vars) {
  // Values may name other variables, so passes repeat until nothing changes. With A=$B and B=/opt,
  // "$A/bin" becomes "$B/bin", then "/opt/bin", and the third pass sees no change and stops. The
  // cap of five ends a variable that refers to itself, such as P=$P:/x, which would otherwise grow
  // without end.
  for (int pass = 0; pass < 5; ++pass) {
    std::string next = substitute(substitute(s, vars, true), vars, false);
    if (next == s) break;
    s = std::move(next);
  }
  return s;
}

std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream ss(s);
  for (std::string w; ss >> w;) out.push_back(w);
  return out;
}

std::string powershellScriptFor(const std::string& host, const std::string& body) {
  return windows::invoke(host, body);
}

Command powershellCommand(const std::string& script) { return Command::of({"powershell", "-Command", script}); }

Error invalidHost(const std::string& host) { return err("invalid remote host " + quote(host)); }

std::string consoleFileOf(const Result<ini::File>& ini) {
  if (!ini) return "";
  for (const auto& section : ini->Sections()) {
    // A general section without the key does not end the search. A failed parse, a missing section
    // and a missing key all give "", so callers cannot tell them apart.
    if (!iequalsAscii(section, "general")) continue;
    if (auto v = ini->Get(section, "consolefile")) return *v;
  }
  return "";
}

}  // namespace

// ---- executable location -----------------------------------------------------

std::string extractExecFromInitDScript(std::string_view script) {
  std::string text = replaceAll(std::string(script), "\r\n", "\n");
  if (trim(text).empty()) return "";

  static const std::regex assignment(R"(^(?:export\s+)?([A-Za-z_][A-Za-z0-9_]*)\s*=\s*(.+)$)");
  VarTable vars;
  for (const auto& raw : split(text, '\n')) {
    std::string line = trim(raw);
    if (line.empty() || line[0] == '#') continue;
    std::smatch m;
    if (!std::regex_match(line, m, assignment)) continue;
    std::string value = m[2].str();
    // The semicolon has to go before the quotes: in DAEMON="/opt/x"; the closing quote is not at
    // the end until it is removed.
    if (!value.empty() && value.back() == ';') value.pop_back();
    // Values are stored unexpanded, and a later assignment replaces an earlier one, whichever
    // branch of the script it stands in.
    vars[m[1].str()] = trimQuotesSpace(value);
  }

  static const char* const kExecVars[] = {"DAEMON", "EXEC",  "EXECUTABLE", "APP", "APPSERVER",
                                          "PROG",   "PROGRAM", "CMDPRO",   "CMD", "COMMAND"};
  // The order of the list is the priority: the first variable that expands to text with an
  // absolute path decides, even if a later one names a known program.
  for (const char* var : kExecVars) {
    auto it = vars.find(var);
    if (it == vars.end()) continue;
    std::vector<std::string> ws;
    // For CMD="su - app -c '/opt/a/appsrvlinux -daemon'" the words split at white space regardless
    // of quotes. Trimming each word drops the quote in front of /opt, so that word passes the test
    // for a leading '/'.
    for (const auto& w : words(trimQuotesSpace(expand(it->second, vars)))) ws.push_back(trimQuotes(w));
    // Known program names go first, since in "/bin/su -c /opt/a/appserver" the first absolute path
    // is only the launcher. The loop after this one accepts any absolute path.
    for (const auto& w : ws)
      if (startsWith(w, "/") && (w.find("appsrvlinux") != std::string::npos || w.find("dbaccess") != std::string::npos ||
                                 w.find("appserver") != std::string::npos))
        return w;
    for (const auto& w : ws)
      if (startsWith(w, "/")) return w;
  }

  // "pathbin" is the folder Protheus init scripts name for appsrvlinux; taking
  // it as a folder keeps one named "appserver" from passing for the program.
  static const char* const kDirVars[] = {"DIRPRO", "DIR", "APPDIR", "PROTHEUSDIR", "pathbin"};
  for (const char* var : kDirVars) {
    auto it = vars.find(var);
    if (it == vars.end()) continue;
    std::string dir = trimQuotesSpace(expand(it->second, vars));
    if (!startsWith(dir, "/")) continue;
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    // A folder does not name the program, so appsrvlinux is assumed: DIR=/opt/a/ gives
    // "/opt/a/appsrvlinux". Nothing here checks that the file exists.
    return dir + "/appsrvlinux";
  }

  static const std::regex binaryInText(R"((/[^\s"']*(?:appsrvlinux|dbaccess64?|appserver)\b[^\s"']*))");
  // Last resort: the whole script is expanded and searched, comment lines included, for the first
  // path that holds a known program name.
  std::string all = expand(text, vars);
  std::smatch m;
  if (std::regex_search(all, m, binaryInText)) return trimQuotes(m[1].str());
  return "";
}

std::string readInitDScript(CommandRunner& runner, const std::string& service, const std::string& host) {
  const std::string q = shellQuote(service);
  // The shell prints the first of the two scripts it can read and exits 0. The final exit 1 makes
  // a missing script come back as "", just like a failed command.
  const std::string text =
      "for p in /etc/init.d/" + q + " /etc/rc.d/init.d/" + q + "; do [ -f \"$p\" ] && cat \"$p\" && exit 0; done; exit 1";
  // ssh hands a single string to the remote shell, so the script is quoted once more to reach sh
  // -c as one argument.
  Command c = host.empty() ? Command::of({"sh", "-c", text}) : sshCommand(host, kSshTimeout, "sh -c " + shellQuote(text));
  RunResult r = runForOutput(runner, c);
  return r.ok() ? r.out : "";
}

ExecLocation getExecLinux(CommandRunner& runner, const std::string& service, const std::string& host) {
  std::string script = readInitDScript(runner, service, host);
  if (!script.empty()) {
    std::string exe = extractExecFromInitDScript(script);
    if (!exe.empty()) return splitUnixPath(exe, host);
  }
  Command c = host.empty() ? Command::of({"systemctl", "show", service, "--no-pager", "--property=ExecStart"})
                           : sshCommand(host, kSshTimeout,
                                        "systemctl show " + shellQuote(service) + " --no-pager --property=ExecStart");
  RunResult r = runForOutput(runner, c);
  // systemd prints "{ path=/opt/a/x ; argv[]=/opt/a/x -d ; ... }"; the character class stops at
  // the space, which leaves "/opt/a/x".
  static const std::regex execPathRe(R"(path=([^;} ]+))");
  std::smatch m;
  if (r.ok() && std::regex_search(r.out, m, execPathRe)) {
    std::string path = trimQuotesSpace(m[1].str());
    // A path under init.d is the start script itself. Its folder would send the INI lookup to the
    // wrong place, so it counts as not found.
    if (!startsWith(path, "/etc/init.d/") && !startsWith(path, "/etc/rc.d/init.d/")) return splitUnixPath(path, host);
  }
  return {"", "", ""};
}

Result<ExecLocation> getExecWindowsLocal(const std::string& service) {
  // The service manager API exists only in a Windows build.
  return err("not supported on non-Windows");
}

ExecLocation scExecWindows(CommandRunner& runner, const std::string& service, const std::string& host) {
  RunResult r = runForOutput(runner, Command::of({"sc.exe", "\\\\" + host, "qc", service}));
  if (!r.ok()) {
    logger::warn("[scExecWindows] sc.exe qc failed",
                 {{"service", service}, {"server", host}, {"err", r.errorText()}, {"output", r.out}});
    return {};
  }
  logger::info("[scExecWindows] sc.exe qc output", {{"service", service}, {"server", host}, {"output", r.out}});
  static const std::regex scBinaryPathRe(R"(BINARY_PATH_NAME\s*:\s*(.+))", std::regex::icase);
  std::smatch m;
  if (!std::regex_search(r.out, m, scBinaryPathRe)) {
    logger::warn("[scExecWindows] BINARY_PATH_NAME not found in sc.exe output", {{"service", service}, {"server", host}});
    return {};
  }
  std::string raw = trim(m[1].str());
  std::string path = parseBinaryPath(raw);
  if (path.empty()) {
    logger::warn("[scExecWindows] parseBinaryPath returned empty", {{"raw", raw}});
    return {};
  }
  return splitWindowsPath(path, host);
}

// Falls back to WMI when the direct query finds nothing. The host goes into the script without
// quotes, so it must already have passed validRemoteHost, as getExecutablePath ensures; the
// service name goes through psQuote.
ExecLocation getExecWindows(CommandRunner& runner, const std::string& service, const std::string& host) {
  if (host.empty()) {
    auto local = getExecWindowsLocal(service);
    if (local.ok() && !local->dir.empty()) return *local;
    logger::warn("[getExecWindows] local SCM failed",
                 {{"service", service}, {"err", local.ok() ? std::string("empty path") : local.message()}});
  } else {
    ExecLocation sc = scExecWindows(runner, service, host);
    if (!sc.dir.empty()) return sc;
    logger::warn("[getExecWindows] sc.exe fallback failed, trying WMI", {{"service", service}, {"server", host}});
  }
  const std::string lit = windows::psQuote(service);
  std::string script =
      host.empty()
          ? "Get-WmiObject -Class Win32_Service | Where-Object { $_.Name -eq " + lit +
                " } | Select-Object -ExpandProperty PathName"
          : "$s = Get-WmiObject -Class Win32_Service -ComputerName " + host + " | Where-Object { $_.Name -eq " + lit +
                " } | Select-Object -First 1; if ($s) { $s.PathName }";
  RunResult r = runForOutput(runner, powershellCommand(script));
  logger::warn("[getExecWindows] WMI query result",
               {{"service", service}, {"server", host}, {"err", r.errorText()}, {"output", r.out}});
  if (r.ok() && !trim(r.out).empty()) {
    auto lines = split(trim(r.out), '\n');
    std::string raw = lines.back();
    std::string path = parseBinaryPath(raw);
    if (!path.empty()) return splitWindowsPath(path, host);
    logger::warn("[getExecWindows] parseBinaryPath returned empty", {{"service", service}, {"server", host}, {"raw", raw}});
  }
  return {};
}

ExecLocation getExecutablePath(CommandRunner& runner, const std::string& name, bool isWindows) {
  // The first '@' splits the name: "app@srv1" gives service "app" and host "srv1". With no '@', or
  // nothing after it, host is empty and the lookup is local.
  auto at = name.find('@');
  std::string service = at == std::string::npos ? name : name.substr(0, at);
  std::string host = at == std::string::npos ? "" : name.substr(at + 1);
  // Same name rules as the service backend: nothing runs for a name that
  // could pass for an option or a path.
  if (!validServiceName(service) || (!host.empty() && !validRemoteHost(host))) return {};
  return isWindows ? getExecWindows(runner, service, host) : getExecLinux(runner, service, host);
}

std::string execNotFoundMsg(const std::string& name) {
  if (name.find('@') == std::string::npos)
    return "service " + quote(name) +
           " not found locally \u2014 if it runs on another server, use the format serviceName@hostname in the "
           "configuration";
  return "service " + quote(name) + " not found or executable path unknown";
}

std::string parseBinaryPath(std::string_view commandLine) {
  std::string s = trim(commandLine);
  if (s.empty()) return "";
  if (s[0] == '"') {
    auto close = s.find('"', 1);
    if (close != std::string::npos) return s.substr(1, close - 1);
  }
  std::string lower = toLowerAscii(s);
  // Unquoted paths may contain spaces, so the end is found by extension: in "C:\My App\a.exe -svc"
  // ".exe" starts at 11 and the first 15 characters are kept. The list order matters, as ".exe"
  // wins even over a ".bat" that stands earlier in the text.
  for (const char* ext : {".exe", ".com", ".bat", ".cmd"}) {
    auto pos = lower.find(ext);
    if (pos != std::string::npos) return trim(std::string_view(s).substr(0, pos + 4));
  }
  auto sp = s.find(' ');
  return sp == std::string::npos ? s : s.substr(0, sp);
}

std::string extractAppserverInstance(std::string_view commandLine) {
  // The folder directly above the program names the instance: "/opt/inst1/appsrvlinux -daemon"
  // gives "inst1". The program name must end there, so "appsrvlinux64" does not match.
  static const std::regex appserverRe(R"(/([^/\s]+)/appsrvlinux(?:\s|$))");
  std::string s(commandLine);
  std::smatch m;
  if (!std::regex_search(s, m, appserverRe)) return "";
  return trim(m[1].str());
}

std::map<int, std::string> windowsPIDToServiceName(CommandRunner& runner) {
  std::map<int, std::string> out;
  RunResult r = runForOutput(runner, Command::of({"powershell", "-NoProfile", "-Command",
                                                  "Get-CimInstance Win32_Service | Select-Object Name,ProcessId | "
                                                  "ConvertTo-Json -Compress"}));
  if (!r.ok() || trim(r.out).empty()) return out;
  auto doc = jsonio::parse(r.out);
  if (doc.is_discarded()) return out;
  auto take = [&out](const nlohmann::json& o) {
    if (!o.is_object()) return;
    auto name = o.find("Name");
    auto pid = o.find("ProcessId");
    if (name == o.end() || pid == o.end() || !name->is_string() || !pid->is_number()) return;
    long long p = pid->get<long long>();
    std::string n = trim(name->get<std::string>());
    // Stopped services report process id 0 and are dropped. When several services share one
    // process, the last one listed keeps the entry.
    if (p > 0 && !n.empty()) out[int(p)] = n;
  };
  // ConvertTo-Json prints a bare object instead of an array when there is just one record.
  if (doc.is_array()) {
    for (const auto& o : doc) take(o);
  } else {
    take(doc);
  }
  return out;
}

// ---- INI files -----------------------------------------------------------------

bool fileExistsRemote(CommandRunner& runner, const std::string& path, const std::string& host, bool isWindows) {
  if (host.empty()) {
    std::error_code ec;
    return fs::exists(path, ec);
  }
  if (!validRemoteHost(host)) return false;
  Command c = isWindows ? powershellCommand(powershellScriptFor(
                              host, "if (Test-Path -LiteralPath " + windows::psQuote(path) + ") { 'OK' } else { 'NO' }"))
                        : sshCommand(host, kExistsTimeout, "test -f " + shellQuote(path) + " && echo OK || echo NO");
  RunResult r = runForOutput(runner, c);
  // The command prints NO for an absent file instead of failing. A command that fails also counts
  // as absent.
  return r.ok() && r.out.find("OK") != std::string::npos;
}

IniLocation resolveINIPath(CommandRunner& runner, const std::string& service, const std::string& dir,
                           const std::string& exe, const std::string& host, bool isWindows) {
  auto dbish = [](const std::string& s) {
    std::string l = toLowerAscii(s);
    return l.find("dbaccess") != std::string::npos || l.find("dbacess") != std::string::npos;
  };
  if (dbish(service) || dbish(exe)) {
    // The first name that exists wins. If no probe succeeds, which includes an unreachable host,
    // the standard name is returned anyway, so a result does not prove that the file exists. Each
    // probe of a remote host runs its own command.
    for (const char* name : {"dbaccess.ini", "dbacess.ini", "dbacces.ini"}) {
      std::string p = joinPath(dir, name, isWindows);
      if (fileExistsRemote(runner, p, host, isWindows)) return {p, name};
    }
    return {joinPath(dir, "dbaccess.ini", isWindows), "dbaccess.ini"};
  }
  return {joinPath(dir, "appserver.ini", isWindows), "appserver.ini"};
}

Result<std::string> getRemoteFileContent(CommandRunner& runner, const std::string& path, const std::string& host,
                                         bool isWindows) {
  if (!validRemoteHost(host)) return invalidHost(host);
  Command c;
  if (isWindows) {
    const std::string lit = windows::psQuote(path);
    c = powershellCommand(powershellScriptFor(
        host, "try { if (Test-Path -LiteralPath " + lit + ") { [Convert]::ToBase64String([IO.File]::ReadAllBytes(" +
                  lit + ")) } else { 'FILE_NOT_FOUND' } } catch { 'ERROR: ' + $_.Exception.Message }"));
  } else {
    c = sshCommand(host, kSshTimeout, "base64 " + shellQuote(path));
  }
  RunResult r = runForOutput(runner, c);
  if (!r.ok()) return err("remote read " + path + "@" + host + ": " + r.errorText());
  std::string out = trim(r.out);
  // Neither marker can be mistaken for file data, because '_' and ':' are outside the Base64
  // alphabet.
  if (out == "FILE_NOT_FOUND") return err("file not found on " + host + ": " + path);
  if (startsWith(out, "ERROR:")) return err("remote error: " + out);
  auto data = base64Decode(out);
  if (!data.ok()) return err("base64 decode: " + data.message());
  return std::move(*data);
}

// Writes a sibling ".tmp" file and moves it over the target only when it exists and is not empty,
// so a failed transfer leaves the old file in place. Empty content is therefore reported as an
// error and cannot be used to clear a file.
Status writeRemoteFileContent(CommandRunner& runner, const std::string& path, std::string_view content,
                              const std::string& host, bool isWindows) {
  if (!validRemoteHost(host)) return invalidHost(host);
  std::string b64 = base64Encode(content);
  Command c;
  if (isWindows) {
    const std::string target = windows::psQuote(path);
    const std::string tmp = windows::psQuote(path + ".tmp");
    c = powershellCommand(powershellScriptFor(
        host, "try { $b = [Convert]::FromBase64String('" + b64 +
                  "'); $t = [Text.Encoding]::UTF8.GetString($b); [IO.File]::WriteAllText(" + tmp +
                  ", $t, (New-Object Text.UTF8Encoding $false)); if (Test-Path -LiteralPath " + tmp +
                  ") { if ((Get-Item -LiteralPath " + tmp + ").Length -gt 0) { Move-Item -LiteralPath " + tmp +
                  " -Destination " + target + " -Force; 'SUCCESS' } else { Remove-Item -LiteralPath " + tmp +
                  " -Force; 'ERROR: temp empty' } } else { 'ERROR: temp not created' } } catch { 'ERROR: ' + "
                  "$_.Exception.Message }"));
  } else {
    const std::string q = shellQuote(path);
    c = sshCommand(host, kSshTimeout,
                   "base64 -d > " + q + ".tmp && [ -s " + q + ".tmp ] && mv " + q + ".tmp " + q +
                       " && echo SUCCESS || echo 'ERROR: write failed'");
    // The data travels on standard input, which base64 -d reads, so its size is not bound by the
    // length limit of a command line.
    c.input = b64;
  }
  RunResult r = runForOutput(runner, c);
  if (!r.ok()) return err("remote write " + path + "@" + host + ": " + r.errorText());
  std::string out = trim(r.out);
  // The scripts report a failed write as printed text and can still exit with 0, so only the exact
  // word SUCCESS counts as success.
  if (out == "SUCCESS") return {};
  if (startsWith(out, "ERROR:")) return err("remote write: " + out);
  return err("remote write unexpected response: " + out);
}

std::string logFileFromINI(const std::string& dir) {
  return consoleFileOf(ini::Parse((fs::path(dir) / "appserver.ini").string()));
}

std::string logFileFromINIRemote(CommandRunner& runner, const std::string& dir, const std::string& host,
                                 bool isWindows) {
  std::string path = replaceAll(joinPath(dir, "appserver.ini", isWindows), "\\", "/");
  auto content = getRemoteFileContent(runner, path, host, isWindows);
  // An unreachable host or unreadable file gives the same "" as an INI without the key.
  if (!content.ok()) return "";
  return consoleFileOf(ini::ParseBytes(*content));
}

}  // namespace bv::service
