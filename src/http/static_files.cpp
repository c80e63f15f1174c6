/*
 * Turns a table of embedded files into a Handler that answers from memory. staticFileServer
 * indexes the table once into a Tree of files and folders, which the returned handler only reads.
 * Each request path is cleaned first, then matched as a file, as a folder with index.html, or as a
 * folder to list. fileResponse serves a match: it picks a compressed sibling, sets the caching
 * headers, and then decides between 304 and 200.
 */
#include "http/static_files.hpp"

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "core/strings.hpp"
#include "http/embedded.hpp"

namespace bv::http {

// The extension runs from the last dot, and only if that dot comes after the last slash: in
// "/v1.2/readme" the dot belongs to the folder, so the generic binary type is returned. Case is
// folded, so "LOGO.PNG" finds ".png".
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
// Holds pointers into the table it was built from, so that table must outlive every handler using
// the tree. The table ends at the first entry whose path is null.
struct Tree {
  std::map<std::string, const EmbeddedFile*> files;
  std::set<std::string> dirs;  // "/", "/assets/"
  explicit Tree(const EmbeddedFile* list) {
    dirs.insert("/");
    for (auto* f = list; f->path; ++f) {
      files[f->path] = f;
      std::string p = f->path;
      // The search starts at 1 to skip the root slash. "/assets/img/a.png" adds "/assets/" and
      // "/assets/img/", so folders exist only through the files below them.
      for (auto s = p.find('/', 1); s != std::string::npos; s = p.find('/', s + 1)) dirs.insert(p.substr(0, s + 1));
    }
  }
};

// Quotes are escaped too because the listing puts names inside an href attribute as well as in
// text.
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
  // A ".." with nothing left to pop is ignored, so "/a/../../b" becomes "/b". The result has no
  // trailing slash except for the root itself, so the caller must look at the uncleaned path to
  // learn whether a folder was asked for.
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

// Weight the client gives a content coding in Accept-Encoding; 0 when it
// is not named (nor "*") or refused with q=0.
double acceptWeight(std::string_view header, std::string_view coding) {
  // -1 means "not seen", which keeps an explicit q=0 apart from a coding that is absent. With
  // "br;q=0, *;q=1" the named 0 wins for br, while gzip falls back to the 1 of the star.
  double named = -1, star = -1;
  for (auto& part : split(header, ',')) {
    auto fields = split(part, ';');
    std::string name = toLowerAscii(trim(fields[0]));
    double q = 1;
    for (std::size_t i = 1; i < fields.size(); ++i) {
      std::string f = trim(fields[i]);
      if (f.size() > 2 && (f[0] == 'q' || f[0] == 'Q') && f[1] == '=') {
        char* end = nullptr;
        q = std::strtod(f.c_str() + 2, &end);
        // A weight that does not start with a number counts as a refusal.
        if (end == f.c_str() + 2) q = 0;
      }
    }
    if (name == coding) named = q;
    else if (name == "*") star = q;
  }
  return named >= 0 ? named : star > 0 ? star : 0;
}

// Vite names what it emits under assets/ "<name>-<8-character hash>.<ext>",
// so such a file never changes under the same name.
bool contentHashed(std::string_view path) {
  if (!startsWith(path, "/assets/")) return false;
  auto name = path.substr(path.rfind('/') + 1);
  auto dot = name.find('.');
  auto stem = name.substr(0, dot);
  // Ten characters are the least that fit a one-letter name, the dash and eight hash characters.
  // For "index-BxY12_ab.js" the stem has 14 characters and the dash sits at 14 - 9 = 5. The
  // position is checked instead of searching for the last dash because the hash may contain dashes
  // itself.
  if (stem.size() < 10 || stem[stem.size() - 9] != '-') return false;
  for (char c : stem.substr(stem.size() - 8))
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
  return true;
}

std::string httpDate(long long t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::optional<long long> parseHttpDate(const std::string& s) {
  std::tm tm{};
  const char* end = strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  // Text left over after the date makes it invalid. An empty string fails too, so the caller then
  // treats the file as not fresh. timegm reads the fields as UTC, matching what httpDate writes.
  if (!end || *end) return std::nullopt;
  return static_cast<long long>(timegm(&tm));
}

// Tags are compared weakly: a W/ prefix is dropped before the comparison. For the tag abc, both
// "abc" and W/"abc-br" in quotes match.
bool etagListed(const std::string& header, const std::string& tag) {
  for (auto& part : split(header, ',')) {
    std::string t = trim(part);
    if (t == "*") return true;
    if (startsWith(t, "W/")) t = t.substr(2);
    // A tag sent for another coding of the same content still names it.
    if (t == "\"" + tag + "\"" || startsWith(t, "\"" + tag + "-")) return true;
  }
  return false;
}

// The type, tag and date come from f even when the bytes come from a compressed sibling. Brotli is
// taken whenever its weight is above zero, whatever gzip's weight is. The caching headers are set
// before the freshness check so that a 304 carries them as well.
Response fileResponse(const Tree& t, const Request& req, const EmbeddedFile* f) {
  const EmbeddedFile* body = f;
  std::string coding, tagSuffix;
  auto br = t.files.find(std::string(f->path) + ".br");
  auto gz = t.files.find(std::string(f->path) + ".gz");
  bool variants = br != t.files.end() || gz != t.files.end();
  if (variants) {
    std::string accept = req.header("Accept-Encoding");
    if (br != t.files.end() && acceptWeight(accept, "br") > 0) {
      body = br->second, coding = "br", tagSuffix = "-br";
    } else if (gz != t.files.end() && acceptWeight(accept, "gzip") > 0) {
      body = gz->second, coding = "gzip", tagSuffix = "-gz";
    }
  }
  Response r;
  // The entry page is checked on every load so a new build shows at once;
  // hashed assets never change; other files (icons, manifest) may wait a day.
  bool entry = contentTypeFor(f->path).starts_with("text/html");
  r.set("Cache-Control", contentHashed(f->path) ? "public, max-age=31536000, immutable"
                         : entry                ? "no-cache"
                                                : "public, max-age=86400");
  // Sent even when the plain bytes go out, since a shared cache must know that another client
  // could get a different coding.
  if (variants) r.set("Vary", "Accept-Encoding");
  // The suffix gives each coding its own tag, because a strong tag stands for the exact bytes
  // sent.
  if (f->tag) r.set("ETag", "\"" + std::string(f->tag) + tagSuffix + "\"");
  if (f->modified > 0) r.set("Last-Modified", httpDate(f->modified));

  std::string inm = req.header("If-None-Match");
  bool fresh = false;
  // If-None-Match takes precedence: once it is present the date is not consulted, so a tag that
  // does not match gives a full answer even if the file is older than If-Modified-Since.
  if (!inm.empty()) {
    fresh = f->tag && etagListed(inm, f->tag);
  } else if (f->modified > 0) {
    auto since = parseHttpDate(req.header("If-Modified-Since"));
    fresh = since && f->modified <= *since;
  }
  if (fresh) {
    r.status = 304;
    return r;
  }
  r.status = 200;
  r.body.assign(reinterpret_cast<const char*>(body->data), body->size);
  r.set("Content-Type", contentTypeFor(f->path));
  if (!coding.empty()) r.set("Content-Encoding", coding);
  return r;
}

Response redirect(const std::string& to) {
  Response r(301, "", "text/html; charset=utf-8");
  r.set("Location", to);
  return r;
}
}  // namespace

Handler staticFileServer() { return staticFileServer(embeddedFiles()); }

Handler staticFileServer(const EmbeddedFile* files) {
  auto shared = std::make_shared<const Tree>(files);
  return [shared](Request& req) -> Response {
    const Tree& t = *shared;
    // After this p starts with a slash and is never empty, which p.back() below relies on.
    std::string p = req.path.empty() || req.path[0] != '/' ? "/" + req.path : req.path;
    // Anything with ".." segments (decoded) is cleaned before lookup.
    std::string clean = cleanPath(p);
    bool wantsDir = p.back() == '/';
    // 10 is the length of "index.html", so the slash before it stays: "/docs/index.html" goes to
    // "/docs/". This comes before the lookup, because otherwise the file would be found and served
    // under a second address.
    if (endsWith(clean, "/index.html")) return redirect(clean.substr(0, clean.size() - 10));
    if (clean != "/" && !wantsDir) {
      if (auto it = t.files.find(clean); it != t.files.end()) return fileResponse(t, req, it->second);
      // Without the final slash a browser would resolve the relative links of the folder's page
      // against its parent.
      if (t.dirs.count(clean + "/")) return redirect(clean + "/");
      return notFound();
    }
    // A path asked for with a trailing slash is tried only as a folder, so "/app.js/" is not found
    // even if "/app.js" exists.
    std::string dir = clean == "/" ? "/" : clean + "/";
    if (!t.dirs.count(dir)) return notFound();
    if (auto it = t.files.find(dir + "index.html"); it != t.files.end()) return fileResponse(t, req, it->second);
    // Folder listing.
    std::set<std::string> names;
    // Names are cut after the first slash below the folder, and the set merges repeats: under
    // "/icons/", both "/icons/a/1.png" and "/icons/a/2.png" show as a single "a/".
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
