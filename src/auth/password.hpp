#pragma once
#include <string>

#include "core/result.hpp"

namespace bv::auth {
// bcrypt "$2b$" at the given cost.
Result<std::string> HashPassword(const std::string& password, int cost = 10);
// Accepts $2a$, $2b$ and $2y$ hashes; anything else is a mismatch.
bool CheckPassword(const std::string& hash, const std::string& password);
}  // namespace bv::auth
