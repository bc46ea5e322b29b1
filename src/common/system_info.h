#pragma once
#include <string>
#include <string_view>

#include "common/error.h"

namespace common {

// Gathers version, build time, "uname -a" and "soffice --version" and publishes the compact
// JSON text once. Runs on the background task started at start-up.
void GetSystemInfo(std::string_view version, std::string_view build_time);

// The published JSON text, or empty before the task has finished.
std::string SystemInfoText();

// gzip (level 9, no name, zero mtime) of `text`.
Result<std::string> GzipCompress(std::string_view text);

// Base64 of the gzip-compressed system information text.
std::string EncodeSystemInfo();

// Writes EncodeSystemInfo() as reports_debug/<id>_<timestamp>.debug (directory not created).
Status SaveSystemInfoToFile(std::string_view id, std::string_view timestamp);

}  // namespace common
