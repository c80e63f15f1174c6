/*
 * Copies a repository into the compiler environment's source path, runs the application server's
 * inspector on it and parses the text report into objects. The copy has to finish first, because
 * the inspector reports on what lies in that path. Copying and running each choose their command
 * from CompilerHost: PowerShell for Windows, ssh for another host, or direct work on this one.
 * Commands merge their error stream into the output, so failure messages carry both.
 */
#include "release/rpo_inspector.hpp"

#include <filesystem>
#include <sstream>

#include "core/logger.hpp"
#include "core/strings.hpp"
#include "ini/fsio.hpp"
#include "ini/inifile.hpp"
#include "release/compile.hpp"
#include "release/ops.hpp"
#include "service/service.hpp"

namespace bv::release {

namespace {

// Without a newline, find gives npos and the whole value is taken.
std::string firstLine(const std::string& v) { return trim(v.substr(0, v.find('\n'))); }

// Drops trailing slashes but keeps a lone "/": "/tmp/out//" becomes "/tmp/out".
std::string cleanPath(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

}  // namespace

// A file without the key passes the search on to the next one, but a key with a blank value ends
// it, and the caller gets the same empty text as for not found.
std::string rhFindEnvPaths(const topology::Record& rec, const std::string& environment) {
  for (const auto& path : rec.pathToIni) {
    if (!ini::fsio::Exists(path)) {
      logger::warn("[rpo-hash] skipping non-existent ini file", {{"path", path}});
      continue;
    }
    auto doc = ini::Parse(path);
    if (!doc) continue;
    auto v = doc->Get(environment, "sourcepath");
    if (!v) continue;
    std::string sp = firstLine(*v);
    logger::warn("[rpo-hash] found environment", {{"env", environment}, {"ini", path}, {"sourcepath", sp}});
    return sp;
  }
  return "";
}

Status rhCopyDirContents(process::CommandRunner& runner, const std::string& src, const std::string& dest,
                         const CompilerHost& host) {
  if (host.windows) {
    // An existing destination is emptied, not replaced, and -Force takes in hidden items.
    // -LiteralPath keeps characters such as [ in the path from acting as wildcards.
    std::string block = "{ if (Test-Path -LiteralPath " + psQuote(dest) + ") { Get-ChildItem -LiteralPath " +
                        psQuote(dest) + " -Force | Remove-Item -Recurse -Force } else { New-Item -ItemType Directory " +
                        "-Path " + psQuote(dest) + " | Out-Null }; Copy-Item -Path (Join-Path " + psQuote(src) +
                        " '*') -Destination " + psQuote(dest) + " -Recurse -Force }";
    std::string cmd = host.server.empty()
                          ? "Invoke-Command -ScriptBlock " + block
                          : "Invoke-Command -ComputerName " + psQuote(host.server) + " -ScriptBlock " + block;
    auto c = process::Command::of({"powershell", "-Command", cmd});
    c.err = process::Sink::Stdout;
    c.timeout = std::chrono::seconds(300);
    auto r = runner.run(c);
    if (!r.ok()) return err("copy failed: " + r.out + ": " + r.errorText());
    return {};
  }
  if (!host.server.empty()) {
    // ssh would read a name starting with "-" as an option instead of a host.
    if (startsWith(trim(host.server), "-")) return err("invalid remote server name: " + host.server);
    std::string d = service::shellQuote(dest), s = service::shellQuote(src);
    auto c =
        process::Command::of({"ssh", "-o", "ConnectTimeout=15", "-o", "BatchMode=yes", host.server,
                              "rm -rf " + d + "/* 2>/dev/null; mkdir -p " + d + " && cp -r " + s + "/. " + d + "/"});
    c.err = process::Sink::Stdout;
    c.timeout = std::chrono::seconds(300);
    auto r = runner.run(c);
    if (!r.ok()) return err("ssh copy failed: " + r.out + ": " + r.errorText());
    return {};
  }
  // Created first so that the listing below has a folder to read.
  if (auto st = mkdirAll(dest); !st) return st;
  // Every entry, logs included: the compiler's folder must hold exactly the copied repository.
  if (auto names = ini::fsio::SortedNames(dest)) {
    for (const auto& n : *names) {
      std::error_code ec;
      std::filesystem::remove_all(joinPath(dest, n), ec);
      // Stops before anything is copied, so new files never join leftovers that could not be
      // removed.
      if (ec) return err("remove " + joinPath(dest, n) + ": " + ec.message());
    }
  }
  return apCopyFiles(src, dest);
}

// The log folder is created and the result looked for through this host's file system even when
// the server runs elsewhere, so outputDir must be reachable under the same path from both.
Result<std::string> rhRunInspector(process::CommandRunner& runner, const std::string& compilerEnv,
                                   const CompilerHost& host, const std::string& outputDir,
                                   std::chrono::milliseconds limit) {
  std::string out = cleanPath(outputDir);
  std::string report = joinPath(out, "logs");
  std::string console = joinPath(out, "console.log");
  if (auto st = mkdirAll(report); !st) return st.error();
  std::vector<std::string> args{
      "-compile",          "-inspectorobjects",    "-env=" + compilerEnv,    "-applyField=sources",
      "-outputdir=" + out, "-outreport=" + report, "-consolefile=" + console};
  std::vector<std::string> argv;
  if (host.windows) {
    std::string tail;
    // Only the part after the first "=" is quoted: in -env=dev just dev goes through psQuote, and
    // -compile stays bare.
    for (const auto& a : args) {
      size_t eq = a.find('=');
      tail += " " + (eq == std::string::npos ? a : a.substr(0, eq + 1) + psQuote(a.substr(eq + 1)));
    }
    // The executable is named relative to the current folder, so Set-Location must come first. A
    // remote run uses the folder as its own host knows it.
    std::string block = "{ Set-Location " + psQuote(host.server.empty() ? host.compilerDir : host.location) +
                        "; .\\appserver.exe" + tail + " }";
    argv = {"powershell", "-Command",
            host.server.empty() ? "Invoke-Command -ScriptBlock " + block
                                : "Invoke-Command -ComputerName " + psQuote(host.server) + " -ScriptBlock " + block};
  } else if (!host.server.empty()) {
    if (startsWith(trim(host.server), "-")) return err("invalid remote server name: " + host.server);
    // The remote shell parses this text again, so every argument is quoted whole; && keeps the
    // server from starting if cd fails.
    std::string text = "cd " + service::shellQuote(host.location) + " && ./appsrvlinux";
    for (const auto& a : args) text += " " + service::shellQuote(a);
    argv = {"ssh", "-o", "ConnectTimeout=15", "-o", "BatchMode=yes", host.server, text};
  } else {
    // No shell is involved here, so the arguments go unquoted; quotes would become part of their
    // values.
    argv = {joinPath(host.compilerDir, "appsrvlinux")};
    argv.insert(argv.end(), args.begin(), args.end());
  }
  logger::warn("[rpo-hash] executing inspector command", {{"env", compilerEnv}});
  logger::warn("[rpo-hash] inspector command", {{"cmd", join(argv, " ")}});
  auto c = process::Command::of(argv);
  c.err = process::Sink::Stdout;
  c.timeout = limit;
  // The other forms change folder inside their own command.
  if (host.server.empty() && !host.windows) c.cwd = host.compilerDir;
  auto r = runner.run(c);
  // Tested before the exit status, so an environment in use is reported as such whatever code the
  // command returned.
  if (r.out.find("COMPILEERROR-300") != std::string::npos) return err("Ambiente Em Uso");
  if (!r.ok()) return err("inspector command failed: " + r.errorText() + " \u2014 " + r.out);
  // The output folder is tried first, then its logs folder.
  for (const auto& candidate : {joinPath(out, "inspector_objects.txt"), joinPath(report, "inspector_objects.txt")})
    if (ini::fsio::Exists(candidate)) return candidate;
  logger::warn("[rpo-hash] inspector file not found",
               {{"stdout", r.out}, {"expected", joinPath(out, "inspector_objects.txt")}});
  return err("inspector_objects.txt not found after running command for environment " + compilerEnv);
}

// No limit is passed on, so the inspector gets the default 300 seconds. A failed copy returns
// before it is started.
Result<std::string> rhProcessForComparison(process::CommandRunner& runner, const std::string& sourceDir,
                                           const std::string& compilerEnv, const std::string& compilerSourcePath,
                                           const CompilerHost& host, const std::string& outputDir) {
  logger::warn("[compare-it] copying files", {{"from", sourceDir}, {"to", compilerSourcePath}});
  if (auto st = rhCopyDirContents(runner, sourceDir, compilerSourcePath, host); !st)
    return err("copy failed: " + st.message());
  logger::warn("[compare-it] running inspector");
  return rhRunInspector(runner, compilerEnv, host, outputDir);
}

// Object lines count only between the start and end markers, while "#Key|value" lines are also
// taken before the start. Text without a start marker gives no objects and no error.
InspectorFile rhParseInspectorText(const std::string& text) {
  InspectorFile f;
  std::istringstream in(text);
  bool started = false;
  // Maps a name to its index in objects. For lines A, B, A the result is A with the later values,
  // then B.
  std::map<std::string, size_t> at;
  for (std::string l; std::getline(in, l);) {
    // getline leaves the carriage return of Windows line ends, which would keep the markers from
    // matching.
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (l.empty()) continue;
    if (l[0] == '#') {
      if (l == "#Start Content Inspector") {
        started = true;
      } else if (l == "#End of Content Inspector") {
        break;
      } else if (size_t bar = l.find('|'); bar != std::string::npos) {
        // The length bar - 1 leaves out the "#": "#Generated|x" has its bar at 10 and gives the
        // nine letters of Generated.
        f.metadata[l.substr(1, bar - 1)] = l.substr(bar + 1);
      }
      continue;
    }
    if (!started || l.find('|') == std::string::npos) continue;
    std::vector<std::string> parts;
    size_t start = 0;
    // Splits at the first three bars only, so further bars stay in the last field: "a|b|c|d|e"
    // gives a, b, c and "d|e". A line with fewer than three bars is dropped below, as is the
    // ObjectName heading row.
    while (parts.size() < 3) {
      size_t bar = l.find('|', start);
      if (bar == std::string::npos) break;
      parts.push_back(l.substr(start, bar - start));
      start = bar + 1;
    }
    parts.push_back(l.substr(start));
    if (parts.size() != 4 || parts[0] == "ObjectName") continue;
    InspectorObject o{parts[0], parts[1], parts[2], parts[3]};
    if (auto it = at.find(o.name); it != at.end()) {
      f.objects[it->second] = o;
    } else {
      at[o.name] = f.objects.size();
      f.objects.push_back(o);
    }
  }
  return f;
}

// Only a read failure is an error here; unexpected content shows up as missing objects or
// metadata.
Result<InspectorFile> rhParseInspectorFile(const std::string& path) {
  auto text = ini::fsio::ReadAll(path);
  if (!text) return text.error();
  return rhParseInspectorText(*text);
}

}  // namespace bv::release
