/*
 * Parses JSON with a nesting limit and writes it back as text with its own escaping and number
 * format. parse scans the brackets first and then hands the text to nlohmann::json, reporting
 * failure as a discarded value instead of an exception. Both marshal overloads run the same
 * recursive write, which sends strings and object keys through appendString and floating-point
 * numbers through appendNumber. plainText gives a value as a person would read it, falling back on
 * marshal for what is neither string, number nor null.
 */
#include "core/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace bv::jsonio {

// Counts brackets without recursion, so the scan itself uses no stack per level. With maxDepth 1,
// "[[1]]" is refused at its second bracket, while brackets inside strings do not count.
bool nestsDeeperThan(std::string_view text, int maxDepth) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      // The character after a backslash is skipped, so an escaped quote does not end the string.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

json parse(std::string_view text, int maxDepth) {
  // Both failures look alike to callers: a discarded value, for which is_object() and the other
  // type tests are false.
  if (nestsDeeperThan(text, maxDepth)) return json(json::value_t::discarded);
  return json::parse(text, nullptr, false);
}

namespace {
const char* kHex = "0123456789abcdef";

// Length of a valid UTF-8 sequence at s[i], or 0.
size_t utf8Len(std::string_view s, size_t i) {
  unsigned char c = s[i];
  size_t n;
  unsigned cp;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) n = 2, cp = c & 0x1F;
  else if ((c & 0xF0) == 0xE0) n = 3, cp = c & 0x0F;
  else if ((c & 0xF8) == 0xF0) n = 4, cp = c & 0x07;
  else return 0;
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    unsigned char d = s[i + k];
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  // Refuses overlong forms and values past the Unicode range: C0 80 decodes to 0, which fits in
  // one byte, so it is invalid.
  if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;
  // Surrogate halves are not characters and have no valid UTF-8 form.
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  return n;
}

template <class J>
void write(std::string& out, const J& v, int indent, int depth) {
  // With indent 0 no line breaks are written and the text stays on one line.
  auto nl = [&](int d) {
    if (!indent) return;
    out += '\n';
    out.append(size_t(d * indent), ' ');
  };
  switch (v.type()) {
    case nlohmann::json::value_t::null: out += "null"; break;
    case nlohmann::json::value_t::boolean: out += v.template get<bool>() ? "true" : "false"; break;
    case nlohmann::json::value_t::number_integer: out += std::to_string(v.template get<std::int64_t>()); break;
    case nlohmann::json::value_t::number_unsigned: out += std::to_string(v.template get<std::uint64_t>()); break;
    case nlohmann::json::value_t::number_float: appendNumber(out, v.template get<double>()); break;
    case nlohmann::json::value_t::string: appendString(out, v.template get_ref<const std::string&>()); break;
    case nlohmann::json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        break;
      }
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        nl(depth + 1);
        write(out, e, indent, depth + 1);
      }
      nl(depth);
      out += ']';
      break;
    }
    case nlohmann::json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        break;
      }
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        nl(depth + 1);
        appendString(out, it.key());
        out += indent ? ": " : ":";
        write(out, it.value(), indent, depth + 1);
      }
      nl(depth);
      out += '}';
      break;
    }
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded: out += "null"; break;
  }
}
}  // namespace

void appendString(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        // Escaping these three keeps text such as a closing script tag from taking effect when the
        // JSON is placed inside HTML.
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
          } else {
            out += char(c);
          }
      }
      ++i;
      continue;
    }
    size_t n = utf8Len(s, i);
    // Replaces just one bad byte and resumes at the next, so the output stays valid UTF-8 and
    // later characters survive.
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9; older JavaScript treats them as line ends
    // inside string literals.
    if (n == 3 && c == 0xE2 && (unsigned char)s[i + 1] == 0x80 &&
        ((unsigned char)s[i + 2] == 0xA8 || (unsigned char)s[i + 2] == 0xA9)) {
      out += (unsigned char)s[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
}

void appendNumber(std::string& out, double d) {
  // JSON has no NaN or infinity, so they become null.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
  double a = std::fabs(d);
  std::to_chars_result r;
  // Very small and very large values use an exponent: 1e21 becomes "1e+21", while 1e20 is written
  // out in full. Zero is kept out of this branch.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    // "1e-07" -> "1e-7"
    auto e = s.find('e');
    // to_chars writes at least two exponent digits; e + 2 is the first digit after the sign, so
    // "1e-10" is left alone.
    if (e != std::string::npos && e + 2 < s.size() && s[e + 2] == '0') s.erase(e + 2, 1);
    out += s;
    return;
  }
  r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

std::string marshal(const json& v, int indent) {
  std::string out;
  write(out, v, indent, 0);
  return out;
}
std::string marshal(const ordered_json& v, int indent) {
  std::string out;
  write(out, v, indent, 0);
  return out;
}

// A top-level string comes back without quotes or escapes, so the result need not be valid JSON.
std::string plainText(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_float()) {
    std::string s;
    appendNumber(s, v.get<double>());
    return s;
  }
  if (v.is_number()) return v.dump();
  if (v.is_null()) return "<nil>";
  return marshal(v);
}

}  // namespace bv::jsonio
