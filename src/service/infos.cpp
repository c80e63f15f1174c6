/*
 * Builds the JSON answers about processes and services: the host listing, one service, core
 * counts, memory per service and configured ports. Local facts come from hostinfo and systemctl,
 * while remote listings and details are parsed from the output of commands sent over ssh through
 * the CommandRunner. hostListing, serviceDetail and cpuCores first sort the server name with
 * isLocalServer and check a remote one with validRemoteHost. The listings leave out what they
 * cannot obtain; the detail and core views return an error with an HTTP status.
 */
#include "service/infos.hpp"

#include <cstdlib>
#include <regex>

#include "core/json.hpp"
#include "core/settings.hpp"
#include "core/strings.hpp"
#include "ini/fsio.hpp"
#include "ini/inifile.hpp"
#include "service/hostinfo.hpp"
#include "service/locate.hpp"
#include "service/service.hpp"

namespace bv::service {

using nlohmann::json;
using process::Command;
using process::RunResult;
using process::Sink;

namespace {

constexpr int kSshConnectTimeout = 15;
// ssh has its own connection timeout; this bounds a remote command that hangs afterwards.
constexpr std::chrono::seconds kRemoteLimit{60};
constexpr std::chrono::seconds kLocalLimit{30};
// Shared by the local and the remote systemctl show, so both fill the same record. A property that
// unitDetail reads must be listed here, or it comes out empty.
constexpr const char* kShowProperties = "--property=ActiveState,MainPID,ExecStart,Description,UnitFileState";

// Standard output only: what these views parse must not be mixed with warnings.
RunResult runForStdout(CommandRunner& runner, Command c, std::chrono::seconds limit) {
  c.out = Sink::Capture;
  c.err = Sink::Null;
  c.timeout = limit;
  return runner.run(c);
}

// ssh hands text to the remote user's shell, so a caller must quote whatever varies in it, as
// serviceDetail does with the unit name.
RunResult runRemote(CommandRunner& runner, const std::string& host, std::string text) {
  return runForStdout(runner, sshCommand(host, kSshConnectTimeout, std::move(text)), kRemoteLimit);
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string> fields(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isBlank(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && !isBlank(s[j])) ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// The whole string must be a number: "1.5" passes, "1.5x" and an empty string do not.
std::optional<double> parseDouble(const std::string& s) {
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return std::nullopt;
  return v;
}

// Missing, blank and unreadable numbers all become 0, which callers treat as no value.
long long intOr0(std::string_view s) { return parseInt(trim(s)).value_or(0); }

std::string serverLabel(const std::string& server) { return server.empty() ? "local" : server; }

// The systemd record of one unit from systemctl show; memory is filled by the caller.
json unitDetail(const std::map<std::string, std::string>& kv, const std::string& name, const std::string& server) {
  auto get = [&kv](const char* k) {
    auto it = kv.find(k);
    return it == kv.end() ? std::string() : it->second;
  };
  // systemd prints ExecStart as "{ path=/usr/bin/foo ; argv[]=... }"; the group stops at a blank,
  // semicolon or brace and yields /usr/bin/foo. Static, so that the pattern is compiled only once.
  static const std::regex execPathRe("path=([^;} ]+)");
  const std::string execStart = get("ExecStart");
  std::smatch m;
  std::string exe;
  if (std::regex_search(execStart, m, execPathRe)) exe = trim(m[1].str());
  const std::string description = get("Description");
  // Has the same keys as the process record of serviceDetail, plus description, start_mode and
  // service_type. User, CPU and creation time are fixed fillers, as the queried properties do not
  // include them. pid is 0 for a unit without a main process, and command_line holds the whole
  // ExecStart text.
  return json{{"pid", intOr0(get("MainPID"))},
              {"name", name},
              {"display_name", description},
              {"username", ""},
              {"memory_mb", 0},
              {"memory_vms_mb", 0},
              {"cpu_percent", 0},
              {"status", stateWord(get("ActiveState"), false)},
              {"type", "service"},
              {"create_time", 0},
              {"executable_path", exe},
              {"command_line", execStart},
              {"server", server},
              {"description", description},
              {"start_mode", get("UnitFileState")},
              {"service_type", "systemd"}};
}

// Ignores case and lets either side carry the .exe: process app.exe matches service app, and
// process app matches service app.exe.
bool matchesProcess(const std::string& processName, const std::string& service) {
  std::string p = toLowerAscii(processName);
  std::string s = toLowerAscii(service);
  if (p == s || p == s + ".exe") return true;
  return endsWith(s, ".exe") && s.substr(0, s.size() - 4) == p;
}

}  // namespace

// An empty name means this host. The machine's own host name is not recognised and counts as
// remote.
bool isLocalServer(std::string_view server) {
  return server.empty() || iequalsAscii(server, "local") || iequalsAscii(server, "localhost") ||
         server == "127.0.0.1";
}

// Windows itself sets OS to Windows_NT, so the test needs no build-time switch.
bool isWindowsHost() {
  const char* os = std::getenv("OS");
  return os && iequalsAscii(os, "Windows_NT");
}

// Without withPending, activating and deactivating come back unchanged, as do states with no word
// of their own here, such as reloading. The local unit listing asks for the pending words; the
// remote listing and unitDetail do not.
std::string stateWord(std::string_view activeState, bool withPending) {
  if (activeState == "active") return "running";
  if (activeState == "inactive" || activeState == "failed") return "stopped";
  if (withPending && activeState == "activating") return "start_pending";
  if (withPending && activeState == "deactivating") return "stop_pending";
  return toLowerAscii(activeState);
}

// ---- host listing ---------------------------------------------------------------

std::optional<json> parsePsLine(std::string_view line) {
  // Cuts off four columns by hand, because the rest is the command line and must keep its own
  // blanks. "812 app 20480 1.5 /opt/x/srv -c a" gives pid 812, user app, 20 MB, 1.5 percent and
  // the command "/opt/x/srv -c a".
  std::string_view s = trimView(line);
  std::vector<std::string> f;
  size_t i = 0;
  while (i < s.size() && f.size() < 4) {
    size_t j = i;
    while (j < s.size() && !isBlank(s[j])) ++j;
    f.emplace_back(s.substr(i, j - i));
    while (j < s.size() && isBlank(s[j])) ++j;
    i = j;
  }
  // i at the end means that no command followed the four columns.
  if (f.size() < 4 || i >= s.size()) return std::nullopt;
  const std::string cmdline = trim(s.substr(i));
  const std::string exe = cmdline.substr(0, cmdline.find_first_of(" \t"));
  // The instance name found in the command line comes first, then the last path part of the
  // program. A program text ending in a slash leaves that empty, and the whole command line is
  // used.
  std::string name = extractAppserverInstance(cmdline);
  if (name.empty()) name = exe.substr(exe.rfind('/') == std::string::npos ? 0 : exe.rfind('/') + 1);
  if (name.empty()) name = cmdline;
  // ps gives rss in units of 1024 bytes, hence the factor before bytesToMB.
  const auto rss = parseDouble(f[2]);
  return json{{"pid", intOr0(f[0])},
              {"name", name},
              {"display_name", name},
              {"username", f[1]},
              {"memory_mb", rss ? bytesToMB(*rss * 1024) : 0.0},
              {"cpu_percent", parseDouble(f[3]).value_or(0)},
              {"status", "running"},
              {"type", "process"},
              {"create_time", 0},
              {"executable_path", exe}};
}

// Column 0 is the unit, column 2 its active state, and column 4 onward the description, joined
// again with single blanks. "cron.service loaded active running Regular background jobs" becomes
// status running with the display name "Regular background jobs".
json parseServiceUnits(std::string_view output, bool local) {
  json out = json::array();
  for (const auto& line : split(output, '\n')) {
    auto f = fields(line);
    if (f.size() < 4) continue;
    std::string display;
    // A unit without a description is shown under its unit name.
    if (f.size() == 4) {
      display = f[0];
    } else {
      display = join(std::vector<std::string>(f.begin() + 4, f.end()), " ");
    }
    // pid is null, not 0, because the listing does not tell it.
    json rec = {{"pid", nullptr},
                {"name", baseName(f[0])},
                {"display_name", display},
                {"username", ""},
                {"memory_mb", 0},
                {"cpu_percent", 0},
                {"status", stateWord(f[2], local)},
                {"type", "service"},
                {"create_time", 0},
                {"executable_path", ""}};
    if (local) rec["start_type"] = "";
    out.push_back(std::move(rec));
  }
  return out;
}

json localProcesses(CommandRunner& runner, bool isWindows) {
  std::map<int, std::string> serviceOf;
  if (isWindows) serviceOf = windowsPIDToServiceName(runner);
  json out = json::array();
  for (pid_t pid : listPids()) {
    auto name = processName(pid);
    if (!name || name->empty()) continue;
    std::string user = processUser(pid);
    std::string upper = toUpperAscii(user);
    // An empty user means the process has gone or its uid has no account entry. The three names
    // are the built-in Windows service accounts.
    if (user.empty() || upper == "SYSTEM" || upper == "LOCAL SERVICE" || upper == "NETWORK SERVICE") continue;
    std::string lower = toLowerAscii(*name);
    // The prefix also drops systemd and its helpers, such as systemd-journald.
    if (startsWith(lower, "system") || lower.find("svchost") != std::string::npos) continue;

    std::string shown = *name;
    // A Windows service name found by pid replaces the process name; elsewhere the instance name
    // from the command line does, when there is one.
    if (auto it = serviceOf.find(int(pid)); it != serviceOf.end()) {
      shown = it->second;
    } else if (!isWindows) {
      if (auto inst = extractAppserverInstance(join(processCmdline(pid), " ")); !inst.empty()) shown = inst;
    }
    // The process may have exited since it was listed. The record is kept, with 0 for the figures
    // that could not be read.
    auto mem = processMemory(pid);
    auto times = processTimes(pid);
    out.push_back(json{{"pid", pid},
                       {"name", shown},
                       {"display_name", shown},
                       {"username", user},
                       {"memory_mb", mem ? bytesToMB(double(mem->rss)) : 0.0},
                       {"cpu_percent", times ? times->cpuPercent : 0.0},
                       {"status", "running"},
                       {"type", "process"},
                       {"create_time", times ? times->createTime : 0.0},
                       {"executable_path", processExe(pid)}});
  }
  return out;
}

json localLinuxServices(CommandRunner& runner) {
  // No shell runs here, so the command text is split at blanks into arguments; the remote call
  // sends the same text whole. It must therefore hold no quoted blanks.
  auto r = runForStdout(runner, Command::of(split(text::kListUnits, ' ')), kLocalLimit);
  // A host where systemctl fails still gets its processes listed, only without units.
  if (!r.ok()) return json::array();
  return parseServiceUnits(r.out, true);
}

json remoteProcesses(CommandRunner& runner, const std::string& host) {
  json out = json::array();
  // The column order is the one parsePsLine expects. args has to come last, since it may contain
  // blanks.
  auto r = runRemote(runner, host, "ps -eo pid,user,rss,pcpu,args --no-headers");
  // A failed ssh looks like a host without processes: hostListing still succeeds, with whatever
  // the units add.
  if (!r.ok()) return out;
  for (const auto& line : split(r.out, '\n'))
    if (auto rec = parsePsLine(line)) out.push_back(std::move(*rec));
  return out;
}

json remoteLinuxServices(CommandRunner& runner, const std::string& host) {
  auto r = runRemote(runner, host, text::kListUnits);
  if (!r.ok()) return json::array();
  return parseServiceUnits(r.out, false);
}

Result<json> hostListing(CommandRunner& runner, const std::string& server, bool isWindows) {
  const bool local = isLocalServer(server);
  // Has to stand before the remote calls below, which pass the name on to ssh without a check of
  // their own.
  if (!local && !validRemoteHost(server)) return err("invalid server name", 400);
  json list;
  if (local) {
    list = localProcesses(runner, isWindows);
    if (!isWindows)
      for (auto& s : localLinuxServices(runner)) list.push_back(std::move(s));
  } else {
    list = remoteProcesses(runner, server);
    for (auto& s : remoteLinuxServices(runner, server)) list.push_back(std::move(s));
  }
  // Braced initialisers are evaluated left to right, so the size is read before list is moved
  // away; with the two entries swapped the total would be 0. It counts processes and units
  // together.
  return json{{"server", serverLabel(server)}, {"total_services", list.size()}, {"services", std::move(list)}};
}

// ---- one service ------------------------------------------------------------------

Result<json> serviceDetail(CommandRunner& runner, const std::string& name, const std::string& server,
                           bool isWindows) {
  if (!isLocalServer(server)) {
    if (!validRemoteHost(server)) return err("invalid server name", 400);
    // The remote shell parses this text, so the name is quoted. The local call further down passes
    // it as an argument of its own and needs no quoting.
    auto r = runRemote(runner, server,
                       "systemctl show " + shellQuote(name) + " --no-pager " + kShowProperties);
    if (!r.ok()) return err("Failed to reach " + server + ": " + r.errorText(), 502);
    return unitDetail(parseKV(r.out), name, server);
  }

  // A running process is preferred to a systemd unit of the same name. listPids is sorted, so
  // among several matches the lowest pid answers.
  for (pid_t pid : listPids()) {
    auto pname = processName(pid);
    if (!pname || !matchesProcess(*pname, name)) continue;
    auto mem = processMemory(pid);
    auto times = processTimes(pid);
    // status is the kernel's one-letter state here, such as S or R, unlike the words used for
    // units; it is empty if the process has just gone.
    return json{{"pid", pid},
                {"name", *pname},
                {"display_name", *pname},
                {"username", processUser(pid)},
                {"memory_mb", mem ? bytesToMB(double(mem->rss)) : 0.0},
                {"memory_vms_mb", mem ? bytesToMB(double(mem->vms)) : 0.0},
                {"cpu_percent", times ? times->cpuPercent : 0.0},
                {"status", times ? std::string(1, times->state) : std::string()},
                {"type", "process"},
                {"create_time", times ? times->createTime : 0.0},
                {"executable_path", processExe(pid)},
                {"command_line", join(processCmdline(pid), " ")},
                {"server", serverLabel(server)}};
  }

  if (!isWindows) {
    auto r = runForStdout(runner, Command::of({"systemctl", "show", name, "--no-pager", kShowProperties}),
                          kLocalLimit);
    if (r.ok()) {
      json rec = unitDetail(parseKV(r.out), name, "local");
      // unitDetail leaves memory_mb at 0. It is filled in only for a positive pid, since MainPID
      // is 0 when the unit has no running main process.
      long long mainPid = rec["pid"].get<long long>();
      if (mainPid > 0)
        if (auto mem = processMemory(pid_t(mainPid))) rec["memory_mb"] = bytesToMB(double(mem->rss));
      return rec;
    }
  }
  // Reached when no process matched and either the host is Windows or systemctl failed.
  return err("Service '" + name + "' not found", 404);
}

// ---- CPU cores ---------------------------------------------------------------------

Result<json> cpuCores(CommandRunner& runner, const std::string& server) {
  long long logical = 0, physical = 0;
  std::string label = serverLabel(server);
  if (isLocalServer(server)) {
    logical = logicalCores();
    physical = physicalCores();
  } else {
    if (!validRemoteHost(server)) return err("invalid server name", 400);
    auto r = runRemote(runner, server, "nproc --all && nproc");
    if (!r.ok()) return err("ssh failed: " + r.errorText(), 502);
    auto f = fields(r.out);
    // Short or unreadable output leaves a count at 0 instead of failing the request.
    if (f.size() > 0) logical = parseInt(f[0]).value_or(0);
    if (f.size() > 1) physical = parseInt(f[1]).value_or(0);
  }
  // 16 logical and 8 physical cores report true. A physical count of 0 means unknown and reports
  // false.
  return json{{"logical_cores", logical},
              {"physical_cores", physical},
              {"hyperthreading_enabled", physical > 0 && physical < logical},
              {"server", label}};
}

// ---- memory of a topology's services ---------------------------------------------

json servicesMemory(const std::vector<std::string>& services) {
  // Names are read once and reused for every service, so /proc is not walked again for each and
  // all entries rest on the same list.
  std::vector<std::pair<pid_t, std::string>> procs;
  for (pid_t pid : listPids())
    if (auto n = processName(pid)) procs.emplace_back(pid, *n);

  json usage = json::array();
  for (const auto& svc : services) {
    json entry = {{"service", svc}, {"memory_used", "Service not found"}};
    for (const auto& [pid, pname] : procs) {
      // An exact comparison, with case and any .exe counted, unlike matchesProcess in
      // serviceDetail.
      if (pname != svc) continue;
      // memory_used is a number of bytes on success and the text set above otherwise, also when
      // the process exited after the list was made. Only the first process of that name is
      // reported, not the sum.
      if (auto mem = processMemory(pid)) entry["memory_used"] = mem->rss;
      break;
    }
    usage.push_back(std::move(entry));
  }
  return json{{"services_memory_usage", std::move(usage)}};
}

// ---- ports of a service -----------------------------------------------------------------

namespace {

// The value of key in the first section named section, any case; nullopt when absent or empty.
std::optional<std::string> firstSectionValue(const ini::File& doc, std::string_view section, std::string_view key) {
  for (const auto& s : doc.Sections()) {
    if (!iequalsAscii(s, section)) continue;
    auto v = doc.Get(s, key);
    // The first matching section decides: if its value is blank the search ends, even if another
    // section differing only in case has one.
    if (!v || trim(*v).empty()) return std::nullopt;
    return trim(*v);
  }
  return std::nullopt;
}

}  // namespace

Result<json> servicePorts(CommandRunner& runner, const std::string& name, bool isWindows) {
  if (name.empty()) return err("service_name required", 400);
  static const char* const kSections[] = {"tcp", "http", "webagent", "webapp", "httprest", "dbaccess"};
  json data = json::object();
  // Every key starts as "-", so the answer has the same six keys whatever the file holds.
  for (const char* s : kSections) data[s] = "-";
  // Captures data by reference, so each call returns the values as they stand at that moment.
  auto answer = [&data] { return json{{"success", true}, {"data", data}}; };

  auto loc = getExecutablePath(runner, name, isWindows);
  if (loc.dir.empty()) return err(execNotFoundMsg(name), 404);
  // An empty loc.host means the service is on this machine and the file is read directly;
  // otherwise it is fetched from that host.
  auto where = resolveINIPath(runner, name, loc.dir, loc.exe, loc.host, isWindows);
  auto bytes = loc.host.empty() ? ini::fsio::ReadAll(where.path)
                                : getRemoteFileContent(runner, where.path, loc.host, isWindows);
  // An INI file that cannot be read or parsed is not an error: the answer is a success with a dash
  // for each port. Only an empty name or an executable that is not found fails.
  if (!bytes) return answer();
  auto doc = ini::ParseBytes(*bytes);
  if (!doc) return answer();

  for (const char* s : kSections) data[s] = firstSectionValue(*doc, s, "port").value_or("-");
  const std::string smartClient =
      firstSectionValue(*doc, "balance_smart_client_desktop", "local_server_port").value_or("");
  const std::string httpBalancer = firstSectionValue(*doc, "balance_http", "local_server_port").value_or("");

  const std::string lowerPath = toLowerAscii(where.path);
  // Looks for both spellings anywhere in the path, folders included. This test goes first, so such
  // a service takes tcp from its general section, or 7890 without one, and its balancer port for
  // smart clients is ignored.
  if (lowerPath.find("dbaccess") != std::string::npos || lowerPath.find("dbacess") != std::string::npos) {
    data["tcp"] = firstSectionValue(*doc, "general", "port").value_or("7890");
  } else if (!smartClient.empty()) {
    // The balancer's port replaces the service's own: tcp port 1234 with a local_server_port of
    // 5000 is reported as 5000.
    data["tcp"] = smartClient;
  }
  // Applies in either case above, so an HTTP balancer port also wins for a dbaccess path.
  if (!httpBalancer.empty()) data["http"] = httpBalancer;
  return answer();
}

}  // namespace bv::service
