#pragma once
// The task routes under /scheduler/: the actions that can be scheduled, task
// create, read, change, toggle and delete, the files stored with a task, and
// the next activations of a cron schedule.
#include <memory>
#include <string>

#include "auth/policy.hpp"
#include "handlers/response.hpp"
#include "http/router.hpp"
#include "scheduler/store.hpp"
#include "topology/config_store.hpp"

namespace bv::handlers {

// The actions a task may run, as GET /scheduler/actions lists them.
const ordered_json& schedulableActions();
// An upload's name reduced to letters, digits, "_", "." and "-".
std::string secureFilename(std::string_view name);

// Refuses a caller without the right the task's action route demands; the
// routes ask when a task is written, the dispatcher again when it runs.
std::optional<Response> refuseScheduledAction(const policy::Rights& rights, Request& req, const std::string& action,
                                              const std::string& topology, const json& payload);

struct SchedulerHandler {
  std::shared_ptr<topology::ConfigStore> Topologies;
  std::shared_ptr<scheduler::Store> Tasks;  // the one store the run loop shares
  policy::Rights Rights;

  void Routes(policy::RouteGroup& g);

  Response Actions(Request& req);
  Response List(Request& req);
  Response Get(Request& req);
  Response Create(Request& req);
  Response Change(Request& req);
  Response Toggle(Request& req);
  Response Delete(Request& req);
  Response NextRuns(Request& req);
  Response Preview(Request& req);

 private:
  Result<std::string> taskFolder(const std::string& taskId, const std::string& topology) const;
  Result<json> storeFiles(const std::vector<http::UploadedFile>& files, const std::string& taskId,
                          const std::string& topology, const std::string& action) const;
};

}  // namespace bv::handlers
