#pragma once
// JSON text as the API and config.json want it: <, >, & and U+2028/2029
// escaped, numbers in their shortest form, keys in the object's own order
// (sorted for nlohmann::json, insertion order for ordered_json).
#include <nlohmann/json.hpp>

#include <string>

namespace bv::jsonio {

using nlohmann::json;
using nlohmann::ordered_json;

// Deepest nesting of arrays and objects any parsed text may have. Deeper text
// would make the recursive walks over a value (copy, compare, write) run out
// of stack.
inline constexpr int kMaxDepth = 512;

// The value of text, or a discarded value when text is not JSON or nests
// deeper than maxDepth. The one way JSON from outside is read.
json parse(std::string_view text, int maxDepth = kMaxDepth);
// Whether arrays and objects in text (strings skipped) nest deeper than maxDepth.
bool nestsDeeperThan(std::string_view text, int maxDepth);

// indent 0 = compact.
std::string marshal(const json& v, int indent = 0);
std::string marshal(const ordered_json& v, int indent = 0);

void appendString(std::string& out, std::string_view s);
void appendNumber(std::string& out, double d);

// Plain text form of a value: strings unchanged, numbers shortest.
std::string plainText(const json& v);

}  // namespace bv::jsonio
