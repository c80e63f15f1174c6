/*
 * Starts the server process, keeps it running until a stop signal arrives and shuts it down. main
 * reads the arguments, then loads settings and log, token keys and the databases, and collects
 * them in a handlers::App that the runtime and the router share. The order matters: signals are
 * blocked before threads exist, the router is built before the port opens, and readiness is
 * reported only after that. A failure in a required step ends the process through fatal.
 */
#include <fcntl.h>
#include <signal.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "auth/password.hpp"
#include "auth/tokens.hpp"
#include "bv_version.hpp"
#include "core/logger.hpp"
#include "core/settings.hpp"
#include "db/database.hpp"
#include "db/remote.hpp"
#include "handlers/audit_cache.hpp"
#include "handlers/routes.hpp"
#include "http/middleware.hpp"
#include "http/server.hpp"
#include "runtime/notify.hpp"
#include "runtime/runtime.hpp"
#include "service/hostinfo.hpp"

namespace fs = std::filesystem;
using namespace bv;

namespace {

std::string executableDir() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  // When the link cannot be read, the current directory stands in for the program's folder.
  if (ec) return fs::current_path(ec).string();
  return p.parent_path().string();
}

[[noreturn]] void fatal(const std::string& msg, const std::string& e) {
  logger::error(msg, {{"err", e}});
  // _Exit runs no destructors and no exit handlers, so log lines still waiting must be written out
  // here.
  logger::flush();
  std::fprintf(stderr, "%s: %s\n", msg.c_str(), e.c_str());
  std::_Exit(1);
}

std::string randomPassword() {
  static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  std::string out;
  // 20 characters are needed, and the 64 bytes leave room for those the loop rejects.
  unsigned char b[64];
  RAND_bytes(b, sizeof b);
  for (unsigned char c : b) {
    // The alphabet has 57 characters without its terminator and 256 % 57 is 28, so bytes from 228
    // up are dropped. The other 228 values hit each character exactly four times; byte 60, for
    // example, gives index 3, a "D".
    if (c >= 256 - 256 % (sizeof alphabet - 1)) continue;  // no modulo bias
    out += alphabet[c % (sizeof alphabet - 1)];
    if (out.size() == 20) break;
  }
  return out;
}

// Asked only when the admin user has to be seeded.
std::string initialAdminPassword(const std::string& dataDir) {
  // A variable that is set but empty counts as not set.
  if (const char* p = std::getenv("BRIMVALE_ADMIN_PASSWORD"); p && *p) return p;
  std::string pw = randomPassword();
  std::error_code ec;
  fs::create_directories(dataDir, ec);
  std::string path = dataDir + "/initial_admin_password";
  // Mode 0600 applies when the file is created and leaves it to its owner; an existing file is
  // overwritten. Failing to open it is tolerated because the password is also printed below.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    std::string line = pw + "\n";
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
  }
  std::printf("Initial admin password: %s (also in %s)\n", pw.c_str(), path.c_str());
  std::fflush(stdout);
  return pw;
}

void usage() {
  std::printf(
      "Usage: brimvale [--version] [--help] [--base-dir DIR]\n\n"
      "Serves the Brimvale API, real-time channel and browser application on the port set\n"
      "by app_port in brimvale.ini (default 5000). Files are found beside the executable\n"
      "(or in DIR): brimvale.ini, config.json, scheduler.json, brimvale.log, data/.\n\n"
      "Environment: SECRET_KEY, REFRESH_SECRET_KEY, BRIMVALE_ADMIN_PASSWORD (first start only),\n"
      "BRIMVALE_PROFILE, BRIMVALE_PROFILE_SLOW_MS, BRIMVALE_AUDIT_INTERVAL_MINUTES,\n"
      "BRIMVALE_SERVERINFO_INTERVAL_SECS.\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string baseDir;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--version" || a == "-v") {
      std::printf("brimvale %s (build %s)\n", Version, BuildDate);
      return 0;
    }
    if (a == "--help" || a == "-h") {
      usage();
      return 0;
    }
    // As the last argument, without a directory after it, the option falls through to the
    // unknown-argument error.
    if (a == "--base-dir" && i + 1 < argc) {
      baseDir = argv[++i];
      continue;
    }
    std::fprintf(stderr, "unknown argument: %s\n", a.c_str());
    usage();
    return 2;
  }
  // Before any thread starts, so that only the wait below sees them.
  runtime::blockStopSignals();
  auto serviceManager = runtime::ServiceNotifier::fromEnvironment();
  std::setlocale(LC_CTYPE, "C.UTF-8");
  if (baseDir.empty()) baseDir = executableDir();
  baseDir = fs::absolute(baseDir).lexically_normal().string();
  // lexically_normal keeps a trailing slash, so "/opt/b/" is cut to "/opt/b" before names are
  // appended. The root alone stays as it is.
  if (baseDir.size() > 1 && baseDir.back() == '/') baseDir.pop_back();

  // 1-2: settings, log.
  auto cfg = config::LoadINI(baseDir + "/brimvale.ini");
  logger::Init(logger::ParseLevel(cfg.LogLevel), baseDir);

  // 3: remote-database mode.
  if (!cfg.DBRemoteURL.empty()) {
    logger::warn("[remote-db] running in remote-db mode", {{"url", cfg.DBRemoteURL}});
    if (const char* k = std::getenv("SECRET_KEY"); k && *k)
      logger::warn("[remote-db] SECRET_KEY env var is set — ensure the main instance uses the same value");
  }

  // 4.
  std::printf("Brimvale version %s, build %s running on port %d\n", Version, BuildDate, cfg.AppPort);
  std::fflush(stdout);

  // 5: token keys.
  std::string dataDir = baseDir + "/data";
  auto keys = auth::Keys::load(dataDir, std::getenv("SECRET_KEY"), std::getenv("REFRESH_SECRET_KEY"));
  if (!keys) fatal("token keys", keys.message());

  // 6-8: databases.
  auto settings = std::make_shared<config::Settings>(cfg);
  std::string mainPath = cfg.DBPath.empty() ? dataDir + "/brimvale.db" : cfg.DBPath;
  // The password is passed as a callback, so that it is generated, printed and hashed only if the
  // database asks for it.
  auto mainDB = db::Open(mainPath, [&] { return auth::HashPassword(initialAdminPassword(dataDir)); });
  if (!mainDB) fatal("open DB", mainDB.message());
  std::string logPath = db::resolveDBPath(cfg.LogDBPath.empty() ? dataDir + "/brimvale_log.db" : cfg.LogDBPath,
                                          "brimvale_log.db");
  // Must be read before OpenLogDB, which may create the file and make the answer true every time.
  bool logExisted = fs::exists(logPath);
  auto logDB = db::OpenLogDB(logPath);
  if (!logDB) fatal("open log DB", logDB.message());
  logger::info("log DB", {{"path", logPath}});
  // Old log entries are copied only when the log database is new. A failed copy is logged and the
  // start goes on.
  if (!logExisted) {
    logger::info("log DB created for first time — migrating log entries from main DB");
    auto m = db::MigrateLogsToLogDB(**mainDB, **logDB);
    if (m.error)
      logger::warn("log migration incomplete (non-fatal)", {{"err", m.error->message}, {"copied", m.copied}});
    else
      logger::info("log migration complete", {{"rows", m.copied}});
  }

  // Settings, databases and keys must be in place before the runtime and the router receive this
  // object.
  handlers::App app;
  app.settings = settings;
  app.mainDB = *mainDB;
  app.logDB = *logDB;
  app.baseDir = baseDir;
  app.configPath = baseDir + "/config.json";
  app.topologies = std::make_shared<topology::ConfigStore>(app.configPath);
  app.remote = db::Remote::fromSetting(cfg.DBRemoteURL);
  app.keys = *keys;

  // Every thread of the server belongs to the runtime: the real-time
  // channel, the job pool, the always-on monitor (30 s), the
  // server-information sampler, the audit snapshot worker and, with
  // profiling on, the pool statistics log; the serving threads once the
  // router is built.
  runtime::Options rtopts;
  rtopts.serverInfoInterval = service::resolveServerInfoInterval();
  rtopts.profiling = http::profilingEnabled(std::getenv("BRIMVALE_PROFILE"));
  runtime::Runtime rt(app, rtopts);

  handlers::RouterOptions ropts;
  // The router and the runtime take the same profiling switch, so one cannot run with it while the
  // other does not.
  ropts.profiling = rtopts.profiling;
  ropts.slowThreshold = http::slowThreshold(std::getenv("BRIMVALE_PROFILE_SLOW_MS"));
  ropts.audit.interval = handlers::auditRefreshInterval(std::getenv("BRIMVALE_AUDIT_INTERVAL_MINUTES"));
  http::Router router;
  handlers::buildRouter(router, app, ropts);

  std::uint64_t files = runtime::raiseOpenFileLimit();
  logger::warn("brimvale starting", {{"version", Version}, {"port", cfg.AppPort}});
  http::ServerOptions sopts;
  sopts.port = std::uint16_t(cfg.AppPort);
  // Returns once serving has begun, and main goes on; a port that cannot be opened ends the
  // process here.
  if (auto s = rt.serve(router, sopts); !s) fatal("ListenAndServe", s.message());
  logger::info("serving", {{"open_files_limit", files}});
  rt.startBackground();
  // Ready only now that the port accepts connections (systemd Type=notify).
  serviceManager.notify("READY=1");

  // The main thread waits here for the rest of the run. The signals were blocked at the start and
  // new threads inherit that mask, so they are received at this point.
  int sig = runtime::waitForStopSignal();
  logger::warn("brimvale stopping", {{"signal", std::string(sig == SIGINT ? "SIGINT" : "SIGTERM")}});
  serviceManager.notify("STOPPING=1");
  // The runtime stops before the last log line and the flush, so messages written during shutdown
  // are still saved.
  rt.stop();
  logger::warn("brimvale stopped");
  logger::flush();
  return 0;
}
