#include "http/static_files.hpp"

#include <map>
#include <set>

#include "core/strings.hpp"
#include "http/embedded.hpp"

namespace bv::http {

std::string contentTypeFor(std::string_view path) {
  static const std::map<std::string, std::string, std::less<>> types = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"}, {".json", "application/json"},
      {".map", "application/json"}, {".png", "image/png"}, {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"}, {".gif", "image/gif"}, {".svg", "image/svg+xml"},
      {".ico", "image/vnd.microsoft.icon"}, {".webp", "image/webp"}, {".bmp", "image/bmp"},
      {".txt", "text/plain; charset=utf-8"}, {".woff", "font/woff"}, {".woff2", "font/woff2"},
      {".ttf", "font/ttf"}, {".wasm", "application/wasm"}, {".xml", "text/xml; charset=utf-8"},
      {".webmanifest", "application/manifest+json"}, {".pdf", "application/pdf"},
      {".zip", "application/zip"}};
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  auto it = types.find(toLowerAscii(path.substr(dot)));
  return it == types.end() ? "application/octet-stream" : it->second;
}

namespace {
struct Tree {
  std::map<std::string, const EmbeddedFile*> files;
  std::set<std::string> dirs;  // "/", "/assets/"
  Tree() {
    dirs.insert("/");
    for (auto* f = embeddedFiles(); f->path; ++f) {
      files[f->path] = f;
      std::string p = f->path;
      for (auto s = p.find('/', 1); s != std::string::npos; s = p.find('/', s + 1)) dirs.insert(p.substr(0, s + 1));
    }
  }
};
const Tree& tree() {
  static Tree t;
  return t;
}

std::string htmlEscape(std::string_view s) {
  std::string r;
  for (char c : s) {
    switch (c) {
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '&': r += "&amp;"; break;
      case '"': r += "&#34;"; break;
      case '\'': r += "&#39;"; break;
      default: r += c;
    }
  }
  return r;
}

// Resolves "." and ".." lexically; nothing can climb above the root.
std::string cleanPath(const std::string& p) {
  std::vector<std::string> out;
  for (auto& seg : split(p, '/')) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(seg);
  }
  std::string r = "/" + join(out, "/");
  return r;
}

Response fileResponse(const EmbeddedFile* f) {
  Response r(200, std::string(reinterpret_cast<const char*>(f->data), f->size), contentTypeFor(f->path));
  return r;
}

Response redirect(const std::string& to) {
  Response r(301, "", "text/html; charset=utf-8");
  r.set("Location", to);
  return r;
}
}  // namespace

Handler staticFileServer() {
  return [](Request& req) -> Response {
    const auto& t = tree();
    std::string p = req.path.empty() || req.path[0] != '/' ? "/" + req.path : req.path;
    // Anything with ".." segments (decoded) is cleaned before lookup.
    std::string clean = cleanPath(p);
    bool wantsDir = p.back() == '/';
    if (endsWith(clean, "/index.html")) return redirect(clean.substr(0, clean.size() - 10));
    if (clean != "/" && !wantsDir) {
      if (auto it = t.files.find(clean); it != t.files.end()) return fileResponse(it->second);
      if (t.dirs.count(clean + "/")) return redirect(clean + "/");
      return notFound();
    }
    std::string dir = clean == "/" ? "/" : clean + "/";
    if (!t.dirs.count(dir)) return notFound();
    if (auto it = t.files.find(dir + "index.html"); it != t.files.end()) return fileResponse(it->second);
    // Folder listing.
    std::set<std::string> names;
    for (auto& [path, f] : t.files) {
      if (!startsWith(path, dir)) continue;
      std::string rest = path.substr(dir.size());
      auto s = rest.find('/');
      names.insert(s == std::string::npos ? rest : rest.substr(0, s + 1));
    }
    std::string body = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
    for (auto& n : names) body += "<a href=\"" + htmlEscape(n) + "\">" + htmlEscape(n) + "</a>\n";
    body += "</pre>\n";
    return Response(200, body, "text/html; charset=utf-8");
  };
}

}  // namespace bv::http
