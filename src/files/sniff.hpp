#pragma once
// The image signatures of the WHATWG MIME sniffing rules: what an uploaded
// logo must start with to be taken as an image.
#include <string>
#include <string_view>

namespace bv::files {

// "image/png", "image/jpeg", "image/gif", "image/webp", "image/bmp",
// "image/x-icon"; empty when the bytes match no image pattern.
std::string sniffImageType(std::string_view bytes);

// Whether a lower-case file extension (".png") is one a logo may have.
bool isLogoExtension(std::string_view ext);

}  // namespace bv::files
