/*
 * Writes logger lines and raw console text straight to descriptors 1 and 2. Each write loops until
 * every byte is out or write fails.
 */
#include "common/log.h"

#include <unistd.h>

#include <ctime>
#include <string>

namespace common {
namespace {
void WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}
}  // namespace

void LogLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char prefix[32];
  // The prefix is 20 characters plus NUL, which fits the 32-byte buffer.
  size_t n = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line(prefix, n);
  line += message;
  if (line.empty() || line.back() != '\n') line += '\n';
  WriteAll(2, line);
}

void PrintOut(std::string_view text) { WriteAll(1, text); }
void PrintErr(std::string_view text) { WriteAll(2, text); }

}  // namespace common
