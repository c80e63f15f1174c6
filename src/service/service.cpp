/*
 * Starts, stops, restarts and queries services on this machine and on other hosts. A name goes
 * through splitRemote, which separates service and host and decides whether both may be used in a
 * command; Windows requests then go to the windows namespace. For a Linux host, the text namespace
 * builds one shell text around the shell-quoted name and ssh runs it, while local work calls
 * systemctl or the init script directly. Command output returns as key=value lines, unit lists or
 * tab-separated lines and is turned into ServiceStatus records with common state words.
 * QueryServices does the same for many names, sharing process lookups and ssh sessions between
 * them and running the jobs on a limited number of threads.
 */
#include "service/service.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/logger.hpp"
#include "core/strings.hpp"
#include "ini/inifile.hpp"
#include "service/windows.hpp"

namespace bv::service {

namespace fs = std::filesystem;
using process::Command;
using process::Sink;
using std::chrono::seconds;

// ---- names ------------------------------------------------------------------

bool validRemoteHost(std::string_view host) {
  // Must come before host[0] is read below.
  if (host.empty()) return false;
  auto alnum = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  // A first character that is a letter or digit keeps ssh from reading the host as an option, as
  // it would with "-v".
  if (!alnum(host[0])) return false;
  for (char c : host)
    if (!alnum(c) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

// The name becomes both a command argument and a file name under the init script folder, so "-x"
// and "a/b" are refused. Spaces and quotes pass, which is why shell texts need shellQuote around
// it.
bool validServiceName(std::string_view service) {
  return !service.empty() && service[0] != '-' && service.find('/') == std::string_view::npos;
}

// Splits at the last "@": "a@b@c" gives service "a@b" and host "c". Both parts are trimmed for a
// remote name, while a name without "@" is kept exactly as given.
ServiceName splitRemote(std::string_view name) {
  ServiceName n;
  n.input = std::string(name);
  auto at = name.rfind('@');
  if (at == std::string_view::npos) {
    n.service = std::string(name);
  } else {
    n.remote = true;
    n.service = trim(name.substr(0, at));
    n.host = trim(name.substr(at + 1));
  }
  // "svc@" is remote with an empty host and therefore invalid. Callers must look at valid before
  // they build a command.
  n.valid = validServiceName(n.service) && (!n.remote || validRemoteHost(n.host));
  return n;
}

// Takes off one suffix of eight characters, so "cron.service" gives "cron" and matches the init
// script's file name.
std::string baseName(std::string_view service) {
  if (endsWith(service, ".service")) service.remove_suffix(8);
  return std::string(service);
}

// Single quotes switch off all shell expansion. A quote inside closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string shellQuote(std::string_view s) { return "'" + replaceAll(std::string(s), "'", "'\\''") + "'"; }

// ---- texts and states -------------------------------------------------------

std::map<std::string, std::string> parseKV(std::string_view text) {
  // Splits at the first "=", so "Description=a=b" keeps "a=b" as its value. Lines without "=" are
  // skipped, and a repeated key keeps its last value.
  std::map<std::string, std::string> kv;
  for (const auto& line : split(text, '\n')) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    kv[trim(std::string_view(line).substr(0, eq))] = trim(std::string_view(line).substr(eq + 1));
  }
  return kv;
}

std::string mapActiveState(std::string_view state) {
  // The std::less<> comparator lets find take the string_view without building a string.
  static const std::map<std::string, std::string, std::less<>> linuxActiveMap = {
      {"active", "Running"},       {"inactive", "Stopped"},    {"failed", "Stopped"},
      {"activating", "StartPending"}, {"deactivating", "StopPending"}, {"reloading", "ContinuePending"},
  };
  auto it = linuxActiveMap.find(state);
  if (it != linuxActiveMap.end()) return it->second;
  // A state outside the table keeps its word with a capital first letter: "unknown" becomes
  // "Unknown". An empty state stays empty.
  std::string s(state);
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = char(s[0] - 'a' + 'A');
  return s;
}

// Status output may carry colour codes that would split or hide the words searched for. For an
// escape followed by "[0;32mOK", k passes over "0;32", finds the letter "m", and copying resumes
// at "OK".
std::string stripAnsi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\x1b') {
      out += text[i++];
      continue;
    }
    size_t j = i + 1;
    if (j < text.size() && text[j] == '[') {
      size_t k = j + 1;
      while (k < text.size() && ((text[k] >= '0' && text[k] <= '9') || text[k] == ';')) ++k;
      if (k < text.size() && ((text[k] >= 'a' && text[k] <= 'z') || (text[k] >= 'A' && text[k] <= 'Z'))) {
        i = k + 1;  // a CSI sequence
        continue;
      }
      // No letter ends the sequence, so just the escape is dropped and the "[" is copied as
      // ordinary text on the next round.
      i = j;  // a lone escape before "["
      continue;
    }
    while (j < text.size() && text[j] != '[') ++j;  // escape and everything up to the next "["
    // Here no "[" follows the escape directly. An escape followed by "(B[x" leaves "[x", and
    // without a later "[" the rest of the text is dropped.
    i = j;
  }
  return out;
}

// The first line that starts with pathbin= after trimming decides, even if its value is empty;
// "#pathbin=" does not match. The line pathbin="/a/b" gives /a/b, and no match gives an empty
// string, which callers take as a script without a program folder.
std::string extractPathbin(std::string_view scriptText) {
  for (const auto& raw : split(scriptText, '\n')) {
    std::string line = trim(raw);
    if (!startsWith(line, "pathbin=")) continue;
    std::string_view v = std::string_view(line).substr(8);
    auto junk = [](char c) { return c == '"' || c == '\'' || c == ' '; };
    while (!v.empty() && junk(v.front())) v.remove_prefix(1);
    while (!v.empty() && junk(v.back())) v.remove_suffix(1);
    auto sp = v.find(' ');
    // Without a space sp is npos, and substr then returns the whole value.
    return std::string(v.substr(0, sp));
  }
  return "";
}

nlohmann::json toJson(const std::vector<ServiceStatus>& list) {
  nlohmann::json a = nlohmann::json::array();
  for (const auto& s : list) a.push_back(s.toJson());
  return a;
}

namespace {

// Lower case for status texts: ASCII plus the accented Latin-1 capitals,
// so Portuguese messages such as "NÃO ESTÁ EM EXECUÇÃO" match.
std::string lowerStatusText(std::string_view s) {
  std::string out(s);
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    if (c >= 'A' && c <= 'Z') {
      out[i] = char(c - 'A' + 'a');
    } else if (c == 0xC3 && i + 1 < out.size()) {
      // In UTF-8 these letters are the byte 0xC3 and a second byte, whose small form lies 0x20
      // higher: Ã is C3 83 and ã is C3 A3. 0x97 is the multiplication sign, which has no small
      // form.
      unsigned char d = static_cast<unsigned char>(out[i + 1]);
      if (d >= 0x80 && d <= 0x9E && d != 0x97) out[i + 1] = char(d + 0x20);
      // Steps over the second byte, so it is not examined as a character of its own.
      ++i;
    }
  }
  return out;
}

// Entries must be lower case, because the text is lowered before the search. The Portuguese ones
// end at "execu", so they match with or without the accents that follow.
const char* const kStoppedWords[] = {"stopped",           "not running",       "dead",
                                     "inactive",          "não esta em execu", "nao esta em execu",
                                     "não está em execu", "nao está em execu"};
const char* const kRunningWords[] = {"is running", "running", "started", "active", "[ ok", "ok ]"};

bool containsAny(const std::string& text, const char* const* words, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (text.find(words[i]) != std::string::npos) return true;
  return false;
}

// Returns an empty string both for an empty file and for one that cannot be opened; ok tells the
// two apart.
std::string readWhole(const std::string& path, bool* ok = nullptr) {
  std::ifstream in(path, std::ios::binary);
  if (ok) *ok = bool(in);
  if (!in) return "";
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string initPath(const std::string& name) { return std::string(kInitDir) + name; }

bool pathExists(const std::string& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Init function libraries that know this variable otherwise pass the call on to systemctl instead
// of running the script itself.
Command withSkipRedirect(Command c) {
  c.env.push_back("SYSTEMCTL_SKIP_REDIRECT=1");
  return c;
}

// The three records a bad or unreachable name gets.
ServiceStatus invalidNameRecord(const std::string& input) { return {input, "Invalid name", kNotFound}; }
ServiceStatus notFoundOnHost(const std::string& input, const std::string& host) {
  return {input, "Not Found (" + host + ")", kNotFound};
}

// systemctl list-units lines to records; names gets each name without ".service".
std::vector<ServiceStatus> parseUnitList(const std::string& output, const std::string& hostSuffix,
                                         std::set<std::string>& names) {
  // The columns are unit, load, active, sub and description. "cron.service loaded active running
  // Regular jobs" gives the name "cron", the state "Running" from the third column and the display
  // text "Regular jobs".
  std::vector<ServiceStatus> out;
  for (const auto& line : split(output, '\n')) {
    std::vector<std::string> f;
    std::istringstream ss(line);
    for (std::string w; ss >> w;) f.push_back(w);
    // Blank and short lines have no usable state column.
    if (f.size() < 4) continue;
    std::string name = baseName(f[0]);
    std::string display;
    if (f.size() == 4) {
      display = name;
    } else {
      std::vector<std::string> rest(f.begin() + 4, f.end());
      display = join(rest, " ");
    }
    // The name goes in without the host suffix, so the caller can compare it with init script file
    // names and leave out duplicates.
    names.insert(name);
    out.push_back({name + hostSuffix, display, mapActiveState(f[2])});
  }
  return out;
}

}  // namespace

// ---- running commands --------------------------------------------------------

CmdOutput runWithTimeout(CommandRunner& runner, Command cmd, seconds limit) {
  // Standard error joins standard output, so the program's own message reaches the caller's
  // failure text in the order it was written.
  cmd.out = Sink::Capture;
  cmd.err = Sink::Stdout;
  cmd.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
  process::RunResult r = runner.run(cmd);
  // Output collected before the timeout is dropped here; the error text alone tells what happened.
  if (r.timedOut) return {"", "timeout after " + formatDuration(limit)};
  return {std::move(r.out), r.errorText()};
}

// BatchMode makes ssh fail instead of asking for a password, which nobody could type here. The
// text is a single argument that the remote shell parses, so names inside it must already be
// quoted.
Command sshCommand(std::string_view host, int connectTimeout, std::string text, bool endOfOptions) {
  Command c;
  c.argv = {"ssh", "-o", "ConnectTimeout=" + std::to_string(connectTimeout), "-o", "BatchMode=yes"};
  if (endOfOptions) c.argv.push_back("--");
  c.argv.push_back(std::string(host));
  c.argv.push_back(std::move(text));
  return c;
}

// A server started by the script inherits its output. With a pipe it would hold the write end open
// as long as it runs, and a reader waiting for the end would wait too; a temporary file avoids
// that.
CmdOutput runDetachedStart(CommandRunner& runner, const std::string& name, seconds limit) {
  std::string tmpl = (fs::temp_directory_path() / "brimvale-start-XXXXXX.log").string();
  // The 4 is the length of ".log", which mkstemps leaves in place while it replaces the X
  // characters inside tmpl.
  int fd = ::mkstemps(tmpl.data(), 4);
  // Without a temporary file the script still runs, with its output captured directly.
  if (fd < 0) return runWithTimeout(runner, withSkipRedirect(Command::of({initPath(name), "start"})), limit);
  ::close(fd);
  Command c;
  c.argv = {"sh", "-c", "exec " + std::string(kInitDir) + shellQuote(name) + " start </dev/null >" +
                            shellQuote(tmpl) + " 2>&1"};
  CmdOutput r = runWithTimeout(runner, withSkipRedirect(std::move(c)), limit);
  // The shell sent everything to the file, so the captured output has nothing from the script.
  // After a timeout this still gives what was written until then.
  r.output = readWhole(tmpl);
  std::error_code ec;
  fs::remove(tmpl, ec);
  return r;
}

bool isSystemctlManaged(CommandRunner& runner, const std::string& name) {
  // An init script takes precedence over a unit of the same name, so systemctl is not even asked
  // when the file exists.
  if (pathExists(initPath(name))) return false;
  Command c = Command::of({"systemctl", "cat", name});
  c.out = Sink::Null;
  c.err = Sink::Null;
  return runner.run(c).ok();
}

// All instances run under the same process name, so the working folder is what tells them apart.
// The result is compared with the pathbin of the init scripts.
std::set<std::string> appsrvlinuxCWDs(CommandRunner& runner, seconds limit) {
  std::set<std::string> cwds;
  CmdOutput r = runWithTimeout(runner, Command::of({"pgrep", "-x", "appsrvlinux"}), limit);
  // pgrep also exits non-zero when nothing matches, so no running process and a failed call both
  // give an empty set.
  if (!r.ok()) return cwds;
  for (const auto& line : split(r.output, '\n')) {
    std::string pid = trim(line);
    if (pid.empty()) continue;
    std::error_code ec;
    auto target = fs::read_symlink("/proc/" + pid + "/cwd", ec);
    // A process may end between the listing and this read, or its link may be unreadable; it is
    // then left out.
    if (!ec) cwds.insert(target.string());
  }
  return cwds;
}

namespace {
// DisplayName of [Service] in the appserver.ini of an init script's pathbin.
std::string displayNameIn(const std::string& pathbin) {
  auto ini = ini::Parse((fs::path(pathbin) / "appserver.ini").string());
  if (!ini) return "";
  return trim(ini->Get("Service", "displayname").value_or(""));
}
}  // namespace

std::string initdDisplayName(const std::string& name) {
  bool ok = false;
  std::string script = readWhole(initPath(name), &ok);
  // Empty means no display name was found, and callers then show the service name.
  if (!ok) return "";
  std::string p = extractPathbin(script);
  return p.empty() ? "" : displayNameIn(p);
}

// cwds comes from appsrvlinuxCWDs and is passed in, so that one process listing can serve many
// scripts. With a pathbin it decides alone; otherwise the words of the status output are used, and
// last of all pidof.
std::string initdServiceStatus(CommandRunner& runner, const std::string& name, const std::set<std::string>& cwds) {
  bool ok = false;
  std::string script = readWhole(initPath(name), &ok);
  std::string p = ok ? extractPathbin(script) : "";
  if (!p.empty()) return cwds.count(p) ? "Running" : "Stopped";

  CmdOutput st = runWithTimeout(runner, Command::of({"service", name, "status"}), seconds(5));
  std::string text = lowerStatusText(stripAnsi(st.output));
  // Stopped words must be tried first: "not running" contains "running" and "inactive" contains
  // "active", so the reverse order would report stopped services as running.
  if (containsAny(text, kStoppedWords, std::size(kStoppedWords))) return "Stopped";
  if (containsAny(text, kRunningWords, std::size(kRunningWords))) return "Running";
  Command pidof = Command::of({"pidof", name});
  pidof.out = Sink::Null;
  pidof.err = Sink::Null;
  return runner.run(pidof).ok() ? "Running" : "Stopped";
}

// ---- shell texts ---------------------------------------------------------------

namespace text {
namespace {

// P from the init script named by the shell word `file`: like extractPathbin,
// only a line that starts with pathbin= (a commented one does not).
std::string pathbinOf(const std::string& file) {
  // Only the first matching line counts. From pathbin="/a/b" # x the steps remove the key, then
  // the quotes, then everything from the first blank, leaving /a/b. The caller must pass file
  // already quoted for the shell.
  return "P=$(grep -m1 '^[[:space:]]*pathbin=' " + file +
         " 2>/dev/null | sed 's/^[[:space:]]*pathbin=//' | tr -d \"\\\"'\" | sed 's/[[:space:]].*//')";
}

// The stopped words of the local status test, for grep -E on ASCII-lowered
// text: tr leaves the accented capitals as they are, so both cases are listed.
const char* const kStoppedPattern = "stopped|not running|dead|inactive|n(a|ã|Ã)o est(a|á|Á) em execu";

// Sets S to active or inactive by the appsrvlinux working folders.
const char* const kCwdTest =
    "S=inactive; for pid in $(pgrep -x appsrvlinux); do "
    "if [ \"$(readlink /proc/$pid/cwd 2>/dev/null)\" = \"$P\" ]; then S=active; break; fi; done";

// Prints the DisplayName of [Service] in $P/appserver.ini.
const char* const kDisplayName =
    "awk 'BEGIN{s=0} {sub(/\\r$/,\"\")} /^[ \\t]*\\[/ {s=($0 ~ /^[ \\t]*\\[[Ss]ervice\\]/); next} "
    "s && /^[ \\t]*[Dd]isplay[Nn]ame[ \\t]*=/ {sub(/^[^=]*=[ \\t]*/,\"\"); sub(/[ \\t]+$/,\"\"); print; exit}' "
    "\"$P/appserver.ini\" 2>/dev/null";

}  // namespace

// The braces let one redirection cover all branches, so a started server does not keep the ssh
// session's output open. The quoted name directly follows the folder and forms one shell word with
// it. With neither script nor unit, the last branch fails and its exit status reports that.
std::string remoteStart(const std::string& q) {
  return "{ if [ -f /etc/init.d/" + q + " ]; then SYSTEMCTL_SKIP_REDIRECT=1 /etc/init.d/" + q +
         " start; elif systemctl cat " + q + " >/dev/null 2>&1; then systemctl start " + q +
         "; else SYSTEMCTL_SKIP_REDIRECT=1 /etc/init.d/" + q + " start; fi; } </dev/null >/dev/null 2>&1";
}

// Chooses between script and unit in the same order as remoteStart, but leaves the output visible
// for the caller.
std::string remoteStop(const std::string& q) {
  return "if [ -f /etc/init.d/" + q + " ]; then SYSTEMCTL_SKIP_REDIRECT=1 /etc/init.d/" + q +
         " stop; elif systemctl cat " + q + " >/dev/null 2>&1; then systemctl stop " + q +
         "; else SYSTEMCTL_SKIP_REDIRECT=1 /etc/init.d/" + q + " stop; fi";
}

// The exit status is the answer: 0 while the service runs. The exit commands leave the whole
// shell, so nothing can follow this text in the same shell.
std::string initdCheck(const std::string& q) {
  return pathbinOf("/etc/init.d/" + q) +
         "; if [ -n \"$P\" ]; then for pid in $(pgrep -x appsrvlinux); do "
         "if [ \"$(readlink /proc/$pid/cwd 2>/dev/null)\" = \"$P\" ]; then exit 0; fi; done; exit 1; "
         "else pidof " +
         q + " >/dev/null 2>&1; fi";
}

// The test for a non-empty P matters: pkill -f with an empty pattern would match every command
// line.
std::string initdKill(const std::string& q) {
  return pathbinOf("/etc/init.d/" + q) + "; if [ -n \"$P\" ]; then pkill -9 -f \"$P\"; else killall -9 " + q +
         "; fi";
}

// Exit status 0 means still running, which stopOrKill takes as the sign to kill. A unit is asked
// for before the init script here.
std::string remoteCheck(const std::string& q) {
  return "if systemctl cat " + q + " >/dev/null 2>&1; then systemctl is-active " + q +
         " >/dev/null 2>&1; elif [ -f /etc/init.d/" + q + " ]; then " + initdCheck(q) + "; else pidof " + q +
         " >/dev/null 2>&1; fi";
}

// Uses the same order of choice as remoteCheck, so the kill goes to the service that was found
// running.
std::string remoteKill(const std::string& q) {
  return "if systemctl cat " + q + " >/dev/null 2>&1; then systemctl kill --signal=SIGKILL " + q +
         "; elif [ -f /etc/init.d/" + q + " ]; then " + initdKill(q) + "; else killall -9 " + q + "; fi";
}

// A batch answers many services in one remote shell: the appsrvlinux
// folders are listed once into $BVCWDS (one per line) and each service costs
// as few programs as the same answers allow.
const char* const kCwdTestListed =
    "S=inactive; case \"\n$BVCWDS\n\" in *\"\n$P\n\"*) S=active ;; esac";
// Gives the value pathbinOf gives, with one sed instead of four programs; the q command stops at
// the first match as grep -m1 does.
std::string pathbinOneProgram(const std::string& file) {
  return "P=$(sed -n \"/^[[:space:]]*pathbin=/{s/^[[:space:]]*pathbin=//;s/[\\\"']//g;s/[[:space:]].*//;p;q;}\" " + file +
         " 2>/dev/null)";
}
// kCwdTestListed puts a newline on both sides of the list and of P, so a whole line must match:
// /a/b is not found in /a/b2.
const char* const kListCwds =
    "BVCWDS=$(for pid in $(pgrep -x appsrvlinux); do readlink /proc/$pid/cwd 2>/dev/null; done)";

// Prints ActiveState= and Description= lines as systemctl show does, so parseKV reads either
// source. RC is saved at once because the next pipeline replaces $?. The shared variables S and D
// are set again on each use, which a batch depends on.
std::string remoteQueryWith(const std::string& q, const char* cwdTest,
                            std::string (*pathbin)(const std::string&) = pathbinOf) {
  return "if [ -f /etc/init.d/" + q + " ]; then " + pathbin("/etc/init.d/" + q) +
         "; if [ -n \"$P\" ]; then " + cwdTest +
         "; else E=$(printf '\\033'); O=$(service " + q +
         " status 2>&1); RC=$?; "
         "O=$(printf '%s' \"$O\" | sed -e \"s/$E\\[[0-9;]*[a-zA-Z]//g\" -e \"s/$E//g\" | tr '[:upper:]' "
         "'[:lower:]'); "
         "if printf '%s' \"$O\" | grep -Eq '" + kStoppedPattern + "'; then S=inactive; "
         "elif [ \"$RC\" -eq 0 ] || printf '%s' \"$O\" | grep -Eq '(is running|running|started|active|\\[ ok|ok "
         "\\])'; then S=active; else S=inactive; fi; fi; "
         "echo \"ActiveState=$S\"; D=; if [ -n \"$P\" ]; then D=$(" +
         kDisplayName +
         "); fi; "
         "if [ -n \"$D\" ]; then printf 'Description=%s\\n' \"$D\"; else printf 'Description=%s\\n' " +
         q +
         "; fi; "
         "elif systemctl cat " +
         q + " >/dev/null 2>&1; then systemctl show " + q +
         " --property=ActiveState,Description --no-pager; "
         "else printf 'ActiveState=unknown\\nDescription=%s\\n' " +
         q + "; fi";
}

std::string remoteQuery(const std::string& q) { return remoteQueryWith(q, kCwdTest); }

std::string remoteInventory() {
  // Prints one line for each init script: name, state and display name, separated by tabs so that
  // the display name may contain spaces. The working folders are listed once before the loop, and
  // grep -Fx compares P with them as plain text and as a whole line.
  return std::string(
             "C=$(for pid in $(pgrep -x appsrvlinux); do readlink /proc/$pid/cwd 2>/dev/null; done); "
             "E=$(printf '\\033'); "
             "for f in /etc/init.d/*; do [ -f \"$f\" ] || continue; n=${f##*/}; "
             "case \"$n\" in .*) continue;; esac; ") +
         pathbinOf("\"$f\"") +
         "; D=; if [ -n \"$P\" ]; then "
         "if printf '%s\\n' \"$C\" | grep -Fxq -e \"$P\"; then S=running; else S=stopped; fi; "
         "D=$(" +
         kDisplayName +
         "); "
         "else O=$(service \"$n\" status 2>&1 | sed -e \"s/$E\\[[0-9;]*[a-zA-Z]//g\" | tr '[:upper:]' "
         "'[:lower:]'); "
         "if printf '%s' \"$O\" | grep -Eq '(" + kStoppedPattern + ")'; then S=stopped; "
         "elif printf '%s' \"$O\" | grep -Eq '(is running|running|started|active|\\[ ok|ok \\])'; then "
         "S=running; "
         "else S=stopped; fi; fi; "
         "printf '%s\\t%s\\t%s\\n' \"$n\" \"$S\" \"$D\"; done";
}

}  // namespace text

// ---- operations --------------------------------------------------------------------

ActionResult StartService(CommandRunner& runner, const std::string& name, bool isWindows, int timeout) {
  ServiceName n = splitRemote(name);
  if (!n.valid) return {false, "invalid service name"};
  if (isWindows) return windows::start(runner, n, timeout);
  const seconds limit(timeout);
  CmdOutput r;
  if (n.remote) {
    // timeout limits both the ssh connection and the whole command.
    r = runWithTimeout(runner, sshCommand(n.host, timeout, text::remoteStart(shellQuote(n.service))), limit);
  } else if (!isSystemctlManaged(runner, n.service)) {
    r = runDetachedStart(runner, n.service, limit);
  } else {
    r = runWithTimeout(runner, Command::of({"systemctl", "start", n.service}), limit);
  }
  // Local and remote starts share this wording; label() supplies the place.
  return startAnswer(n, r);
}

ActionResult startAnswer(const ServiceName& n, const CmdOutput& r) {
  if (!r.ok())
    return {false, "start '" + n.service + "' on " + n.label() + " failed: " + r.error + " \u2014 " + r.output};
  return {true, "service '" + n.service + "' started on " + n.label()};
}

// Builds the stop, check and kill commands before running any of them, all three through the same
// manager, and leaves the sequence to stopOrKill.
ActionResult StopServiceWithTimeout(CommandRunner& runner, const std::string& name, bool isWindows, int timeout) {
  ServiceName n = splitRemote(name);
  if (!n.valid) return {false, "invalid service name"};
  if (isWindows) return windows::stop(runner, n, timeout);
  const seconds limit(timeout);
  const std::string q = shellQuote(n.service);
  Command stop, check, kill;
  if (n.remote) {
    stop = sshCommand(n.host, timeout, text::remoteStop(q));
    check = sshCommand(n.host, timeout, text::remoteCheck(q));
    kill = sshCommand(n.host, timeout, text::remoteKill(q));
  } else if (isSystemctlManaged(runner, n.service)) {
    stop.argv = {"systemctl", "stop", n.service};
    check.argv = {"systemctl", "is-active", n.service};
    kill.argv = {"systemctl", "kill", "--signal=SIGKILL", n.service};
  } else {
    stop = withSkipRedirect(Command::of({initPath(n.service), "stop"}));
    check.argv = {"sh", "-c", text::initdCheck(q)};
    kill.argv = {"sh", "-c", text::initdKill(q)};
  }
  return stopOrKill(runner, n, std::move(stop), std::move(check), std::move(kill), limit);
}

// The stop's own result is ignored because the check decides; the check must succeed while the
// service runs. Each command has the full limit, so a limit of 30 seconds can take up to 90.
ActionResult stopOrKill(CommandRunner& runner, const ServiceName& n, process::Command stop, process::Command check,
                        process::Command kill, std::chrono::seconds limit) {
  (void)runWithTimeout(runner, std::move(stop), limit);
  if (!runWithTimeout(runner, std::move(check), limit).ok())
    return {true, "service '" + n.service + "' stopped on " + n.label()};
  CmdOutput k = runWithTimeout(runner, std::move(kill), limit);
  if (!k.ok())
    return {false,
            "force stop '" + n.service + "' on " + n.label() + " failed: " + k.error + " \u2014 " + k.output};
  std::string msg = "service '" + n.service + "' forcefully stopped on " + n.label();
  // A forced stop counts as success, but the log keeps a warning because the service had no
  // orderly shutdown.
  logger::warn(msg);
  return {true, msg};
}

ActionResult ExecuteServiceAction(CommandRunner& runner, const std::string& name, const std::string& action,
                                  bool isWindows, int timeout) {
  if (action == "start") return StartService(runner, name, isWindows, timeout);
  if (action == "stop") return StopServiceWithTimeout(runner, name, isWindows, timeout);
  // The answer is that of the start alone; a stop that fails does not prevent it.
  if (action == "restart") {
    (void)StopServiceWithTimeout(runner, name, isWindows, timeout);
    std::this_thread::sleep_for(seconds(1));
    return StartService(runner, name, isWindows, timeout);
  }
  return {false, "unsupported action: " + action};
}

bool IsManualStartService(CommandRunner& runner, const std::string& name, int timeout) {
  ServiceName n = splitRemote(name);
  if (n.service.empty()) return false;
  // Checked separately from the service name so that a bad host leaves a warning in the log.
  if (n.remote && !validRemoteHost(n.host)) {
    logger::warn("Invalid remote service format for manual-start check", {{"service", name}});
    return false;
  }
  if (!validServiceName(n.service)) return false;
  CmdOutput r;
  if (n.remote) {
    r = runWithTimeout(runner, sshCommand(n.host, timeout, "systemctl is-enabled " + shellQuote(n.service)),
                       seconds(timeout));
    if (!r.ok()) logger::warn("Could not query remote Linux start type", {{"service", name}, {"err", r.error}});
  } else {
    r = runWithTimeout(runner, Command::of({"systemctl", "is-enabled", n.service}), seconds(timeout));
  }
  // systemctl prints a single word. Anything other than "enabled" counts as manual, including
  // "disabled", "static" and the empty output of a timeout.
  return trim(r.output) != "enabled";
}

void KillPrinterService(CommandRunner& runner) {
  // With -f the word is searched in full command lines, not just process names. The exit status is
  // ignored, so finding no process is no error.
  Command c = Command::of({"pkill", "-f", "printer"});
  c.out = Sink::Null;
  c.err = Sink::Null;
  (void)runner.run(c);
}

ServiceStatus QueryService(CommandRunner& runner, const std::string& name, bool isWindows, int timeout) {
  ServiceName n = splitRemote(name);
  // The order of these checks picks the record: "@host1" and "a/b" give "Invalid name", while
  // "svc@-x" gives "Not Found (-x)".
  if (n.service.empty()) {
    logger::warn("Empty service name in list, skipping", {{"service", name}});
    return invalidNameRecord(name);
  }
  if (n.remote && !validRemoteHost(n.host)) return notFoundOnHost(name, n.host);
  if (!n.valid) return invalidNameRecord(name);
  if (isWindows) return windows::query(runner, n, timeout);

  const seconds limit(timeout);
  const std::string b = baseName(n.service);
  if (n.remote) {
    CmdOutput r = runWithTimeout(runner, sshCommand(n.host, timeout, text::remoteQuery(shellQuote(b))), limit);
    if (!r.ok()) return notFoundOnHost(name, n.host);
    auto kv = parseKV(r.output);
    std::string state = kv["ActiveState"];
    std::string desc = kv["Description"];
    // A remote record keeps the full input name with its host. If the answer has no state, the
    // state stays empty.
    return {name, desc.empty() ? b : desc, state.empty() ? "" : mapActiveState(state)};
  }
  // Without an init script systemd is asked; with one, the script's own status is used.
  if (!pathExists(initPath(b))) {
    CmdOutput r = runWithTimeout(
        runner, Command::of({"systemctl", "show", b, "--property=ActiveState,Description", "--no-pager"}), limit);
    auto kv = parseKV(r.output);
    std::string state = kv["ActiveState"];
    std::string desc = kv["Description"];
    // No ActiveState line, as after a timeout, gives kNotFound.
    return {n.service, desc.empty() ? n.service : desc, state.empty() ? kNotFound : mapActiveState(state)};
  }
  std::string status = initdServiceStatus(runner, b, appsrvlinuxCWDs(runner, limit));
  std::string display = initdDisplayName(b);
  return {n.service, display.empty() ? n.service : display, status};
}

std::vector<ServiceStatus> QueryAllServices(CommandRunner& runner, bool isWindows) {
  if (isWindows) return windows::queryAll(runner);
  std::set<std::string> seen;
  std::vector<ServiceStatus> out;
  CmdOutput units = runWithTimeout(
      runner,
      Command::of({"systemctl", "list-units", "--type=service", "--all", "--no-pager", "--no-legend", "--plain"}),
      seconds(30));
  // If systemctl fails, seen stays empty and the init scripts alone make up the list.
  if (units.ok()) out = parseUnitList(units.output, "", seen);

  std::error_code ec;
  fs::directory_iterator it(kInitDir, ec);
  if (ec) return out;
  std::vector<fs::directory_entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A read error ends the walk, but the entries collected so far are still used.
    if (ec) break;
    entries.push_back(*it);
  }
  // The order of a directory walk is unspecified; sorting makes the list the same on each call.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  // Listed once here and used for all scripts in the loop.
  std::set<std::string> cwds = appsrvlinuxCWDs(runner, seconds(5));
  for (const auto& e : entries) {
    std::string file = e.path().filename().string();
    std::error_code dirEc;
    // A script whose name is already among the units is skipped, so a service is not listed twice.
    if (e.is_directory(dirEc) || startsWith(file, ".") || seen.count(file)) continue;
    std::string display = initdDisplayName(file);
    out.push_back({file, display.empty() ? file : display, initdServiceStatus(runner, file, cwds)});
  }
  return out;
}

std::vector<ServiceStatus> QueryAllServicesRemote(CommandRunner& runner, const std::string& host, int timeout) {
  std::vector<ServiceStatus> out;
  if (!validRemoteHost(host)) return out;
  const seconds limit(timeout);
  const std::string suffix = "@" + host;
  std::set<std::string> seen;
  CmdOutput units = runWithTimeout(runner, sshCommand(host, timeout, text::kListUnits, true), limit);
  if (units.ok()) out = parseUnitList(units.output, suffix, seen);

  CmdOutput inv = runWithTimeout(runner, sshCommand(host, timeout, text::remoteInventory(), true), limit);
  // The units already found are returned even when the init scripts cannot be listed.
  if (!inv.ok()) return out;
  for (auto line : split(inv.output, '\n')) {
    while (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> f;
    size_t pos = 0;
    // Splits at the first two tabs at most, so the third field keeps any later tab: name, state
    // and the whole display text.
    while (f.size() < 2) {
      auto tab = line.find('\t', pos);
      if (tab == std::string::npos) break;
      f.push_back(line.substr(pos, tab - pos));
      pos = tab + 1;
    }
    f.push_back(line.substr(pos));
    if (f.size() < 2) continue;
    std::string name = trim(f[0]);
    if (name.empty() || seen.count(name)) continue;
    std::string display = f.size() > 2 ? trim(f[2]) : "";
    out.push_back({name + suffix, display.empty() ? name : display, f[1] == "running" ? "Running" : "Stopped"});
  }
  return out;
}

// ---- many services at once ----------------------------------------------------

namespace {

constexpr size_t kRemoteChunk = 25;  // keeps one ssh argument well under the kernel's 128 KiB
// A line with this mark and a number opens that service's section; the mark followed by "rc 0"
// closes it with the query's exit status.
constexpr const char* kSectionMark = "@@bv-query ";

}  // namespace

// The calling thread works too, so width 8 with three jobs starts two threads; a width below 1
// counts as 1. The atomic counter hands out each index once. All threads are joined before the
// return, so jobs may refer to the caller's locals, but they must not throw or write to the same
// data.
void runBounded(std::vector<std::function<void()>>& jobs, int width) {
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i; (i = next++) < jobs.size();) jobs[i]();
  };
  size_t n = std::min(jobs.size(), size_t(std::max(1, width)));
  std::vector<std::thread> pool;
  for (size_t k = 1; k < n; ++k) pool.emplace_back(worker);
  if (n > 0) worker();
  for (auto& t : pool) t.join();
}

namespace text {
std::string remoteQueryBatch(const std::vector<std::string>& quotedNames) {
  std::string t = std::string(kListCwds) + "; ";
  for (size_t i = 0; i < quotedNames.size(); ++i) {
    // Every branch of the query text sets the variables it reads, so the
    // services can share one shell without a subshell each.
    t += "echo '" + std::string(kSectionMark) + std::to_string(i) + "'; { " +
         remoteQueryWith(quotedNames[i], kCwdTestListed, pathbinOneProgram) + "; }; echo \"" + kSectionMark +
         "rc $?\"; ";
  }
  // The closing true makes the shell exit with 0, so one failed query does not spoil the batch.
  // Its own rc line still reports it.
  return t + "true";
}
}  // namespace text

std::vector<ServiceStatus> QueryServices(CommandRunner& runner, const std::vector<std::string>& names,
                                         bool isWindows, int timeout, int concurrency) {
  // Sized up front so that results keep the order of names. Each job writes to its own indexes,
  // and no lock is needed.
  std::vector<ServiceStatus> out(names.size());
  std::vector<std::function<void()>> jobs;
  std::vector<std::pair<size_t, std::string>> initd;  // local init scripts and their pathbin
  std::map<std::string, std::vector<size_t>> remote;  // host -> services

  for (size_t i = 0; i < names.size(); ++i) {
    ServiceName n = splitRemote(names[i]);
    bool plain = !isWindows && n.valid && !n.service.empty();
    if (plain && n.remote && validRemoteHost(n.host)) {
      remote[n.host].push_back(i);
      continue;
    }
    // A local script with a pathbin joins the shared job below. Without one, the name falls
    // through to a job of its own.
    if (plain && !n.remote) {
      bool ok = false;
      std::string script = readWhole(initPath(baseName(n.service)), &ok);
      if (std::string p = ok ? extractPathbin(script) : ""; !p.empty()) {
        initd.emplace_back(i, std::move(p));
        continue;
      }
    }
    // i is copied because the loop moves on before the job runs; the rest is captured by reference
    // and outlives the jobs.
    jobs.push_back([&, i] { out[i] = QueryService(runner, names[i], isWindows, timeout); });
  }

  if (!initd.empty()) {
    jobs.push_back([&] {
      // One look at the running appsrvlinux processes answers every script.
      auto cwds = appsrvlinuxCWDs(runner, seconds(timeout));
      // Scripts are read once, above; the answers are initdServiceStatus's
      // and initdDisplayName's for a script with a pathbin.
      for (const auto& [i, p] : initd) {
        const std::string service = splitRemote(names[i]).service;
        std::string display = displayNameIn(p);
        out[i] = {service, display.empty() ? service : display, cwds.count(p) ? "Running" : "Stopped"};
      }
    });
  }

  for (auto& [host, idx] : remote) {
    // 60 services on one host become batches of 25, 25 and 10, each with its own ssh session.
    for (size_t from = 0; from < idx.size(); from += kRemoteChunk) {
      std::vector<size_t> chunk(idx.begin() + from, idx.begin() + std::min(idx.size(), from + kRemoteChunk));
      // host and chunk are copied because both belong to loops that have ended when the job runs.
      jobs.push_back([&, host = host, chunk] {
        std::vector<std::string> quoted;
        for (size_t i : chunk) quoted.push_back(shellQuote(baseName(splitRemote(names[i]).service)));
        // The queries run one after another on the other side.
        seconds limit(timeout + timeout * int(chunk.size()) / 4);
        // With a timeout of 10 and 25 services the limit is 10 + 250 / 4 = 72 seconds in whole
        // numbers; connecting still has just the 10.
        CmdOutput r = runWithTimeout(runner, sshCommand(host, timeout, text::remoteQueryBatch(quoted)), limit);
        std::vector<std::string> sections(chunk.size());
        // Stays false until a section closes with status 0, so cut-off output and failed queries
        // end as "Not Found".
        std::vector<bool> answered(chunk.size(), false);
        if (r.ok()) {
          // -1 means outside any section; lines read then are ignored.
          long cur = -1;
          for (const auto& line : split(r.output, '\n')) {
            if (startsWith(line, kSectionMark)) {
              std::string rest = line.substr(std::string_view(kSectionMark).size());
              if (startsWith(rest, "rc ")) {
                // The index was read from remote output, so it is checked against the batch before
                // use.
                if (cur >= 0 && size_t(cur) < chunk.size()) answered[cur] = trim(rest.substr(3)) == "0";
                cur = -1;
              } else {
                cur = std::atol(rest.c_str());
              }
            } else if (cur >= 0 && size_t(cur) < chunk.size()) {
              // split removed the newline, which parseKV needs to tell the lines apart.
              sections[cur] += line + "\n";
            }
          }
        }
        for (size_t k = 0; k < chunk.size(); ++k) {
          size_t i = chunk[k];
          if (!answered[k]) {
            out[i] = notFoundOnHost(names[i], host);
            continue;
          }
          std::string b = baseName(splitRemote(names[i]).service);
          auto kv = parseKV(sections[k]);
          std::string state = kv["ActiveState"];
          std::string desc = kv["Description"];
          // Builds the same record as QueryService does for a remote name, so both ways of asking
          // agree.
          out[i] = {names[i], desc.empty() ? b : desc, state.empty() ? "" : mapActiveState(state)};
        }
      });
    }
  }

  // Must finish before this function returns, because the jobs hold references to out, names and
  // the groups above.
  runBounded(jobs, concurrency);
  return out;
}

}  // namespace bv::service
