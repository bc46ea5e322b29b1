/*
 * Writes debug copies with raw POSIX calls, reporting each failing step with its path and the
 * system error text.
 */
#include "common/debug_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace common {

Status WriteFileBytes(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Failf("open {}: {}", path, std::strerror(errno));
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // An interrupted write is retried; a short write drops the bytes already written and loops for
    // the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is saved before close can change it; a zero-byte write also ends here rather than
      // looping forever.
      int err = errno;
      ::close(fd);
      return Failf("write {}: {}", path, std::strerror(err));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  // A close failure is reported too, since a write error can surface only at close.
  if (::close(fd) != 0) return Failf("close {}: {}", path, std::strerror(errno));
  return {};
}

Status WriteDebugFile(std::string_view file_name, std::string_view bytes) {
  return WriteFileBytes(std::string(kDebugDir) + "/" + std::string(file_name), bytes);
}

Status SaveDebugResult(std::string_view bytes, std::string_view id, std::string_view timestamp,
                       std::string_view extension) {
  // The directory is a single relative component, so one mkdir makes it (0770 less umask).
  if (::mkdir(std::string(kDebugDir).c_str(), 0770) != 0 && errno != EEXIST)
    return Failf("mkdir {}: {}", kDebugDir, std::strerror(errno));
  std::string name = std::string(id) + "_" + std::string(timestamp) + std::string(extension);
  return WriteDebugFile(name, bytes);
}

}  // namespace common
