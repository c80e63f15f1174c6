#pragma once
// Read-only views of a host for the browser: its processes and services, one
// service's details, CPU cores, the memory a topology's services use and the
// ports a service's INI configures. The server's own host is read from /proc;
// another Linux host through ssh. Failures that the routes answer carry the
// HTTP status in Error::code.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/process.hpp"
#include "core/result.hpp"

namespace bv::service {

using process::CommandRunner;

// Absent, "local" or "localhost" (any case) or exactly "127.0.0.1".
bool isLocalServer(std::string_view server);
// OS=Windows_NT (any case) in the server's environment.
bool isWindowsHost();

// systemd ActiveState as these views word it; the host listing of the server's
// own host also knows the pending states.
std::string stateWord(std::string_view activeState, bool withPending);

// One line of ps -eo pid,user,rss,pcpu,args --no-headers; nullopt when it has
// fewer than five fields.
std::optional<nlohmann::json> parsePsLine(std::string_view line);
// systemctl list-units output to service records; the local form has the
// pending states and "start_type".
nlohmann::json parseServiceUnits(std::string_view output, bool local);

nlohmann::json localProcesses(CommandRunner& runner, bool isWindows);
nlohmann::json localLinuxServices(CommandRunner& runner);
nlohmann::json remoteProcesses(CommandRunner& runner, const std::string& host);
nlohmann::json remoteLinuxServices(CommandRunner& runner, const std::string& host);

// {"server", "total_services", "services"}; 400 for a bad host.
Result<nlohmann::json> hostListing(CommandRunner& runner, const std::string& server, bool isWindows);
// 400 bad host, 404 not found, 502 host unreachable.
Result<nlohmann::json> serviceDetail(CommandRunner& runner, const std::string& name, const std::string& server,
                                     bool isWindows);
// 400 bad host, 502 ssh failure.
Result<nlohmann::json> cpuCores(CommandRunner& runner, const std::string& server);
// {"services_memory_usage": [...]}: the resident memory of the first process named like each service.
nlohmann::json servicesMemory(const std::vector<std::string>& services);
// {"success": true, "data": {...}}; 400 empty name, 404 executable not found.
Result<nlohmann::json> servicePorts(CommandRunner& runner, const std::string& name, bool isWindows);

}  // namespace bv::service
