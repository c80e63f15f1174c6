#pragma once
// A zip archive written to a sink as it is built: nothing is held beyond one
// block, so the answer starts at once and memory stays flat.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"

struct archive;

namespace bv::files {

class ZipStream {
 public:
  // The sink answers false once nobody reads any more; the archive then stops.
  using Sink = std::function<bool(std::string_view)>;
  explicit ZipStream(Sink sink);
  ~ZipStream();
  ZipStream(const ZipStream&) = delete;
  ZipStream& operator=(const ZipStream&) = delete;

  // Adds the regular file open at fd under name, compressed with Deflate.
  Status add(const std::string& name, int fd);
  // Writes the central directory.
  Status finish();
  bool sinkGone() const { return gone_; }

 private:
  static long long write(archive*, void* self, const void* data, std::size_t n);
  Sink sink_;
  archive* a_ = nullptr;
  bool open_ = false;
  bool gone_ = false;
};

}  // namespace bv::files
