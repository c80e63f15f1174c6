#pragma once
// scheduler.json: the task list, read and written by the run loop and the
// API alike under the one reader-writer lock this store holds.
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "scheduler/due.hpp"

namespace bv::scheduler {

struct StoredFile {
  std::string name;
  std::string path;
};

struct Task {
  std::string id;
  bool active = false;
  std::string status;
  std::string user;
  std::optional<std::string> lastRun;
  std::optional<std::string> lastError;
  std::string action;
  std::string topology;
  nlohmann::json payload;  // an object, or null
  Schedule schedule;
  std::optional<std::vector<StoredFile>> files;
  std::string createdAt;
  std::string updatedAt;
};

// A task object of the file; a key of the wrong type is an error, a missing
// or null one leaves the field empty, unknown keys are ignored.
Result<Task> decodeTask(const nlohmann::json& object);
Result<std::vector<Task>> decodeTasks(const nlohmann::json& array);

class Store {
 public:
  // An empty path means "scheduler.json"; zone formats updated_at (null: localZone()).
  explicit Store(std::string path, const date::time_zone* zone = nullptr);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::string& path() const { return path_; }

  // A missing file is an empty list. An unreadable or malformed file is read
  // again after 50 and 100 ms before its error is returned.
  Result<std::vector<Task>> LoadTasks();
  // Sets the given keys of the first task with that id and its updated_at;
  // the file is rewritten even when no task has the id. A missing file stays missing.
  Status UpdateTask(const std::string& id, const nlohmann::json& fields, TimePoint now);
  // A read-modify-write of the raw array under the exclusive lock: change
  // gets the array (empty when the file is missing) and returns whether to
  // write it back; its error is passed on unwritten.
  Status modify(const std::function<Result<bool>(nlohmann::json& tasks)>& change);
  // The raw array under the shared lock.
  Result<nlohmann::json> read();

  // Marks tasks a stopped server left "running" as failed; done once at start-up.
  Status RecoverInterrupted(TimePoint now);

 private:
  // Unlocked; missing file: nullopt.
  Result<std::optional<nlohmann::json>> readArray();
  Status write(const nlohmann::json& tasks);

  std::string path_;
  const date::time_zone* zone_;
  std::shared_mutex mu_;
};

}  // namespace bv::scheduler
