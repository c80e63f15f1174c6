/*
 * Installs a staged updater binary over the current one when it is newer, makes it executable and
 * starts it detached. performUpdate goes through all of these steps, while performBetaUpdate skips
 * the staged copy and starts the installed binary with the argument beta. Both find the folder
 * through executableDir, end in launchDetachedProcess and turn the outcome into an HTTP-like
 * status with a text. A 200 says only that the process was started, since nothing here waits for
 * it or learns how it ended.
 */
#include "scheduler/updater.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/files.hpp"
#include "core/logger.hpp"

namespace bv::scheduler {

namespace fs = std::filesystem;

namespace {

// A given dir wins. With an empty one the folder comes from the /proc/self/exe link, so a host
// without /proc gets the system's error text back.
Result<std::string> executableDir(const UpdaterPlace& w) {
  if (!w.dir.empty()) return w.dir;
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return err(ec.message());
  return p.parent_path().string();
}

process::CommandRunner& runnerOf(const UpdaterPlace& w) { return w.runner ? *w.runner : process::systemRunner(); }

// fs::exists leaves the code clear for a file that is merely absent, so the logged err is empty in
// that case.
std::string errnoText(const std::error_code& ec) { return ec ? ec.message() : std::string(); }

// Makes the updater executable; a failure is only logged.
void makeExecutable(const std::string& path, const char* tag) {
  std::error_code ec;
  fs::permissions(path, fs::perms(0755), fs::perm_options::replace, ec);
  if (ec)
    logger::warn(std::string(tag) + " chmod failed", {{"err", ec.message()}});
  else
    logger::warn(std::string(tag) + " chmod applied", {{"path", path}});
}

// An absent file and an unreadable one both give nullopt; ec keeps the reason for the caller's
// log.
std::optional<fs::file_time_type> modTime(const std::string& path, std::error_code& ec) {
  auto t = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return t;
}

}  // namespace

// Tries the launchers in order and stops at the first that startDetached accepts. Failures of the
// first two are passed over, so the error the caller sees is that of the direct start.
Status launchDetachedProcess(const UpdaterPlace& w, const std::string& program, const std::vector<std::string>& args) {
  std::optional<std::string_view> path;
  if (!w.searchPath.empty()) path = w.searchPath;
  auto start = [&](std::vector<std::string> argv) {
    auto cmd = process::Command::of(std::move(argv));
    cmd.out = process::Sink::Null;
    cmd.err = process::Sink::Null;
    if (!w.searchPath.empty()) cmd.env.push_back("PATH=" + w.searchPath);
    return runnerOf(w).startDetached(cmd);
  };
  // systemd-run exists on machines it does not manage (containers); there it
  // starts and fails at once, and the updater would never run.
  bool booted = w.systemdBooted.value_or(fs::is_directory("/run/systemd/system"));
  if (booted)
    if (auto sr = process::lookPath("systemd-run", path)) {
      // With --scope the program runs in a unit of its own, outside the server's control group, so
      // stopping the server's unit does not take the updater down with it.
      std::vector<std::string> argv{*sr, "--scope", "--unit=check-updates-transient", program};
      argv.insert(argv.end(), args.begin(), args.end());
      if (start(argv)) {
        logger::warn("[update] launched via systemd-run");
        return {};
      }
    }
  if (auto setsid = process::lookPath("setsid", path)) {
    // setsid gives the program a session of its own, away from the server's terminal and process
    // group.
    std::vector<std::string> argv{*setsid, program};
    argv.insert(argv.end(), args.begin(), args.end());
    if (start(argv)) {
      logger::warn("[update] launched via setsid");
      return {};
    }
  }
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = start(argv);
  if (!r) return r.error();
  return {};
}

// A failed install is logged but does not end the update: what decides is whether current exists
// afterwards, so an older updater still gets launched.
UpdateOutcome performUpdate(const UpdaterPlace& w) {
  logger::warn("[update] checking for updates", {{"isWindows", w.isWindows}});
  auto dir = executableDir(w);
  if (!dir) {
    logger::error("[update] cannot determine executable path");
    return {500, "", "cannot determine executable path"};
  }
  logger::warn("[update] base dir", {{"path", *dir}});
  const std::string ext = w.isWindows ? ".exe" : "";
  const std::string staged = (fs::path(*dir) / ("check_updates_" + ext)).string();
  const std::string current = (fs::path(*dir) / ("check_updates" + ext)).string();
  logger::warn("[update] updater paths", {{"new", staged}, {"old", current}});

  std::error_code ec;
  auto stagedMod = modTime(staged, ec);
  if (!stagedMod) {
    logger::warn("[update] no staged updater found", {{"path", staged}, {"err", errnoText(ec)}});
  } else {
    logger::warn("[update] new updater found", {{"path", staged}});
    // Set when there is no current updater or the staged one is strictly newer: times 200 against
    // 100 install, 200 against 200 do not.
    bool install = false;
    auto currentMod = modTime(current, ec);
    if (!currentMod) {
      logger::warn("[update] old updater not found, will install new", {{"err", errnoText(ec)}});
      install = true;
    } else if (*stagedMod > *currentMod) {
      // Seconds since the file clock's own epoch, which need not be 1970. They serve to compare
      // the two values in the log, not to be read as dates.
      auto text = [](fs::file_time_type t) {
        return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
      };
      logger::warn("[update] new updater is newer, replacing",
                   {{"src", staged}, {"new_mod", text(*stagedMod)}, {"old_mod", text(*currentMod)}});
      install = true;
    } else {
      logger::warn("[update] new updater is not newer, skipping replace");
    }
    if (install) {
      fs::create_directories(*dir, ec);
      // Written beside and renamed over: an updater still running keeps its
      // old file. A new file gets rw-rw-rw- less the umask, a replaced one keeps its mode.
      files::ReplaceOptions o;
      o.mode = 0666;
      o.tag = ".upd";
      Status s = [&]() -> Status {
        std::ifstream in(staged, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A file that could not be opened has failbit set without eofbit and returns here, before
        // replaceFile could put an empty file over current.
        if (!in.good() && !in.eof()) return err("read " + staged + ": cannot read");
        return files::replaceFile(current, bytes, o);
      }();
      if (!s)
        logger::error("[update] copy updater failed", {{"err", s.message()}});
      else
        logger::warn("[update] updater replaced successfully", {{"dst", current}});
    }
  }

  if (!fs::exists(current, ec)) {
    logger::error("[update] updater binary missing", {{"path", current}, {"err", errnoText(ec)}});
    return {500, "", "updater not found at " + current};
  }
  logger::warn("[update] updater binary confirmed", {{"path", current}});
  // Needed after an install, because mode 0666 gives a new file no execute bit.
  if (!w.isWindows) makeExecutable(current, "[update]");
  logger::warn("[update] launching updater", {{"path", current}});
  if (auto s = launchDetachedProcess(w, current, {}); !s) {
    logger::error("[update] failed to launch updater", {{"path", current}, {"err", s.message()}});
    return {500, "", "failed to launch updater: " + s.message()};
  }
  logger::warn("[update] update process started successfully", {{"path", current}});
  return {200, "Update process started.", ""};
}

UpdateOutcome performBetaUpdate(const UpdaterPlace& w) {
  logger::warn("[update-beta] starting beta backend update", {{"isWindows", w.isWindows}});
  auto dir = executableDir(w);
  if (!dir) {
    logger::error("[update-beta] cannot determine executable path");
    return {500, "", "cannot determine executable path"};
  }
  // The staged name is not looked at here, so a newer staged copy stays where it is until
  // performUpdate runs.
  const std::string current = (fs::path(*dir) / (w.isWindows ? "check_updates.exe" : "check_updates")).string();
  std::error_code ec;
  if (!fs::exists(current, ec)) {
    logger::error("[update-beta] updater binary missing", {{"path", current}, {"err", errnoText(ec)}});
    return {500, "", "updater not found at " + current};
  }
  if (!w.isWindows) makeExecutable(current, "[update-beta]");
  logger::warn("[update-beta] launching updater with beta channel", {{"path", current}});
  if (auto s = launchDetachedProcess(w, current, {"beta"}); !s) {
    logger::error("[update-beta] failed to launch updater", {{"path", current}, {"err", s.message()}});
    return {500, "", "failed to launch updater: " + s.message()};
  }
  logger::warn("[update-beta] beta update process started successfully", {{"path", current}});
  return {200, "Beta update process started.", ""};
}

}  // namespace bv::scheduler
