#pragma once
#include <cstddef>

namespace bv::http {
struct EmbeddedFile {
  const char* path;  // "/index.html"
  const unsigned char* data;
  std::size_t size;
  const char* tag;     // short content hash, the entity tag
  long long modified;  // Unix seconds when the file was built
};
// Terminated by an entry whose path is null.
const EmbeddedFile* embeddedFiles();
}  // namespace bv::http
