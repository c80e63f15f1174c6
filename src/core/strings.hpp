#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bv {

std::string_view trimView(std::string_view s);
std::string trim(std::string_view s);
std::string toLowerAscii(std::string_view s);
std::string toUpperAscii(std::string_view s);
bool iequalsAscii(std::string_view a, std::string_view b);
bool startsWith(std::string_view s, std::string_view p);
bool endsWith(std::string_view s, std::string_view p);
std::vector<std::string> split(std::string_view s, char sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string replaceAll(std::string s, std::string_view from, std::string_view to);

// Whole-text integer parse (optional sign, decimal digits only).
std::optional<long long> parseInt(std::string_view s);

// Double-quoted text with backslash escapes, as a %q verb prints it.
std::string quote(std::string_view s);

// Duration in the "1h2m3.5s" form.
std::string formatDuration(std::chrono::nanoseconds d);

// Random version-4 UUID, lower-case hyphenated.
std::string newUUID();

// Percent-decoding of a URL component; '+' stays '+' unless plusAsSpace.
std::optional<std::string> urlDecode(std::string_view s, bool plusAsSpace = false);

}  // namespace bv
