#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace common {

inline constexpr char32_t kRuneError = 0xFFFD;

// Decodes the rune at s[i] and advances i. Invalid or truncated sequences (overlong forms,
// surrogates, values past U+10FFFF) yield kRuneError and advance by one byte.
char32_t DecodeRune(std::string_view s, size_t& i);

void AppendRune(std::string& out, char32_t r);

// Whether XML 1.0 allows the character in text and attribute values.
inline bool IsXmlChar(char32_t r) {
  return r == 0x9 || r == 0xA || r == 0xD || (r >= 0x20 && r <= 0xD7FF) ||
         (r >= 0xE000 && r <= 0xFFFD) || (r >= 0x10000 && r <= 0x10FFFF);
}

}  // namespace common
