/*
 * Brings INI text to UTF-8 and tidies its lines. detectEncoding tries strict UTF-8 first and then
 * the two single-byte decoders, which share one iconv wrapper. The line functions work on text
 * split at "\n" and keep the line ends they find; removeDuplicateLines sorts lines into one
 * segment per section and joins the segments at the end.
 */
#include "ini/encoding.hpp"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "ini/unicase.hpp"

namespace bv::ini {
namespace {

// Converts in a single call, so the buffer must be large enough from the start. The four bytes
// "caf" plus 0xE9 get 4 * 3 + 4 = 16 bytes, use 5, and the string is cut to 16 - 11 = 5. Only
// single-byte source encodings fit this sizing.
bv::Result<std::string> iconvToUTF8(const char* from, std::string_view data) {
  iconv_t cd = ::iconv_open("UTF-8", from);
  if (cd == reinterpret_cast<iconv_t>(-1))
    return bv::err(std::string("iconv_open ") + from + ": " + std::strerror(errno), errno);
  // Single-byte sources need at most three UTF-8 bytes per input byte.
  std::string out(data.size() * 3 + 4, '\0');
  char* in = const_cast<char*>(data.data());
  size_t inLeft = data.size();
  char* op = out.data();
  size_t outLeft = out.size();
  size_t rc = ::iconv(cd, &in, &inLeft, &op, &outLeft);
  // Saved at once because iconv_close may overwrite errno.
  int e = errno;
  ::iconv_close(cd);
  if (rc == size_t(-1)) {
    return bv::err(std::string("decode ") + from + ": invalid byte at offset " +
                       std::to_string(data.size() - inLeft),
                   e);
  }
  out.resize(out.size() - outLeft);
  return out;
}

bool isBlankLine(std::string_view line) { return TrimSpace(line).empty(); }

}  // namespace

bv::Result<std::string> decodeWindows1252(std::string_view data) {
  return iconvToUTF8("CP1252", data);
}

bv::Result<std::string> decodeLatin1(std::string_view data) {
  return iconvToUTF8("ISO-8859-1", data);
}

// The order matters. Latin-1 accepts every byte, so it must come last, and text with bytes
// undefined in Windows-1252 falls through to it. Plain ASCII and empty input count as UTF-8. A
// byte-order mark is removed and reported even if the rest then proves not to be UTF-8.
bv::Result<encodingResult> detectEncoding(std::string_view data) {
  encodingResult r;
  if (data.size() >= 3 && std::memcmp(data.data(), "\xEF\xBB\xBF", 3) == 0) {
    data.remove_prefix(3);
    r.hasBOM = true;
  }
  if (ValidUTF8(data)) {
    r.name = "utf-8";
    r.isUTF8 = true;
    r.content.assign(data);
    return r;
  }
  if (auto cp = decodeWindows1252(data)) {
    r.name = "cp1252";
    r.content = std::move(*cp);
    return r;
  }
  if (auto l1 = decodeLatin1(data)) {
    r.name = "latin1";
    r.content = std::move(*l1);
    return r;
  }
  return bv::err("cannot decode file with any known encoding");
}

std::string stripLineIndentation(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (;;) {
    size_t nl = text.find('\n');
    out.append(TrimBlanksLeft(text.substr(0, nl)));
    // The last piece has no line end and gets none; for text ending in "\n" that piece is empty.
    if (nl == std::string_view::npos) break;
    out.push_back('\n');
    text.remove_prefix(nl + 1);
  }
  return out;
}

DedupeResult removeDuplicateLines(std::string_view text) {
  DedupeResult res;
  size_t firstNl = text.find('\n');
  std::string_view eol = (firstNl != std::string_view::npos && firstNl > 0 && text[firstNl - 1] == '\r')
                             ? std::string_view("\r\n")
                             : std::string_view("\n");

  // Kept lines grouped by the first block of each section; segment 0 holds
  // what comes before the first header.
  std::vector<std::vector<std::string_view>> segments(1);
  struct Sec {
    size_t segment;
    std::unordered_set<std::string> keys;
  };
  std::unordered_map<std::string, Sec> seen;
  // Pointers to unordered_map elements survive a rehash, so this stays valid as sections are
  // added. The segment is kept as an index because growing the vector may move its elements.
  Sec* current = nullptr;
  std::string currentName;
  size_t target = 0;

  int lineNo = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = nl == std::string_view::npos ? text : text.substr(0, nl + 1);
    text.remove_prefix(line.size());
    ++lineNo;
    if (!isBlankLine(line)) line = TrimBlanksLeft(line);
    std::string_view t = TrimSpace(line);

    // A header as the INI engine reads one: "[" and a "]" later on the line,
    // whatever follows it (so "[B] ; note" opens section B).
    if (size_t end = t.find(']'); !t.empty() && t.front() == '[' && end != std::string_view::npos) {
      std::string name(TrimSpace(t.substr(1, end - 1)));
      auto it = seen.find(name);
      if (it == seen.end()) {
        segments.emplace_back();
        it = seen.emplace(name, Sec{segments.size() - 1, {}}).first;
        segments.back().push_back(line);
      } else {
        res.sections.push_back(dupSection{name, lineNo});
      }
      current = &it->second;
      currentName = name;
      target = it->second.segment;
      continue;
    }
    // Keys before the first header or under an empty "[]" are kept even when repeated, as are
    // comments containing "=". Finding "=" first also ensures that t is not empty when front() is
    // read.
    if (current && !currentName.empty() && t.find('=') != std::string_view::npos &&
        t.front() != '#' && t.front() != ';') {
      std::string key = ToLower(TrimSpace(t.substr(0, t.find('='))));
      if (!current->keys.insert(key).second) {
        res.keys.push_back(dupKey{currentName, std::move(key), lineNo});
        continue;
      }
    }
    segments[target].push_back(line);
  }

  size_t total = 0;
  for (const auto& seg : segments)
    for (std::string_view l : seg) total += l.size() + eol.size();
  res.content.reserve(total);
  for (const auto& seg : segments) {
    for (std::string_view l : seg) {
      // A moved final line may lack its line end; give it one.
      if (!res.content.empty() && res.content.back() != '\n') res.content.append(eol);
      res.content.append(l);
    }
  }
  return res;
}

}  // namespace bv::ini
