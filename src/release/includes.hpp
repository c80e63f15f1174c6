#pragma once
// The include files the compiler reads: an uploaded archive unpacked into
// "includes" beside the topology's compiler INI.
#include <string>

#include "release/job.hpp"

namespace bv::release {

struct IncludesUpload {
  std::string tenant;
  std::string archivePath;  // the saved upload; its name's ending says its kind
  std::string uploadName;   // as sent
};

// 200 with {"message", "destination", "files"}, or the status and text to answer.
Outcome UploadIncludes(const JobContext& c, const IncludesUpload& u);

}  // namespace bv::release
