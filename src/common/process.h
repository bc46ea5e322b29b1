#pragma once
// Child processes started from an argument vector (never through a shell), with standard
// input from /dev/null and standard output and error captured in memory.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace common {

struct ProcessOptions {
  std::string working_dir;                             // empty: the server's own
  std::optional<std::chrono::milliseconds> timeout;   // whole process group killed past it
  size_t max_captured_bytes = 8u << 20;                // per stream; the rest is dropped
  bool search_path = true;                             // look argv[0] up in PATH
};

struct ProcessResult {
  std::string out;
  std::string err;
  // Empty when the process ran and exited with status 0; otherwise why not:
  // "exit status 1", "signal: killed", "timed out after 2m0s", or the start error.
  std::string failure;
  bool ok() const { return failure.empty(); }
};

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& opts = {});

// The first executable regular file called `name` in the PATH directories.
Result<std::string> LookPath(const std::string& name);

}  // namespace common
