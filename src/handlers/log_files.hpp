#pragma once
// Files users reach from the browser: services' console logs and the keyword
// search over them, a topology's configured files, the clean-up of an
// environment's temporary files, an environment's repository as a zip, and
// the shared folders of a topology (list, upload, download one or as a zip,
// delete, rename, new sub-folder).
#include <memory>

#include "handlers/app.hpp"
#include "core/settings.hpp"
#include "handlers/response.hpp"
#include "topology/config_store.hpp"

namespace bv::handlers {

struct LogFilesHandler {
  std::shared_ptr<topology::ConfigStore> Topologies;
  std::shared_ptr<config::Settings> Cfg;  // IsWindows, read at each request
  policy::Rights Rights;
  int SearchWidth = 4;  // services searched at the same time

  Response GetLog(Request& req);
  Response DeleteLog(Request& req);
  Response SearchLogs(Request& req);
  Response ListFiles(Request& req);
  Response DownloadFile(Request& req);
  Response CleanupFiles(Request& req);
  Response DownloadRPO(Request& req);

  void Routes(policy::RouteGroup& g);

  Response SharedFolderList(Request& req);
  Response SharedFolderUpload(Request& req);
  Response SharedFolderDownload(Request& req);
  Response SharedFolderDownloadZip(Request& req);
  Response SharedFolderDelete(Request& req);
  Response SharedFolderRename(Request& req);
  Response SharedFolderMakeDir(Request& req);

 private:
  // A service some topology lists and the caller holds the right on.
  std::optional<Response> serviceAccess(Request& req, const std::string& name, policy::ServiceRight right) const;
};

}  // namespace bv::handlers
