#pragma once
#include <cstddef>

namespace bv::http {
struct EmbeddedFile {
  const char* path;  // "/index.html"
  const unsigned char* data;
  std::size_t size;
};
// Terminated by an entry whose path is null.
const EmbeddedFile* embeddedFiles();
}  // namespace bv::http
