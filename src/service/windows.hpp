#pragma once
// Windows-host forms of service control: sc.exe and PowerShell, locally and
// on other Windows servers through PowerShell remoting. Names and paths go
// into scripts as non-expanding single-quoted literals.
#include <string>
#include <string_view>
#include <vector>

#include "core/process.hpp"
#include "service/service.hpp"

namespace bv::service::windows {

// 'text' with every inner ' doubled.
std::string psQuote(std::string_view s);
// Invoke-Command [-ComputerName HOST] -ScriptBlock { body }
std::string invoke(const std::string& host, const std::string& body);
// powershell -NoProfile -NonInteractive -Command "$ErrorActionPreference = 'Stop'; script"
process::Command powershell(const std::string& script);
// sc.exe [\\HOST] verb name
process::Command sc(const std::string& host, const std::string& verb, const std::string& name);

// The one service named exactly (Get-Service -Name would take wildcards).
std::string serviceLookup(const std::string& name);
std::string queryScript(const std::string& host, const std::string& name);
std::string stopScript(const std::string& host, const std::string& name, int waitSeconds);
std::string checkScript(const std::string& host, const std::string& name);
std::string killScript(const std::string& host, const std::string& name);
std::string listScript();

ActionResult start(CommandRunner& runner, const ServiceName& n, int timeout);
ActionResult stop(CommandRunner& runner, const ServiceName& n, int timeout);
ServiceStatus query(CommandRunner& runner, const ServiceName& n, int timeout);
std::vector<ServiceStatus> queryAll(CommandRunner& runner);

}  // namespace bv::service::windows
