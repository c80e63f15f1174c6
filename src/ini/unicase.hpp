#pragma once
// Unicode-aware text helpers used by the INI engine: lower-casing, simple
// case folding, Go-style quoting and white-space trimming. Invalid UTF-8
// bytes pass through unchanged wherever text is transformed.
#include <string>
#include <string_view>

namespace bv::ini {

// Decodes one UTF-8 sequence at s[i]. Returns the code point and sets len to
// the bytes consumed; an invalid or truncated sequence yields U+FFFD, len 1.
char32_t DecodeRune(std::string_view s, size_t i, size_t& len);
void AppendRune(std::string& out, char32_t r);
bool ValidUTF8(std::string_view s);

// Simple (one-to-one) Unicode lower-case mapping and simple case folding.
char32_t LowerRune(char32_t r);
char32_t FoldRune(char32_t r);

std::string ToLower(std::string_view s);
bool IsLower(std::string_view s);  // ToLower(s) == s, without allocating
bool EqualFold(std::string_view a, std::string_view b);
// Maps every code point to its simple case fold: EqualFold(a, b) exactly
// when FoldCase(a) == FoldCase(b).
std::string FoldCase(std::string_view s);

// Double-quoted text with backslash escapes, as %q prints it.
std::string Quote(std::string_view s);

// Removes Unicode white space at both ends.
std::string_view TrimSpace(std::string_view s);
// Removes spaces and tabs only.
std::string_view TrimBlanksLeft(std::string_view s);
std::string_view TrimBlanksRight(std::string_view s);

}  // namespace bv::ini
