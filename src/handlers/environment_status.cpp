/*
 * Reads and changes an environment's availability through files in its source folder, which is
 * looked up by environment name in the topology's INI files. A name starting with an underscore
 * means blocked (1), the marker file means read-only (2) and neither means available (0), so the
 * status is worked out from the folder on each request. Setting a status creates, removes or
 * renames those files and then saves an action-log row. The comment route writes the text file
 * that the status route returns as details.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "core/logger.hpp"
#include "core/strings.hpp"
#include "handlers/environments.hpp"
#include "handlers/helpers.hpp"
#include "ini/fsio.hpp"
#include "topology/environments.hpp"

namespace bv::handlers {

namespace {

constexpr const char* kReadOnlyMarker = "nao_atualizar.txt";
constexpr const char* kRepository = "tttm120.rpo";
constexpr const char* kComment = "leia-me.txt";

// Expects a code already checked to be 0, 1 or 2, so the last return stands for 2.
const char* statusName(const std::string& code) {
  if (code == "0") return "Liberado";
  if (code == "1") return "Blq. Acesso";
  return "Blq. Atualizacao";
}

// stat follows links, so a link to a directory counts. Any stat failure, a denied permission
// included, gives false.
bool isDir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// A comment that cannot be read gives an empty string, not an error, so the status is still
// answered without one.
std::string readLeiaMe(const std::string& dir) {
  auto t = ini::fsio::ReadAll(dir + "/" + kComment);
  return t ? trim(*t) : std::string();
}

// What a status change did, in order; failed deletions and renames add nothing.
std::vector<std::string> applyStatus(const std::string& dir, const std::string& code, Status& failure) {
  std::vector<std::string> ops;
  if (code == "0") {
    // remove fails when there is no marker, so setting 0 on an environment that is already
    // available reports nothing here.
    if (::remove((dir + "/" + kReadOnlyMarker).c_str()) == 0) ops.push_back("Removed 'nao_atualizar.txt'");
    // The names are read once before the loop, so the renames below do not disturb the iteration.
    auto names = ini::fsio::SortedNames(dir);
    if (!names) return ops;
    for (const auto& n : *names) {
      // Every name with a leading underscore is restored, not just the repository, because the
      // status route treats any such name as blocked.
      if (n.empty() || n[0] != '_') continue;
      // "_tttm120.rpo" becomes "tttm120.rpo". A file already under the plain name is removed
      // first, so the hidden one takes its place.
      std::string to = n.substr(1);
      ::remove((dir + "/" + to).c_str());
      if (::rename((dir + "/" + n).c_str(), (dir + "/" + to).c_str()) == 0)
        ops.push_back("Renamed '" + n + "' to '" + to + "'");
    }
  } else if (code == "1") {
    std::string rpo = dir + "/" + kRepository;
    // Reported as an operation and not as a failure, so blocking an environment twice still
    // answers 200.
    if (!exists(rpo)) {
      ops.push_back("File 'tttm120.rpo' not found or already has underscore prefix");
      return ops;
    }
    // An older hidden copy is removed first, so the repository now in use is the one that 0 later
    // brings back.
    std::string hidden = dir + "/_" + kRepository;
    ::remove(hidden.c_str());
    if (::rename(rpo.c_str(), hidden.c_str()) == 0) ops.push_back("Renamed 'tttm120.rpo' to '_tttm120.rpo'");
  } else {
    // failure starts out as success and is set only in this branch, so the caller's check can trip
    // only for code 2.
    failure = ini::fsio::WriteWhole(dir + "/" + kReadOnlyMarker, "Nao Atualizar", 0644, false);
    if (failure) ops.push_back("Created 'nao_atualizar.txt'");
  }
  return ops;
}

}  // namespace

void EnvironmentStatusHandler::Routes(policy::RouteGroup& g) {
  g.get("/get-environment-status/{topology}/{environment}", [this](Request& req) -> Response {
    std::string topo = req.param("topology"), env = req.param("environment");
    // Every outcome of this route is a 200 of the same shape: a folder that cannot be found or
    // read shows up as status "1" with the reason in details.
    auto answer = [&](const char* status, const std::string& details) {
      ordered_json o;
      o["status"] = status;
      o["topology"] = topo;
      o["environment"] = env;
      o["details"] = details;
      return jsonOK(o);
    };
    std::string dir = topology::findSourcePath(topology::iniPathsFor(*Topologies, topo, "environment-status"), env);
    if (dir.empty()) return answer("1", "Environment not found in any INI file for topology");
    if (!isDir(dir)) {
      logger::warn("environment-status: source path does not exist or is not a directory",
                   {{"topology", topo}, {"environment", env}, {"path", dir}});
      return answer("1", "Source path does not exist or is not a directory");
    }
    auto names = ini::fsio::SortedNames(dir);
    if (!names) {
      logger::warn("environment-status: error reading source path directory", {{"path", dir}, {"err", names.message()}});
      return answer("1", "Error reading source path: " + names.message());
    }
    // Blocked outranks read-only: a folder holding both "_tttm120.rpo" and "nao_atualizar.txt"
    // answers "1", and the marker is looked for only when no name starts with an underscore.
    bool blocked = std::any_of(names->begin(), names->end(), [](const std::string& n) { return !n.empty() && n[0] == '_'; });
    const char* status = blocked ? "1" : exists(dir + "/" + kReadOnlyMarker) ? "2" : "0";
    return answer(status, readLeiaMe(dir));
  }, policy::topology(policy::TopologyRight::View, policy::path("topology")));

  // Status codes are checked before rights: a bad code answers 400 to anyone.
  g.post("/set-environment-status/{topology}/{environment}/{status}", [this, rights = g.rights()](Request& req) -> Response {
    std::string topo = req.param("topology"), env = req.param("environment"), code = req.param("status");
    // applyStatus and statusName both treat whatever is not 0 or 1 as 2, so they rely on this
    // check.
    if (code != "0" && code != "1" && code != "2")
      return jsonError("Invalid status. Must be 0-Available, 1-Unavailable, or 2-Read Only", 400);
    // The route is registered with policy::inHandler, so the right is tested here, with the
    // topology and environment from the path.
    if (!rights.has(req, policy::Right::Promote, topo, env)) return jsonError(auth::kInsufficientPermissions, 403);
    std::string dir = topology::findSourcePath(topology::iniPathsFor(*Topologies, topo, "environment-status"), env);
    if (dir.empty()) return jsonError("Environment not found", 404);

    Status failure;
    auto ops = applyStatus(dir, code, failure);
    // Returns before the row is saved, so a marker that could not be written leaves no log entry.
    if (!failure) return jsonError("Failed to create 'nao_atualizar.txt': " + failure.message(), 500);

    // For example "Removed 'nao_atualizar.txt'; Renamed '_tttm120.rpo' to 'tttm120.rpo'". With no
    // operations it is empty, and the message below leaves the suffix out.
    std::string joined = join(ops, "; ");
    saveFinishedRow(Log, req,
                    {{"tenant", topology::topologyName(*Topologies, topo)},
                     {"service", "Environment Status"},
                     {"origin", env},
                     {"destination", env},
                     {"action", std::string("Set environment status to ") + statusName(code)},
                     {"log_result", joined}});
    std::string msg = "Environment status updated to '" + code + "' successfully";
    if (!ops.empty()) msg += ". Operations performed: " + joined;
    return jsonOK(json{{"message", msg}});
  }, policy::env(policy::Right::Promote, policy::inHandler));

  g.put("/put-environment-comment/{topology}/{environment}", [this](Request& req) -> Response {
    std::string topo = req.param("topology"), env = req.param("environment");
    auto body = decodeTextFields(req, {"comment"});
    if (!body) return jsonError("Comment is required in request body", 400);
    const std::string comment = (*body)["comment"];
    std::string dir = topology::findSourcePath(topology::iniPathsFor(*Topologies, topo, "environment-status"), env);
    if (dir.empty()) return jsonError("Environment not found in topology", 404);
    if (!exists(dir)) return jsonError("Source path does not exist", 404);
    // The text is written as sent, while the status route trims it on reading, so outer blanks
    // echoed in this answer do not appear there.
    std::string file = dir + "/" + kComment;
    if (auto s = ini::fsio::WriteWhole(file, comment, 0644, false); !s)
      return jsonError("Failed to write leia-me.txt: " + s.message(), 500);

    std::string name = topology::topologyName(*Topologies, topo);
    // Here the origin is the source folder, whereas a status change logs the environment name as
    // both origin and destination.
    saveFinishedRow(Log, req,
                    {{"tenant", name},
                     {"service", "Environment Comment"},
                     {"origin", dir},
                     {"destination", env},
                     {"action", "Update environment comment for " + env},
                     {"log_result", "Created/updated leia-me.txt"}});
    ordered_json o;
    o["message"] = "Environment comment updated successfully";
    o["topology"] = name;
    o["environment"] = env;
    o["comment"] = comment;
    o["file_path"] = file;
    return jsonOK(o);
  }, policy::signedIn);

  // Adds the type routes to the same group, so one call to Routes() registers everything this
  // handler serves.
  typeRoutes(g);
}

}  // namespace bv::handlers
