#pragma once
#include <string>
#include <string_view>

#include "common/error.h"

namespace common {

// Creates <parent>/<prefix><random decimal> with permissions 0700 under a process-wide lock
// (the system temporary directory when `parent` is empty). Returns the new path.
Result<std::string> CreateTempDirThreadSafe(std::string_view parent, std::string_view prefix);

// Removes `path` and everything below it; a missing path is not an error.
Status RemoveAll(const std::string& path);

// The system temporary directory ($TMPDIR or /tmp).
std::string SystemTempDir();

}  // namespace common
