/*
 * Implements the request and response types: header and query lookup, response headers, plain-text
 * answers and the multipart parser. A request body sits either in memory or in a spill file, and a
 * non-empty bodyFile is what selects the second. The parser reads both through one small source
 * interface, cuts the stream at boundaries in a rolling buffer, and returns a FormData. That
 * object owns the temp files of its uploads and deletes them when it is destroyed.
 */
#include "http/http.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "core/settings.hpp"
#include "core/strings.hpp"

namespace bv::http {

// Orders header names with A-Z folded to lower case, independent of locale. When one name is a
// prefix of the other the shorter sorts first, so Accept comes before accept-encoding. Names that
// differ only in case compare equal, which the header lookups rely on.
bool CaseLess::operator()(std::string_view a, std::string_view b) const {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
    if (x >= 'A' && x <= 'Z') x = x - 'A' + 'a';
    if (y >= 'A' && y <= 'Z') y = y - 'A' + 'a';
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// Moving a form empties the source's list, so a moved-from form deletes nothing. A caller that
// wants to keep an upload must move or copy the file while the form still lives.
FormData::~FormData() {
  for (auto& f : files)
    if (!f.tempPath.empty()) ::unlink(f.tempPath.c_str());
}
std::string FormData::value(const std::string& name) const {
  auto it = values.find(name);
  return it == values.end() ? std::string() : it->second;
}
const UploadedFile* FormData::file(const std::string& field) const {
  for (auto& f : files)
    if (f.field == field) return &f;
  return nullptr;
}

// Gives an empty string both for a missing header and for one sent empty; hasHeader tells them
// apart.
std::string Request::header(std::string_view name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}
bool Request::hasHeader(std::string_view name) const { return headers.find(name) != headers.end(); }
std::string Request::param(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

// Splits before decoding, so an escaped & or = stays inside its value. For a=1&&b=x=y&c the result
// is (a, 1), (b, x=y) and (c, empty): blank pieces are skipped and only the first = separates. A
// pair that fails to decode is dropped and the rest are kept.
std::vector<std::pair<std::string, std::string>> Request::queryPairs() const {
  std::vector<std::pair<std::string, std::string>> out;
  if (rawQuery.empty()) return out;
  for (auto& part : split(rawQuery, '&')) {
    if (part.empty()) continue;
    auto eq = part.find('=');
    std::string k = part.substr(0, eq), v = eq == std::string::npos ? "" : part.substr(eq + 1);
    auto dk = urlDecode(k, true), dv = urlDecode(v, true);
    if (!dk || !dv) continue;
    out.emplace_back(*dk, *dv);
  }
  return out;
}
// Parses the whole query string again on each call; to read many names, call queryPairs once.
std::string Request::query(std::string_view name) const {
  for (auto& [k, v] : queryPairs())
    if (k == name) return v;
  return {};
}
bool Request::hasQuery(std::string_view name) const {
  for (auto& [k, v] : queryPairs())
    if (k == name) return true;
  return false;
}

Result<std::string> Request::bodyText() const {
  if (bodyFile.empty()) return body;
  return config::readFile(bodyFile);
}

// Overwrites a header of the same name in place, whatever its case, so it can't produce a repeated
// header such as a second Set-Cookie. That needs a direct append to headers.
void Response::set(std::string name, std::string value) {
  for (auto& [k, v] : headers)
    if (iequalsAscii(k, name)) {
      v = std::move(value);
      return;
    }
  headers.emplace_back(std::move(name), std::move(value));
}
std::string Response::get(std::string_view name) const {
  for (auto& [k, v] : headers)
    if (iequalsAscii(k, name)) return v;
  return {};
}
// Removes every header of that name, whereas set and get stop at the first.
void Response::erase(std::string_view name) {
  std::erase_if(headers, [&](auto& h) { return iequalsAscii(h.first, name); });
}

Response textResponse(int status, std::string body) {
  Response r(status, std::move(body), "text/plain; charset=utf-8");
  // Keeps browsers from guessing another type, such as HTML, from the text.
  r.set("X-Content-Type-Options", "nosniff");
  return r;
}
Response notFound() { return textResponse(404, "404 page not found\n"); }

// Codes not listed give an empty string, not null.
const char* statusText(int s) {
  switch (s) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Request Entity Too Large";
    case 416: return "Requested Range Not Satisfiable";
    case 423: return "Locked";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

// ---- multipart/form-data --------------------------------------------------

namespace {

std::string headerParam(std::string_view header, std::string_view name) {
  // Finds name="value" or name=value in a header such as Content-Disposition.
  size_t i = 0;
  while (i < header.size()) {
    auto semi = header.find(';', i);
    auto part = trimView(header.substr(i, semi == std::string_view::npos ? std::string_view::npos : semi - i));
    auto eq = part.find('=');
    if (eq != std::string_view::npos && iequalsAscii(trimView(part.substr(0, eq)), name)) {
      auto v = trimView(part.substr(eq + 1));
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        std::string out;
        for (size_t k = 1; k + 1 < v.size(); ++k) {
          // A backslash makes the next character literal, so "a\"b" gives a"b. One right before
          // the closing quote has nothing to escape and is kept.
          if (v[k] == '\\' && k + 2 < v.size()) ++k;
          out += v[k];
        }
        return out;
      }
      return std::string(v);
    }
    if (semi == std::string_view::npos) break;
    i = semi + 1;
  }
  return {};
}

class Source {
 public:
  virtual ~Source() = default;
  virtual size_t read(char* buf, size_t n) = 0;
};
// Holds a reference, not a copy, so the string must outlive the source and stay unchanged.
class MemSource : public Source {
 public:
  explicit MemSource(const std::string& s) : s_(s) {}
  size_t read(char* buf, size_t n) override {
    n = std::min(n, s_.size() - pos_);
    std::memcpy(buf, s_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  const std::string& s_;
  size_t pos_ = 0;
};
// Takes ownership of the descriptor and closes it on destruction.
class FileSource : public Source {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  ~FileSource() override { ::close(fd_); }
  size_t read(char* buf, size_t n) override {
    ssize_t r;
    // A signal can interrupt the call before any data arrives; that is not the end of the file, so
    // try again.
    do r = ::read(fd_, buf, n);
    while (r < 0 && errno == EINTR);
    return r > 0 ? size_t(r) : 0;
  }

 private:
  int fd_;
};

}  // namespace

// Runs in three stages: skip to the first boundary, then for each part read its headers, then
// stream its body into sink. On an error return the local form is destroyed, which removes the
// files of parts already finished.
Result<FormData> Request::multipart(std::uint64_t memLimit, const std::string& tempDirIn) const {
  std::string ct = header("Content-Type");
  if (!startsWith(toLowerAscii(ct), "multipart/form-data")) return err("request Content-Type isn't multipart/form-data");
  // Taken from the original header, not the lowercased copy, because boundaries are
  // case-sensitive.
  std::string boundary = headerParam(ct, "boundary");
  if (boundary.empty()) return err("no multipart boundary param in Content-Type");
  std::string tempDir = tempDirIn;
  if (tempDir.empty()) {
    const char* t = std::getenv("TMPDIR");
    tempDir = t && *t ? t : "/tmp";
  }

  std::unique_ptr<Source> src;
  if (bodyFile.empty()) {
    src = std::make_unique<MemSource>(body);
  } else {
    int fd = ::open(bodyFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return err("open request body: " + std::string(std::strerror(errno)));
    src = std::make_unique<FileSource>(fd);
  }

  FormData form;
  std::string buf;
  bool eof = false;
  // Appends up to 64 KiB to buf. False means no more input, and eof then stays set.
  auto fill = [&]() {
    if (eof) return false;
    char tmp[65536];
    size_t n = src->read(tmp, sizeof tmp);
    if (n == 0) {
      eof = true;
      return false;
    }
    buf.append(tmp, n);
    return true;
  };
  // The first boundary may open the body with no line break before it. Later ones include the
  // CRLF, which belongs to the delimiter and not to the part's data.
  const std::string first = "--" + boundary;
  const std::string delim = "\r\n--" + boundary;

  // Skip the preamble up to the first boundary line.
  for (;;) {
    auto p = buf.find(first);
    if (p != std::string::npos) {
      buf.erase(0, p + first.size());
      break;
    }
    // Keeps the last bytes, since a boundary may be split between two reads.
    if (buf.size() > first.size()) buf.erase(0, buf.size() - first.size());
    if (!fill()) return err("multipart: NextPart: EOF");
  }
  for (;;) {
    // After a boundary: "--" ends the body, CRLF starts a part.
    while (buf.size() < 2 && fill()) {
    }
    if (startsWith(buf, "--")) break;
    if (!startsWith(buf, "\r\n")) return err("multipart: malformed boundary");
    buf.erase(0, 2);
    // Part headers.
    size_t hend;
    while ((hend = buf.find("\r\n\r\n")) == std::string::npos) {
      // Bounds the buffer when the blank line that ends the headers never comes.
      if (buf.size() > 64 * 1024) return err("multipart: part headers too large");
      if (!fill()) return err("multipart: unexpected EOF in part headers");
    }
    std::string hdrs = buf.substr(0, hend);
    buf.erase(0, hend + 4);
    std::string disp, ptype;
    for (auto& line : split(hdrs, '\n')) {
      auto l = trimView(line);
      auto c = l.find(':');
      if (c == std::string_view::npos) continue;
      auto k = trimView(l.substr(0, c));
      if (iequalsAscii(k, "Content-Disposition")) disp = std::string(trimView(l.substr(c + 1)));
      if (iequalsAscii(k, "Content-Type")) ptype = std::string(trimView(l.substr(c + 1)));
    }
    std::string field = headerParam(disp, "name");
    std::string filename = headerParam(disp, "filename");
    // Looks for the word itself because filename="", which browsers send when no file was chosen,
    // parses to the same empty string as a missing one.
    bool isFile = disp.find("filename") != std::string::npos;

    std::string mem;
    int fd = -1;
    std::string tmpPath;
    std::uint64_t total = 0;
    // Takes the next piece of the part. File data stays in mem up to memLimit, then moves to disk:
    // with a limit of 10 and two pieces of 6 bytes, the second opens the file, writes the 6 held
    // bytes and then its own.
    auto sink = [&](const char* p, size_t n) -> Status {
      total += n;
      if (fd < 0 && (isFile && mem.size() + n > memLimit)) {
        tmpPath = tempDir + "/bv-upload-XXXXXX";
        // mkstemp replaces the X characters in place, so tmpPath then holds the real name.
        fd = ::mkstemp(tmpPath.data());
        if (fd < 0) return err("multipart: create temp file: " + std::string(std::strerror(errno)));
        if (!mem.empty() && ::write(fd, mem.data(), mem.size()) != ssize_t(mem.size()))
          return err("multipart: write temp file");
        mem.clear();
      }
      if (fd >= 0) {
        if (n && ::write(fd, p, n) != ssize_t(n)) return err("multipart: write temp file");
      } else {
        // A plain value never spills to disk; going over the limit fails the whole form.
        if (!isFile && mem.size() + n > memLimit) return err("multipart: form value too large");
        mem.append(p, n);
      }
      return {};
    };
    // Body up to the next delimiter; keep a tail that might start one.
    size_t from = 0;
    for (;;) {
      auto p = buf.find(delim, from);
      if (p != std::string::npos) {
        // Only "--", CRLF or blanks after the boundary text make it a boundary.
        size_t after = p + delim.size();
        // The check below needs the two bytes after the boundary text. If fill fails it has set
        // eof, so the next pass goes on with what there is.
        if (buf.size() < after + 2 && !eof) {
          if (!fill()) continue;
          continue;
        }
        std::string_view tail = std::string_view(buf).substr(after, 2);
        bool real = tail == "--" || tail == "\r\n" || (!tail.empty() && (tail[0] == ' ' || tail[0] == '\t'));
        if (!real) {
          // With boundary abc, a line starting --abcd is ordinary data; search on just past this
          // match.
          from = p + 1;
          continue;
        }
        if (tail[0] == ' ' || tail[0] == '\t') {
          // Drops blanks after the boundary so that the buffer goes on with the CRLF the outer
          // loop expects.
          size_t e = buf.find("\r\n", after);
          if (e != std::string::npos) buf.erase(after, e - after);
        }
        if (auto s = sink(buf.data(), p); !s) {
          // This part is not in form yet, so the form's destructor would not remove its file.
          if (fd >= 0) ::close(fd), ::unlink(tmpPath.c_str());
          return s.error();
        }
        buf.erase(0, p + delim.size());
        break;
      }
      // Holds back enough for a delimiter cut off by the end of the buffer. With boundary abc the
      // delimiter has 7 bytes, so 9 stay: a buffer of 100 passes on 91.
      if (buf.size() > delim.size() + 2) {
        size_t n = buf.size() - delim.size() - 2;
        if (auto s = sink(buf.data(), n); !s) {
          if (fd >= 0) ::close(fd), ::unlink(tmpPath.c_str());
          return s.error();
        }
        buf.erase(0, n);
        from = 0;
      }
      if (!fill()) {
        if (fd >= 0) ::close(fd), ::unlink(tmpPath.c_str());
        return err("multipart: NextPart: EOF");
      }
    }
    if (isFile) {
      UploadedFile f{field, filename, ptype, "", total};
      // A small upload is still in memory here; write it out too, so that each file in the form
      // has a tempPath.
      if (fd < 0) {
        tmpPath = tempDir + "/bv-upload-XXXXXX";
        fd = ::mkstemp(tmpPath.data());
        if (fd < 0) return err("multipart: create temp file: " + std::string(std::strerror(errno)));
        if (!mem.empty() && ::write(fd, mem.data(), mem.size()) != ssize_t(mem.size())) {
          ::close(fd);
          ::unlink(tmpPath.c_str());
          return err("multipart: write temp file");
        }
      }
      ::close(fd);
      f.tempPath = tmpPath;
      form.files.push_back(std::move(f));
    } else {
      form.values.emplace(field, std::move(mem));
    }
  }
  return form;
}

}  // namespace bv::http
