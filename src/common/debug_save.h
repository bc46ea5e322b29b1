#pragma once
// Debug copies in "reports_debug": system information, request bytes and results, named
// <id>_<timestamp><extension>. Callers pass only ids that passed IsSafeFileId.

#include <string_view>

#include "common/error.h"

namespace common {

inline constexpr std::string_view kDebugDir = "reports_debug";

// Creates "reports_debug" (0770) when missing, then writes the file (0666).
Status SaveDebugResult(std::string_view bytes, std::string_view id, std::string_view timestamp,
                       std::string_view extension);

// Writes `file_name` inside "reports_debug" only if the directory already exists.
Status WriteDebugFile(std::string_view file_name, std::string_view bytes);

// Creates or truncates `path` with permission bits 0666 and writes `bytes`.
Status WriteFileBytes(const std::string& path, std::string_view bytes);

}  // namespace common
