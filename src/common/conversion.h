#pragma once
// Office documents to PDF (or another format) through the external converter, one
// conversion at a time for the whole process, waiters admitted in arrival order.

#include <chrono>
#include <string>
#include <string_view>

#include "common/error.h"

namespace common {

struct ConversionSettings {
  std::string program_path;  // configured converter; empty: search "soffice" in PATH
  std::chrono::seconds timeout{120};
};

// Creates the process-wide limiter (weight 1). Called once at start-up.
void InitConversionLimiter();

Result<std::string> getPathToLibreOfficeCommandlineUtility(const ConversionSettings& s);

// Converts `input_path` to `format` in a new directory inside `output_parent` and returns the
// converted file's path.
Result<std::string> ConvertDocument(std::string_view format, const std::string& input_path,
                                    const std::string& output_parent, bool verbose,
                                    const ConversionSettings& s);

Result<std::string> ConvertDocumentWithParallelTaskCountLimit(std::string_view format,
                                                              const std::string& input_path,
                                                              const std::string& output_parent,
                                                              bool verbose,
                                                              const ConversionSettings& s);

}  // namespace common
