#pragma once
// Standard Base64 (RFC 4648, with padding).
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace bv {

std::string base64Encode(std::string_view data);
// Line feeds and carriage returns are skipped (base64(1) wraps its output);
// anything else outside the alphabet fails with
// "illegal base64 data at input byte N".
Result<std::string> base64Decode(std::string_view text);

}  // namespace bv
