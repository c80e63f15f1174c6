#pragma once
#include <string>

#include "core/result.hpp"

namespace bv::inspect {

// SHA-256 of the file's bytes as 64 lower-case hexadecimal digits.
Result<std::string> hashFile(const std::string& path);

}  // namespace bv::inspect
