/*
 * Converts bytes to padded Base64 text and back. Both directions work on groups of 3 bytes and 4
 * characters, and the decoder reports the offset of the first problem it meets.
 */
#include "core/base64.hpp"

namespace bv {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string base64Encode(std::string_view data) {
  std::string out;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    unsigned v = (unsigned char)data[i] << 16 | (unsigned char)data[i + 1] << 8 | (unsigned char)data[i + 2];
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  if (i + 1 == data.size()) {
    unsigned v = (unsigned char)data[i] << 16;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += "==";
  } else if (i + 2 == data.size()) {
    unsigned v = (unsigned char)data[i] << 16 | (unsigned char)data[i + 1] << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += '=';
  }
  return out;
}

Result<std::string> base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  unsigned acc = 0;
  int bits = 0, quad = 0, pad = 0;
  size_t quadStart = 0;
  auto bad = [](size_t at) { return err("illegal base64 data at input byte " + std::to_string(at)); };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n' || c == '\r') continue;
    // Kept so that text ending inside a group is reported at the group's first character.
    if (quad == 0) quadStart = i;
    if (c == '=') {
      // Padding can only fill the third and fourth places, since one character does not hold a
      // whole byte.
      if (quad < 2) return bad(i);
      ++pad;
      ++quad;
    } else {
      int v = value(c);
      // After a '=' only more padding may complete the group, so "QQ=Q" fails at byte 3.
      if (v < 0 || pad > 0) return bad(i);
      acc = acc << 6 | unsigned(v);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out += char(acc >> bits & 0xFF);
      }
      ++quad;
    }
    // Resetting drops the bits left over by padding: "QQ==" emits 65 ('A') with 4 bits still
    // waiting.
    if (quad == 4) {
      quad = 0;
      bits = 0;
      acc = 0;
      if (pad > 0) {
        // Padding ends the data.
        for (size_t j = i + 1; j < text.size(); ++j)
          if (text[j] != '\n' && text[j] != '\r') return bad(j);
        return out;
      }
    }
  }
  if (quad != 0) return bad(quadStart);
  return out;
}

}  // namespace bv
