#pragma once
// Starting the self-updater that lies beside the executable, after installing
// a newer staged copy of it. The updater itself is another program; it is
// started detached so that it outlives the server it may replace.
#include <string>
#include <vector>

#include "core/process.hpp"
#include "core/result.hpp"

namespace bv::scheduler {

struct UpdateOutcome {
  int status = 200;
  std::string message;  // on success
  std::string error;    // otherwise
};

struct UpdaterPlace {
  std::string dir;  // the executable's folder; empty: that of the running process
  bool isWindows = false;
  process::CommandRunner* runner = nullptr;  // null: the system runner
  // PATH to look systemd-run and setsid up on; empty: the server's.
  std::string searchPath;
  // Whether systemd manages this machine; null: /run/systemd/system exists.
  std::optional<bool> systemdBooted;
};

UpdateOutcome performUpdate(const UpdaterPlace& where);
UpdateOutcome performBetaUpdate(const UpdaterPlace& where);
// Through systemd-run (in a transient scope), else setsid, else directly; never waited for.
Status launchDetachedProcess(const UpdaterPlace& where, const std::string& program, const std::vector<std::string>& args);

}  // namespace bv::scheduler
