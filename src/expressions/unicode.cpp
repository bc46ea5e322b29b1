/*
 * Classifies code points for the lexer and converts between UTF-8 and code points. ASCII is
 * decided by direct comparison; any other code point is encoded back to UTF-8 and full-matched
 * against a cached Unicode category pattern.
 */
#include "expressions/unicode.h"

#include <re2/re2.h>

#include "common/utf8.h"

namespace expressions {

namespace {

// Matches one code point, given as UTF-8, against a category pattern.
bool InCategory(char32_t c, const RE2& re) {
  std::string utf8;
  AppendUtf8(utf8, c);
  return RE2::FullMatch(utf8, re);
}

const RE2& LetterPattern() {
  // Function-local static, compiled once on first use; C++ makes that initialization thread-safe.
  static const RE2 re("\\p{L}");
  return re;
}
const RE2& DigitPattern() {
  static const RE2 re("\\p{Nd}");
  return re;
}
const RE2& SeparatorPattern() {
  static const RE2 re("\\p{Z}");
  return re;
}

}  // namespace

std::u32string DecodeUtf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  // DecodeRune advances i itself. The reserve is an upper bound because each code point consumes
  // at least one byte.
  for (size_t i = 0; i < text.size();) out.push_back(common::DecodeRune(text, i));
  return out;
}

void AppendUtf8(std::string& out, char32_t c) { common::AppendRune(out, c); }

bool IsUnicodeLetter(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return InCategory(c, LetterPattern());
}

bool IsUnicodeDigit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return InCategory(c, DigitPattern());
}

bool IsUnicodeSpace(char32_t c) {
  // '\t' through '\r' covers tab, line feed, vertical tab, form feed and carriage return.
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  // U+0085 is a control character outside \p{Z}, so it is accepted by hand here together with
  // U+00A0.
  if (c == 0x85 || c == 0xA0) return true;
  return InCategory(c, SeparatorPattern());
}

}  // namespace expressions
