#pragma once
#include "http/http.hpp"

namespace bv::http {
// Serves the embedded application tree: "/" is the entry page, "/index.html"
// redirects to "/", a folder without index.html is listed, no fallback.
Handler staticFileServer();
std::string contentTypeFor(std::string_view path);
}  // namespace bv::http
