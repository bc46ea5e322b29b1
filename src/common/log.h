#pragma once
// The two console channels: the standard logger (stderr, each line prefixed with the local
// "YYYY/MM/DD HH:MM:SS ") and diagnostics (stdout, no prefix). Each call writes whole lines
// in one write so lines of concurrent requests never interleave.

#include <string_view>

#include <fmt/format.h>

namespace common {

// Writes `message` through the standard logger; a line feed is added unless present.
void LogLine(std::string_view message);

template <class... Args>
void Logf(fmt::format_string<Args...> f, Args&&... args) {
  LogLine(fmt::format(f, std::forward<Args>(args)...));
}

// Writes `text` to standard output as it stands.
void PrintOut(std::string_view text);
// Writes `text` to standard error as it stands.
void PrintErr(std::string_view text);

template <class... Args>
void Printf(fmt::format_string<Args...> f, Args&&... args) {
  PrintOut(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace common
