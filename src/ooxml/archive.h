#pragma once
// An Office package (a ZIP archive of XML parts) opened read-only, and the writing of a new
// package from it: members are written in ascending byte order of their names, replaced
// members are deflated anew, every other member is copied with its compressed bytes as
// they were. The libzip handle stays behind `Rep`.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace ooxml {

class Archive {
 public:
  static common::Result<std::unique_ptr<Archive>> Open(const std::string& path);
  // The archive reads from `bytes`, which it keeps.
  static common::Result<std::unique_ptr<Archive>> OpenFromMemory(std::string bytes);
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // Member names, each once; a later member of the same name shadows an earlier one.
  // Sorted in ascending byte order.
  const std::vector<std::string>& Names() const;
  bool Has(std::string_view name) const;
  // Uncompressed size as the archive declares it (0 when unknown or absent).
  uint64_t DeclaredSize(std::string_view name) const;

  // Reads a member completely. Fails when the member is absent, cannot be opened (for
  // example an unsupported compression method) or inflates to more than `max_bytes`.
  common::Result<std::string> ZipFileReader(std::string_view name, uint64_t max_bytes) const;

  // Writes the new package into `out`. `replaced` holds new content for template members
  // (a name that is no template member is ignored); `added` holds members that are new to
  // the package. Any entry that cannot be written fails the whole package.
  // REQUIRES: IsOpen().
  common::Status WritePackage(const std::map<std::string, std::string, std::less<>>& replaced,
                              const std::map<std::string, std::string, std::less<>>& added,
                              std::string& out) const;

  bool IsOpen() const;
  // Releases the template archive; later reads and writes fail.
  common::Status Close();

 private:
  struct Rep;
  explicit Archive(std::unique_ptr<Rep> rep);
  std::unique_ptr<Rep> rep_;
};

}  // namespace ooxml
