#pragma once
// Files users reach from the browser: the shared folders of a topology (list,
// upload, download one or as a zip, delete, rename, new sub-folder).
#include <memory>

#include "handlers/app.hpp"
#include "handlers/response.hpp"
#include "topology/config_store.hpp"

namespace bv::handlers {

struct LogFilesHandler {
  std::shared_ptr<topology::ConfigStore> Topologies;

  void Routes(policy::RouteGroup& g);

  Response SharedFolderList(Request& req);
  Response SharedFolderUpload(Request& req);
  Response SharedFolderDownload(Request& req);
  Response SharedFolderDownloadZip(Request& req);
  Response SharedFolderDelete(Request& req);
  Response SharedFolderRename(Request& req);
  Response SharedFolderMakeDir(Request& req);
};

}  // namespace bv::handlers
