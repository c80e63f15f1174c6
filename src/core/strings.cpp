/*
 * Supplies the text helpers used for settings and messages: trimming, ASCII case handling,
 * splitting, number parsing, escaping, duration and UUID text, and URL decoding. The functions
 * share no state and work on bytes, so letters outside ASCII keep their case. Parsing and decoding
 * signal bad input with an empty optional.
 */
#include "core/strings.hpp"

#include <openssl/rand.h>

#include <cstdio>

namespace bv {

// The result points into the caller's text and must not outlive it; text of nothing but whitespace
// gives an empty view.
std::string_view trimView(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}
std::string trim(std::string_view s) { return std::string(trimView(s)); }

std::string toLowerAscii(std::string_view s) {
  std::string r(s);
  for (auto& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return r;
}
std::string toUpperAscii(std::string_view s) {
  std::string r(s);
  for (auto& c : r)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return r;
}
bool iequalsAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}
// substr clamps the length, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool endsWith(std::string_view s, std::string_view p) {
  // The size test comes first because the unsigned subtraction would wrap for a longer suffix.
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
// Keeps empty pieces: n separators give n + 1 parts, so "a,,b" gives three and an empty text gives
// one empty string.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    auto pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string r;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) r += sep;
    r += parts[i];
  }
  return r;
}
std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  // An empty pattern matches at every position, so the loop would not end.
  if (from.empty()) return s;
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Steps over the inserted text, so replacing "a" with "aa" does not match its own output.
    pos += to.size();
  }
  return s;
}

std::optional<long long> parseInt(std::string_view s) {
  if (s.empty()) return std::nullopt;
  size_t i = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i >= s.size()) return std::nullopt;
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    // Tests for overflow before multiplying. With v at 922337203685477580 a next digit 7 passes
    // and 8 fails. The sign is applied last, so the lowest long long value is rejected and -v
    // cannot overflow.
    if (v > (9223372036854775807LL - (s[i] - '0')) / 10) return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return neg ? -v : v;
}

std::string quote(std::string_view s) {
  std::string r = "\"";
  // Unsigned, so bytes from 0x80 up are not taken for control characters and UTF-8 text passes
  // through unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"': r += "\\\""; break;
      case '\\': r += "\\\\"; break;
      case '\n': r += "\\n"; break;
      case '\r': r += "\\r"; break;
      case '\t': r += "\\t"; break;
      case '\a': r += "\\a"; break;
      case '\b': r += "\\b"; break;
      case '\f': r += "\\f"; break;
      case '\v': r += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          r += buf;
        } else {
          r += char(c);
        }
    }
  }
  r += '"';
  return r;
}

std::string formatDuration(std::chrono::nanoseconds d) {
  long long ns = d.count();
  if (ns == 0) return "0s";
  std::string sign = ns < 0 ? "-" : "";
  // Negating in unsigned arithmetic also works for the lowest value, which has no positive long
  // long counterpart.
  unsigned long long u = ns < 0 ? 0ULL - (unsigned long long)ns : (unsigned long long)ns;
  char buf[64];
  if (u < 1000ULL) {
    std::snprintf(buf, sizeof buf, "%s%lluns", sign.c_str(), u);
    return buf;
  }
  auto frac = [](unsigned long long v, unsigned long long unit, const char* suffix) {
    std::string s = std::to_string(v / unit);
    unsigned long long rem = v % unit;
    if (rem) {
      std::string f = std::to_string(rem);
      std::string digits = std::to_string(unit).substr(1);
      // Restores the leading zeros lost by to_string. For 1050000 ns in ms the remainder 50000
      // becomes "050000", then "05" once trailing zeros go, giving "1.05ms".
      f = std::string(digits.size() - f.size(), '0') + f;
      while (!f.empty() && f.back() == '0') f.pop_back();
      s += "." + f;
    }
    return s + suffix;
  };
  if (u < 1000000ULL) return sign + frac(u, 1000ULL, "µs");
  if (u < 1000000000ULL) return sign + frac(u, 1000000ULL, "ms");
  unsigned long long totalSec = u / 1000000000ULL;
  unsigned long long h = totalSec / 3600, m = (totalSec % 3600) / 60;
  // Stays in nanoseconds to keep the fraction: 3723500000000 ns leaves 3500000000 after 1h2m,
  // printed as "3.5s".
  unsigned long long secPart = u - (h * 3600 + m * 60) * 1000000000ULL;
  std::string r = sign;
  if (h) r += std::to_string(h) + "h";
  // Minutes appear whenever hours do, so one hour is "1h0m0s".
  if (h || m) r += std::to_string(m) + "m";
  r += frac(secPart, 1000000000ULL, "s");
  return r;
}

std::string newUUID() {
  unsigned char b[16];
  RAND_bytes(b, sizeof b);
  // The top four bits of byte 6 hold version 4, and the top two bits of byte 8 hold the variant,
  // 10 in binary.
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  char out[37];
  std::snprintf(out, sizeof out,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return out;
}

std::optional<std::string> urlDecode(std::string_view s, bool plusAsSpace) {
  std::string r;
  r.reserve(s.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // Both hex digits must exist: "%41" has size 3 and passes, "%4" fails the whole decode.
      if (i + 2 >= s.size()) return std::nullopt;
      int a = hex(s[i + 1]), b = hex(s[i + 2]);
      if (a < 0 || b < 0) return std::nullopt;
      // "%41" gives 4 * 16 + 1 = 65, the letter A.
      r += char(a * 16 + b);
      i += 2;
    } else if (plusAsSpace && s[i] == '+') {
      r += ' ';
    } else {
      r += s[i];
    }
  }
  return r;
}

}  // namespace bv
