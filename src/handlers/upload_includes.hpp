#pragma once
// POST /upload-includes: the compiler's include files from an uploaded archive.
#include <memory>

#include "handlers/app.hpp"
#include "handlers/response.hpp"
#include "release/job.hpp"

namespace bv::handlers {

struct UploadIncludesHandler {
  std::shared_ptr<topology::ConfigStore> Topologies;
  actionlog::Store Log;

  void Routes(policy::RouteGroup& g);
  Response UploadIncludes(Request& req);
};

}  // namespace bv::handlers
