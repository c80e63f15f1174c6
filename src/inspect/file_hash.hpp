#pragma once
#include <string>

#include "core/result.hpp"

namespace bv::inspect {

// SHA-256 of the file's bytes as 64 lower-case hexadecimal digits.
Result<std::string> hashFile(const std::string& path);

// The repository's short hash: BLAKE2s-256 of the file's bytes, its first 8
// bytes as 16 lower-case hexadecimal digits. Repositories run to gigabytes,
// so both read the file in blocks rather than whole.
Result<std::string> fileHash8(const std::string& path);

}  // namespace bv::inspect
