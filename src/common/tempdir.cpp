/*
 * Creates randomly named private temporary directories and removes directory trees. The name
 * generator and the mkdir retries are serialized under one process-wide mutex.
 */
#include "common/tempdir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>

namespace common {

std::string SystemTempDir() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

Result<std::string> CreateTempDirThreadSafe(std::string_view parent, std::string_view prefix) {
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  std::string dir = parent.empty() ? SystemTempDir() : std::string(parent);
  std::lock_guard lock(mu);
  for (int attempt = 0; attempt < 10000; attempt++) {
    // The suffix is a random value below 2^32 in decimal. EEXIST means the name is taken, so
    // another is drawn, for up to 10000 tries; any other errno fails at once.
    std::string path = dir + "/" + std::string(prefix) + std::to_string(rng() % 4294967296ull);
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) return Failf("mkdir {}: {}", path, std::strerror(errno));
  }
  return Failf("mkdir {}: too many name collisions", dir);
}

Status RemoveAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return Failf("remove {}: {}", path, ec.message());
  return {};
}

}  // namespace common
