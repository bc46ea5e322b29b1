#pragma once
// Character classes of the expression lexer. ASCII is decided by table; other code points
// by the Unicode categories of the regular-expression library, so "letter" and "digit"
// mean the same thing here as in a pattern's \p{L} and \p{Nd}.

#include <string>
#include <string_view>
#include <vector>

namespace expressions {

// Invalid UTF-8 bytes become U+FFFD, one per byte, so every input has a code point form.
std::u32string DecodeUtf8(std::string_view text);
void AppendUtf8(std::string& out, char32_t c);

bool IsUnicodeLetter(char32_t c);
bool IsUnicodeDigit(char32_t c);
bool IsUnicodeSpace(char32_t c);

}  // namespace expressions
