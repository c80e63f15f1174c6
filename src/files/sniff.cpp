/*
 * Tells an image type from the leading bytes by walking a table of masked signatures, first match
 * wins, and separately checks file extensions against a fixed list.
 */
#include "files/sniff.hpp"

#include <cstdint>

namespace bv::files {

namespace {

struct Pattern {
  // Both views must have the same length, because matches() walks bytes and uses the same index
  // for mask. The sv literals keep embedded zero bytes, at which a plain C string would end.
  std::string_view bytes, mask;
  const char* type;
};

using namespace std::string_view_literals;

// Pattern and mask of the image type pattern matching algorithm.
constexpr Pattern kImages[] = {
    {"\x00\x00\x01\x00"sv, "\xFF\xFF\xFF\xFF"sv, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, "\xFF\xFF\xFF\xFF"sv, "image/x-icon"},
    {"BM"sv, "\xFF\xFF"sv, "image/bmp"},
    {"GIF87a"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/gif"},
    {"GIF89a"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/gif"},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"},
    {"\x89PNG\r\n\x1A\n"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/png"},
    {"\xFF\xD8\xFF"sv, "\xFF\xFF\xFF"sv, "image/jpeg"},
};

bool matches(std::string_view in, const Pattern& p) {
  if (in.size() < p.bytes.size()) return false;
  // A zero mask byte accepts whatever the input holds there, as with the four bytes between RIFF
  // and WEBPVP.
  for (std::size_t i = 0; i < p.bytes.size(); ++i)
    if ((std::uint8_t(in[i]) & std::uint8_t(p.mask[i])) != std::uint8_t(p.bytes[i])) return false;
  return true;
}

}  // namespace

std::string sniffImageType(std::string_view bytes) {
  for (const auto& p : kImages)
    if (matches(bytes, p)) return p.type;
  return {};
}

bool isLogoExtension(std::string_view ext) {
  static constexpr std::string_view kExts[] = {".png", ".jpg", ".jpeg", ".gif", ".svg", ".webp", ".ico", ".bmp"};
  for (auto e : kExts)
    if (ext == e) return true;
  return false;
}

}  // namespace bv::files
