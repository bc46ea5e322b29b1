/*
 * Implements the shared text helpers: number and duration printing built from digit strings,
 * Base64 through OpenSSL's block encoder and decoder with stricter validation in front, a
 * nanosecond timestamp, a file-name check and ASCII case folding. None of the functions keep
 * state.
 */
#include "common/text.h"

#include <openssl/evp.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace common {

std::string FormatFloatV(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  // Shortest round-trip digits in scientific form: [-]d[.ddd]e[+-]x
  char buf[64];
  // Scientific to_chars without a precision gives the shortest round-trip digits. For example,
  // 1234.5 gives "1.2345e+03", which is split below into digits "12345" and exp 3.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, r.ptr - buf);
  bool neg = sci.front() == '-';
  if (neg) sci.remove_prefix(1);
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  std::string out = neg ? "-" : "";
  // In exponent form the exponent is padded to two places: 1e6 has digits "1" and exp 6, giving
  // "1e+06".
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exp < 0 ? "e-" : "e+";
    int a = std::abs(exp);
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
  }
  // Exponents -4 to -1 put -exp-1 zeros after "0.": 0.00125 has digits "125" and exp -3, giving
  // "0.00125".
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
    return out;
  }
  // The first exp+1 digits go before the point, padded with zeros if the digits run out. 120000
  // (digits "12", exp 5) prints "120000".
  size_t int_len = static_cast<size_t>(exp) + 1;
  if (digits.size() <= int_len) {
    out += digits;
    out.append(int_len - digits.size(), '0');
  } else {
    out.append(digits, 0, int_len);
    out += '.';
    out.append(digits, int_len);
  }
  return out;
}

namespace {
// Writes v/10^prec's fraction digits (trailing zeros dropped) in front of `tail`.
std::string FracPart(uint64_t& v, int prec) {
  std::string digits;
  bool print = false;
  // Consumes the lowest prec digits of v, leaving its integer part. Digits are kept only from the
  // first nonzero low digit on, so trailing zeros drop: v 2500000000 with prec 9 gives ".5" and
  // leaves v 2.
  for (int i = 0; i < prec; i++) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  return print ? "." + digits : "";
}
}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t n = d.count();
  bool neg = n < 0;
  // Negating through -(n+1)+1 in unsigned arithmetic avoids overflow for the minimum int64 value.
  uint64_t u = neg ? static_cast<uint64_t>(-(n + 1)) + 1 : static_cast<uint64_t>(n);
  std::string out;
  if (u < 1'000'000'000ULL) {
    if (u == 0) return "0s";
    std::string unit;
    int prec;
    if (u < 1'000ULL) {
      prec = 0;
      unit = "ns";
    } else if (u < 1'000'000ULL) {
      prec = 3;
      unit = "\xC2\xB5s";  // µs
    } else {
      prec = 6;
      unit = "ms";
    }
    std::string frac = FracPart(u, prec);
    out = std::to_string(u) + frac + unit;
  } else {
    std::string frac = FracPart(u, 9);
    // 90.2s is 90200000000ns: FracPart gives ".2" and leaves u 90, so this is "30.2s", and the
    // minute prefix then makes "1m30.2s".
    out = std::to_string(u % 60) + frac + "s";
    u /= 60;
    if (u > 0) {
      out = std::to_string(u % 60) + "m" + out;
      u /= 60;
      if (u > 0) out = std::to_string(u) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

std::string EncodeToBase64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  if (bytes.empty()) return out;
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text)
    if (c != '\r' && c != '\n') clean.push_back(c);
  // Validation before decoding: the length is a multiple of 4, only alphabet characters appear,
  // and '=' may appear only in the last two places, followed by nothing but '='.
  if (clean.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  for (size_t i = 0; i < clean.size(); i++) {
    char c = clean[i];
    bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '+' || c == '/';
    if (c == '=') {
      // Padding only in the last two places of the text.
      if (i + 2 < clean.size()) return std::nullopt;
      pad++;
    } else if (!alpha || pad > 0) {
      return std::nullopt;
    }
  }
  if (clean.empty()) return std::string();
  std::string out(clean.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(clean.data()),
                          static_cast<int>(clean.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padded zero bytes of the last group. A group ending in "==" yields
  // 3 bytes, minus 2, leaving one.
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::string CurrentTimestampToString() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

bool IsSafeFileId(std::string_view id) {
  // A name that passes has no separator and is neither "." nor "..", so it is exactly one path
  // component.
  if (id.empty() || id == "." || id == "..") return false;
  for (char c : id)
    if (c == '/' || c == '\\' || c == '\0') return false;
  return true;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string ToLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace common
