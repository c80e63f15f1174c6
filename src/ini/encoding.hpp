#pragma once
// Character-set detection and the clean-ups of INI text done before a file is
// repaired: UTF-8 / Windows-1252 / ISO-8859-1 decoding, indentation removal,
// and the walker that drops repeated sections and keys.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace bv::ini {

struct encodingResult {
  std::string content;  // decoded to UTF-8, byte-order mark removed
  std::string name;     // "utf-8", "cp1252" or "latin1"
  bool hasBOM = false;
  bool isUTF8 = false;
};

bv::Result<encodingResult> detectEncoding(std::string_view data);

// Decoders to UTF-8 (glibc iconv). Windows-1252 fails on its five undefined bytes.
bv::Result<std::string> decodeWindows1252(std::string_view data);
bv::Result<std::string> decodeLatin1(std::string_view data);

// Removes the spaces and tabs at the start of every line; line ends stay.
std::string stripLineIndentation(std::string_view text);

struct dupSection {
  std::string section;
  int line = 0;  // 1-based line of the dropped header
};

struct dupKey {
  std::string section;
  std::string key;  // lower case
  int line = 0;     // 1-based line of the dropped line
};

struct DedupeResult {
  std::string content;  // the kept lines, joined
  std::vector<dupSection> sections;
  std::vector<dupKey> keys;
  size_t removed() const { return sections.size() + keys.size(); }
};

// Drops repeated section headers and repeated keys of a section. Lines that
// follow a repeated header are checked against, and moved to the end of, the
// first block of that section. Indentation of non-blank lines is removed.
DedupeResult removeDuplicateLines(std::string_view text);

}  // namespace bv::ini
