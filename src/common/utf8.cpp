/*
 * Decodes one UTF-8 sequence at a time with strict validity checks, and encodes a code point back
 * into 1 to 4 bytes. DecodeRune reads s[i], so i must be below s.size().
 */
#include "common/utf8.h"

namespace common {

char32_t DecodeRune(std::string_view s, size_t& i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    i++;
    return c;
  }
  size_t need;
  char32_t r, min;
  // Lead bytes 0x80–0xC1 and 0xF5 and above take the error branch.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1, r = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2, r = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3, r = c & 0x07, min = 0x10000;
  } else {
    i++;
    return kRuneError;
  }
  // The lead plus need continuation bytes must fit. A 3-byte lead at the last-but-one byte has
  // size-i 2 and need 2, so it is an error.
  if (need >= s.size() - i) {
    i++;
    return kRuneError;
  }
  for (size_t k = 1; k <= need; k++) {
    if ((b(i + k) & 0xC0) != 0x80) {
      i++;
      return kRuneError;
    }
    r = (r << 6) | (b(i + k) & 0x3F);
  }
  // min rejects overlong forms such as E0 80 80 for U+0000.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    i++;
    return kRuneError;
  }
  i += need + 1;
  return r;
}

void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

}  // namespace common
