#pragma once
// Operating-system service control, local and on other hosts (name@host over
// ssh): start, stop with escalation to kill, state queries and host
// inventories. Every host command runs through the CommandRunner it is given.
#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/process.hpp"

namespace bv::service {

using process::CommandRunner;

// ---- names ---------------------------------------------------------------

// A service name from a topology: "name" or "name@host".
struct ServiceName {
  std::string input;    // as given
  std::string service;  // before the last "@", trimmed (local names untrimmed)
  std::string host;     // after the last "@", trimmed; empty for a local name
  bool remote = false;  // the name holds an "@"
  bool valid = false;   // service and host pass the rules below
  // The host as messages name it.
  std::string label() const { return remote ? host : "localhost"; }
};

ServiceName splitRemote(std::string_view name);
// "^[A-Za-z0-9][A-Za-z0-9._-]*$"
bool validRemoteHost(std::string_view host);
// Non-empty, not beginning with "-", no "/".
bool validServiceName(std::string_view service);
// The name without a trailing ".service".
std::string baseName(std::string_view service);

// Single-quoted for a POSIX shell; each inner ' becomes '\''.
std::string shellQuote(std::string_view s);

// ---- texts and states ----------------------------------------------------

// key=value lines; keys and values trimmed; later lines win.
std::map<std::string, std::string> parseKV(std::string_view text);
// systemd ActiveState to the status vocabulary; unknown states get their
// first byte upper-cased ("maintenance" gives "Maintenance").
std::string mapActiveState(std::string_view state);
// Removes what "\x1b(?:\[[0-9;]*[a-zA-Z]|[^[]*)" matches.
std::string stripAnsi(std::string_view text);
// pathbin= of an init script, read the way the server reads a local file.
std::string extractPathbin(std::string_view scriptText);

inline constexpr const char* kNotFound = "Service not found.";
inline constexpr const char* kInitDir = "/etc/init.d/";

// ---- results -------------------------------------------------------------

struct ActionResult {
  bool ok = false;
  std::string message;
};

// The record the API answers per service and the monitor tests.
struct ServiceStatus {
  std::string Name;
  std::string DisplayName;
  std::string Status;
  nlohmann::json toJson() const { return {{"Name", Name}, {"DisplayName", DisplayName}, {"Status", Status}}; }
  bool operator==(const ServiceStatus&) const = default;
};
nlohmann::json toJson(const std::vector<ServiceStatus>& list);

// ---- running commands ------------------------------------------------------

// Collected output (standard output and error together) and the error text,
// empty on success.
struct CmdOutput {
  std::string output;
  std::string error;
  bool ok() const { return error.empty(); }
};

// Runs cmd with both streams collected together. When limit (> 0) passes
// first, the child's process group is killed and the answer is an empty text
// with "timeout after %v".
CmdOutput runWithTimeout(CommandRunner& runner, process::Command cmd, std::chrono::seconds limit);

// Stop first; only a service the check still finds running is killed.
ActionResult stopOrKill(CommandRunner& runner, const ServiceName& n, process::Command stop, process::Command check,
                        process::Command kill, std::chrono::seconds limit);
// The answer to a start command's output.
ActionResult startAnswer(const ServiceName& n, const CmdOutput& r);

// ssh -o ConnectTimeout=T -o BatchMode=yes [--] HOST TEXT
process::Command sshCommand(std::string_view host, int connectTimeout, std::string text,
                            bool endOfOptions = false);

// Init-script start whose output goes to a temporary file, not to a pipe the
// script's daemon could keep open.
CmdOutput runDetachedStart(CommandRunner& runner, const std::string& name, std::chrono::seconds limit);

bool isSystemctlManaged(CommandRunner& runner, const std::string& name);
// Working folders of the running appsrvlinux processes.
std::set<std::string> appsrvlinuxCWDs(CommandRunner& runner, std::chrono::seconds limit);
std::string initdDisplayName(const std::string& name);
std::string initdServiceStatus(CommandRunner& runner, const std::string& name,
                               const std::set<std::string>& cwds);

// ---- operations ------------------------------------------------------------
// Timeouts are whole seconds: the ssh connection timeout and the limit of
// each command.

ActionResult ExecuteServiceAction(CommandRunner& runner, const std::string& name, const std::string& action,
                                  bool isWindows, int timeout);
ActionResult StartService(CommandRunner& runner, const std::string& name, bool isWindows, int timeout);
ActionResult StopServiceWithTimeout(CommandRunner& runner, const std::string& name, bool isWindows,
                                    int timeout);
// True when the service is not set to start with the system.
bool IsManualStartService(CommandRunner& runner, const std::string& name, int timeout);
void KillPrinterService(CommandRunner& runner);
ServiceStatus QueryService(CommandRunner& runner, const std::string& name, bool isWindows, int timeout);
std::vector<ServiceStatus> QueryAllServices(CommandRunner& runner, bool isWindows);
std::vector<ServiceStatus> QueryAllServicesRemote(CommandRunner& runner, const std::string& host, int timeout);
// QueryService of each name, in order, with the same answers, for less: the
// local init scripts share one look at the running appsrvlinux processes,
// each other host is asked in one ssh session per 25 services, and what is
// left runs at most `concurrency` at a time.
std::vector<ServiceStatus> QueryServices(CommandRunner& runner, const std::vector<std::string>& names,
                                         bool isWindows, int timeout, int concurrency);
// Runs the jobs, at most `width` at a time, and returns when all are done;
// the caller's thread takes part.
void runBounded(std::vector<std::function<void()>>& jobs, int width);

// ---- shell texts ------------------------------------------------------------
// Given to sh -c locally or to the remote shell; q is a shellQuote'd name.
namespace text {
std::string remoteStart(const std::string& q);
std::string remoteStop(const std::string& q);
std::string remoteCheck(const std::string& q);
std::string remoteKill(const std::string& q);
std::string initdCheck(const std::string& q);
std::string initdKill(const std::string& q);
std::string remoteQuery(const std::string& q);
std::string remoteInventory();
// remoteQuery of each name in one text; each answer is framed by marker lines.
std::string remoteQueryBatch(const std::vector<std::string>& quotedNames);
inline constexpr const char* kListUnits = "systemctl list-units --type=service --all --no-pager --no-legend --plain";
}  // namespace text

}  // namespace bv::service
