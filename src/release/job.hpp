#pragma once
// What every release job works with, and the shape of its answer. Jobs are
// called by the route handlers (and through them by the scheduler); they
// take their collaborators as values so tests can pass temp folders.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "core/process.hpp"
#include "db/actionlog.hpp"
#include "ini/file_locks.hpp"
#include "release/ops.hpp"
#include "topology/config_store.hpp"

namespace bv::release {

struct JobContext {
  std::shared_ptr<const topology::ConfigStore> topologies;  // config.json
  // Held from each INI read to its write; shared with every other INI writer of the process.
  std::shared_ptr<ini::FileLocks> iniLocks = std::make_shared<ini::FileLocks>();
  std::string lockDir;  // where the operation lock files live
  actionlog::Store log;
  std::string user;  // the action log's caller: the signed-in user, "" for none
  // Real-time channel; may be empty. It must not wait for clients (the hub's
  // SendMessage only queues), so no job needs a thread of its own to send.
  std::function<void(nlohmann::json)> send;
  process::CommandRunner* runner = nullptr;  // null: the system runner
  WriteRetry write;                          // INI replace attempts
  std::chrono::milliseconds lockTimeout{30000};

  process::CommandRunner& run() const { return runner ? *runner : process::systemRunner(); }
};

// HTTP status with either the success body or the error text.
struct Outcome {
  int status = 200;
  std::string error;
  nlohmann::json body;
  bool ok() const { return status == 200; }
  static Outcome fail(int status, std::string text) { return {status, std::move(text), nullptr}; }
};

// A progress message on the "alert" channel.
nlohmann::json alertMessage(const std::string& text);
void sendAlert(const JobContext& c, const std::string& text);

// Local time in RFC 3339 with seconds and zone offset: now, or the given time.
std::string rfc3339Local();
std::string rfc3339Local(std::time_t t);

// Action-log fields stamped with the current date and time.
actionlog::Fields logFields(actionlog::Fields f);
// Ends an action-log row now with its result; no row (id 0 or less) is no error.
void finishLogRow(const JobContext& c, std::int64_t logId, bool ok, const std::string& text);

}  // namespace bv::release
