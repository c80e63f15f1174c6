/*
 * Walks UTF-8 text one code point at a time to map case, compare without case, quote and trim.
 * DecodeRune carries the walk: callers advance by the len it sets and read U+FFFD with len 1 as an
 * invalid byte, since a real U+FFFD in the text has len 3. Case mapping answers ASCII directly and
 * looks up the rest in range tables through mapRune.
 */
#include "ini/unicase.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace bv::ini {
namespace {

// Describes the code points lo, lo + stride and so on up to hi, each mapped by adding delta. A
// stride of 2 suits alphabets where upper and lower case alternate. Tables must be sorted by lo
// without overlaps, because mapRune searches them by halving.
struct CaseRange {
  uint32_t lo, hi;
  int32_t delta;
  uint32_t stride;
};

#include "ini/unicase_tables.inc"

// With a range of lo 0x100, delta 1 and stride 2, 0x102 is at offset 2 and maps to 0x103, while
// 0x103 is at offset 3 and stays as it is.
template <size_t N>
char32_t mapRune(const CaseRange (&table)[N], char32_t r) {
  // Last range starting at or below r.
  auto it = std::upper_bound(std::begin(table), std::end(table), uint32_t(r),
                             [](uint32_t v, const CaseRange& cr) { return v < cr.lo; });
  // Below the first range there is no earlier entry to step back to.
  if (it == std::begin(table)) return r;
  --it;
  if (r > it->hi || (r - it->lo) % it->stride != 0) return r;
  // delta can be negative, so the sum is made in a signed type wide enough for both operands.
  return char32_t(int64_t(r) + it->delta);
}

bool isUnicodeSpace(char32_t r) {
  switch (r) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Characters %q escapes besides ASCII controls: other controls, separators,
// format characters, private use and noncharacters.
bool isPrintRune(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  if (r <= 0xA0 || r == 0xAD) return false;
  if (r == 0x1680 || (r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F) ||
      (r >= 0x205F && r <= 0x206F) || r == 0x3000 || r == 0xFEFF ||
      (r >= 0xFFF9 && r <= 0xFFFB))
    return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  // Matches the last two code points of every plane: 0x1FFFE and 0x1FFFF both leave 0xFFFE after
  // the mask.
  if ((r & 0xFFFE) == 0xFFFE) return false;
  if (r >= 0xF0000) return false;
  return true;
}

}  // namespace

// i must be below s.size(), since the first byte is read without a check.
char32_t DecodeRune(std::string_view s, size_t i, size_t& len) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  size_t n = s.size() - i;
  unsigned char c = p[0];
  len = 1;
  if (c < 0x80) return c;
  // Tests the bound before the byte, so a sequence cut off by the end of the text fails instead of
  // reading past it.
  auto cont = [&](size_t k) { return k < n && (p[k] & 0xC0) == 0x80; };
  // C0 and C1 are left out because they could only encode values that fit in one byte. C3 A7 gives
  // 3 << 6 | 0x27, which is 0xE7.
  if (c >= 0xC2 && c <= 0xDF) {
    if (!cont(1)) return 0xFFFD;
    len = 2;
    return char32_t((c & 0x1F) << 6 | (p[1] & 0x3F));
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0xFFFD;
    char32_t r = char32_t((c & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
    // Rejects values that fit in fewer bytes, such as E0 80 80, which assembles to 0, and the
    // surrogate range, which UTF-8 does not allow.
    if (r < 0x800 || (r >= 0xD800 && r <= 0xDFFF)) return 0xFFFD;
    len = 3;
    return r;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0xFFFD;
    char32_t r = char32_t((c & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 |
                          (p[3] & 0x3F));
    // F4 90 80 80 has well-formed bytes but assembles to 0x110000, one past the last code point.
    if (r < 0x10000 || r > 0x10FFFF) return 0xFFFD;
    len = 4;
    return r;
  }
  return 0xFFFD;
}

// Does not check r, so the caller must pass a code point no higher than 0x10FFFF. 0xE7 is written
// as C3 A7.
void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(char(r));
  } else if (r < 0x800) {
    out.push_back(char(0xC0 | (r >> 6)));
    out.push_back(char(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(char(0xE0 | (r >> 12)));
    out.push_back(char(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(char(0x80 | (r & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (r >> 18)));
    out.push_back(char(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(char(0x80 | (r & 0x3F)));
  }
}

bool ValidUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Skip ASCII eight bytes at a time.
    while (i + 8 <= s.size()) {
      uint64_t w;
      __builtin_memcpy(&w, s.data() + i, 8);
      // A set top bit in any of the eight bytes means the block is not pure ASCII.
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= s.size()) break;
    // Steps over ASCII that precedes a non-ASCII byte in the same block, and over the last bytes
    // when fewer than eight remain.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    char32_t r = DecodeRune(s, i, len);
    if (r == 0xFFFD && len == 1) return false;
    i += len;
  }
  return true;
}

char32_t LowerRune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  return mapRune(kLowerRanges, r);
}

char32_t FoldRune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  return mapRune(kFoldRanges, r);
}

namespace {

template <char32_t (*Map)(char32_t)>
std::string mapString(std::string_view s) {
  std::string out;
  // Only a starting capacity: a mapped code point may need more or fewer bytes than the one it
  // replaces.
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? char(c + 32) : char(c));
      ++i;
      continue;
    }
    size_t len;
    char32_t r = DecodeRune(s, i, len);
    if (r == 0xFFFD && len == 1) {
      out.push_back(char(c));  // keep stray bytes as they are
    } else {
      AppendRune(out, Map(r));
    }
    i += len;
  }
  return out;
}

}  // namespace

std::string ToLower(std::string_view s) { return mapString<LowerRune>(s); }
std::string FoldCase(std::string_view s) { return mapString<FoldRune>(s); }

// Invalid bytes count as lower case because ToLower leaves them alone; empty text is lower case
// too.
bool IsLower(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') return false;
      ++i;
      continue;
    }
    size_t len;
    char32_t r = DecodeRune(s, i, len);
    if (!(r == 0xFFFD && len == 1) && LowerRune(r) != r) return false;
    i += len;
  }
  return true;
}

bool EqualFold(std::string_view a, std::string_view b) {
  // Each side has its own index, because two code points that match may differ in encoded length.
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[j]);
    // Only pairs that are ASCII on both sides take this short way; a non-ASCII code point can fold
    // to an ASCII letter, so mixed pairs are decoded.
    if (ca < 0x80 && cb < 0x80) {
      if (ca != cb && FoldRune(ca) != FoldRune(cb)) return false;
      ++i, ++j;
      continue;
    }
    size_t la, lb;
    char32_t ra = DecodeRune(a, i, la), rb = DecodeRune(b, j, lb);
    bool badA = ra == 0xFFFD && la == 1, badB = rb == 0xFFFD && lb == 1;
    if (badA || badB) {
      // Stray bytes only match themselves.
      if (!(badA && badB && ca == cb)) return false;
    } else if (ra != rb && FoldRune(ra) != FoldRune(rb)) {
      return false;
    }
    i += la, j += lb;
  }
  // Both sides must be used up: "ab" against "abc" leaves j at 2 of 3 and is unequal.
  return i == a.size() && j == b.size();
}

std::string Quote(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    size_t len;
    char32_t r = DecodeRune(s, i, len);
    // An invalid byte is shown by its value, so 0xFF becomes \xff and differs from a real U+FFFD,
    // which is printed as itself.
    if (r == 0xFFFD && len == 1) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
      i += 1;
      continue;
    }
    i += len;
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(char(r));
    } else if (isPrintRune(r)) {
      AppendRune(out, r);
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < 0x20 || r == 0x7F) {
            out += "\\x";
            out.push_back(hex[r >> 4]);
            out.push_back(hex[r & 15]);
          } else {
            int digits = r < 0x10000 ? 4 : 8;
            out += digits == 4 ? "\\u" : "\\U";
            for (int k = digits - 1; k >= 0; --k) out.push_back(hex[(r >> (4 * k)) & 15]);
          }
      }
    }
  }
  out.push_back('"');
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e) {
    size_t len;
    char32_t r = DecodeRune(s, b, len);
    if (!isUnicodeSpace(r) || (r == 0xFFFD && len == 1)) break;
    b += len;
  }
  while (e > b) {
    // Step back to the start of the last sequence.
    size_t k = e - 1;
    while (k > b && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && e - k < 4) --k;
    size_t len;
    char32_t r = DecodeRune(s, k, len);
    // The decoded sequence must end exactly at e; otherwise the tail holds stray bytes and
    // trimming stops. For a final E3 80 80, k moves back to e - 3, len 3 reaches e, and the
    // ideographic space is removed.
    if (k + len != e || !isUnicodeSpace(r)) break;
    e = k;
  }
  // The result is a view into the caller's text and must not outlive it; text of white space alone
  // gives an empty view.
  return s.substr(b, e - b);
}

std::string_view TrimBlanksLeft(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) ++b;
  return s.substr(b);
}

std::string_view TrimBlanksRight(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(0, e);
}

}  // namespace bv::ini
