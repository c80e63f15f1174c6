#pragma once
#include "http/embedded.hpp"
#include "http/http.hpp"

namespace bv::http {
// Serves the embedded application tree: "/" is the entry page, "/index.html"
// redirects to "/", a folder without index.html is listed, no fallback.
// Files with a ".br"/".gz" sibling are sent in the coding the client accepts;
// hashed assets are cached for a year, the entry page is revalidated (ETag,
// Last-Modified, 304).
Handler staticFileServer();
// The same over another file table (tests).
Handler staticFileServer(const EmbeddedFile* files);
std::string contentTypeFor(std::string_view path);
}  // namespace bv::http
