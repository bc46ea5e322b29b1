#pragma once
// Text conventions shared by every package: how numbers and durations print, Base64,
// timestamps, and the one check that decides whether a client text may name a file.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// A number in its plain default form: the shortest text that reads back exactly, switching
// to exponent form ("1e+06", "1.5e-05") when the decimal exponent is below -4 or at least 6.
// NaN and infinities print as "NaN", "+Inf", "-Inf".
std::string FormatFloatV(double v);

// Elapsed time in the compact form with the largest fitting unit: 850µs, 1.234567ms, 2.5s,
// 1m30.2s, 0s.
std::string FormatDuration(std::chrono::nanoseconds d);

// Standard alphabet with "=" padding, no line breaks.
std::string EncodeToBase64(std::string_view bytes);
// Strict standard Base64 (padding required); line feeds and carriage returns are skipped.
std::optional<std::string> DecodeBase64(std::string_view text);

// Nanoseconds since the Unix epoch in decimal.
std::string CurrentTimestampToString();

// True when `id` may be used as one file name inside a server directory: not empty, not
// "." or "..", and free of path separators and NUL. Every client text that becomes part of
// a path goes through this check first.
bool IsSafeFileId(std::string_view id);

// ASCII case folding, as used for matching JSON keys to record fields.
bool EqualFoldAscii(std::string_view a, std::string_view b);
std::string ToLowerAscii(std::string_view s);

}  // namespace common
