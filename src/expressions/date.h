#pragma once
// Quoted literals that read as dates. Fourteen fixed layouts are tried in order; the first
// that consumes the whole text wins. A text without a zone is read in the local time zone.

#include <optional>
#include <string>
#include <string_view>

#include "expressions/value.h"

namespace expressions {

// Layout numbers 1..14 in trial order; see date.cpp for what each accepts.
inline constexpr int kDateLayoutCount = 14;

std::optional<DateTime> TryParseExactTime(std::string_view text, int layout);
std::optional<DateTime> TryParseTime(std::string_view text);

// "2024-03-05 14:07:09.25 +0300 MSK": the fraction only when non-zero; a zone without a
// name repeats the numeric offset.
void AppendDateTime(std::string& out, const DateTime& t);

}  // namespace expressions
