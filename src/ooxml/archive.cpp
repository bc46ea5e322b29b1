/*
 * Wraps a read-only zip archive, opened from a file or from an in-memory copy, and writes new
 * packages from it. Opening indexes every member name to its entry number in a sorted map, and
 * readers then look members up by name. WritePackage builds a fresh archive in a memory buffer. It
 * copies untouched members byte for byte and deflates replaced or added ones with a fixed
 * timestamp, so equal input gives equal output. Close releases the reader early; after that
 * ZipFileReader and WritePackage fail with "archive is closed".
 */
#include "ooxml/archive.h"

#include <zip.h>

#include <algorithm>
#include <set>

#include "common/log.h"

namespace ooxml {

namespace {

// Returns the text and finishes err, so the caller passes a zip_error_t it owns and must not use
// it afterwards.
std::string ZipErrorText(zip_error_t* err) {
  std::string text = zip_error_strerror(err);
  zip_error_fini(err);
  return text;
}

std::string ArchiveErrorText(zip_t* za) { return zip_error_strerror(zip_get_error(za)); }

// New members get a fixed DOS time (1980-01-01 00:00) so that equal input gives equal bytes.
constexpr zip_uint16_t kDosTime = 0;
// A DOS date packs year minus 1980 into bits 9 and up, the month into bits 5-8 and the day into
// bits 0-4; here that is year 0, month 1, day 1.
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;

// Filled parts are large and repetitive; level 1 deflates them several times faster than
// the default level for an output about a fifth larger, and saving dominated the cost of
// a report at the default.
constexpr zip_uint32_t kDeflateLevel = 1;

}  // namespace

// Owns the libzip handle. index maps each member name to its entry number, and names holds the
// same keys in sorted order.
struct Archive::Rep {
  zip_t* za = nullptr;
  std::string memory;  // backing bytes of an archive opened from memory
  std::map<std::string, zip_uint64_t, std::less<>> index;
  std::vector<std::string> names;

  // The destructor body runs before the members are destroyed, so the archive is discarded while
  // memory still backs it.
  ~Rep() {
    if (za != nullptr) zip_discard(za);
  }
};

Archive::Archive(std::unique_ptr<Rep> rep) : rep_(std::move(rep)) {}
Archive::~Archive() = default;

namespace {

common::Status IndexMembers(zip_t* za, std::map<std::string, zip_uint64_t, std::less<>>& index,
                            std::vector<std::string>& names) {
  zip_int64_t n = zip_get_num_entries(za, 0);
  if (n < 0) return common::Fail("can't list archive members");
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(n); ++i) {
    const char* name = zip_get_name(za, i, ZIP_FL_ENC_RAW);
    if (name == nullptr) return common::Failf("can't read the name of archive member {}", i);
    // The map keeps unique keys, so names gets one entry per distinct name even when the archive
    // repeats one.
    index[name] = i;  // a later member of the same name wins
  }
  names.reserve(index.size());
  // Map iteration is in key order, so names comes out sorted.
  for (const auto& [name, i] : index) names.push_back(name);
  return {};
}

}  // namespace

common::Result<std::unique_ptr<Archive>> Archive::Open(const std::string& path) {
  int code = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (za == nullptr) {
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    return common::Fail(ZipErrorText(&err));
  }
  auto rep = std::make_unique<Rep>();
  rep->za = za;
  // On failure rep goes out of scope and its destructor discards za.
  if (auto st = IndexMembers(za, rep->index, rep->names); !st) return std::unexpected(st.error());
  return std::unique_ptr<Archive>(new Archive(std::move(rep)));
}

common::Result<std::unique_ptr<Archive>> Archive::OpenFromMemory(std::string bytes) {
  auto rep = std::make_unique<Rep>();
  rep->memory = std::move(bytes);
  zip_error_t err;
  zip_error_init(&err);
  // With freep 0 the buffer source reads rep->memory in place and never frees it, which is why the
  // bytes are kept in Rep for the archive's whole life.
  zip_source_t* src = zip_source_buffer_create(rep->memory.data(), rep->memory.size(), 0, &err);
  if (src == nullptr) return common::Fail(ZipErrorText(&err));
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (za == nullptr) {
    // A failed open leaves the source with the caller, so it is freed here.
    zip_source_free(src);
    return common::Fail(ZipErrorText(&err));
  }
  zip_error_fini(&err);
  rep->za = za;
  if (auto st = IndexMembers(za, rep->index, rep->names); !st) return std::unexpected(st.error());
  return std::unique_ptr<Archive>(new Archive(std::move(rep)));
}

const std::vector<std::string>& Archive::Names() const { return rep_->names; }

bool Archive::Has(std::string_view name) const { return rep_->index.contains(name); }

// Returns 0 both for a missing member and for one whose size the central directory does not give.
uint64_t Archive::DeclaredSize(std::string_view name) const {
  auto it = rep_->index.find(name);
  if (it == rep_->index.end() || rep_->za == nullptr) return 0;
  zip_stat_t st;
  if (zip_stat_index(rep_->za, it->second, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) return 0;
  return st.size;
}

bool Archive::IsOpen() const { return rep_->za != nullptr; }

common::Result<std::string> Archive::ZipFileReader(std::string_view name, uint64_t max_bytes) const {
  if (rep_->za == nullptr) return common::Fail("archive is closed");
  auto it = rep_->index.find(name);
  if (it == rep_->index.end()) return common::Failf("member {} not found", name);
  zip_stat_t st;
  zip_stat_init(&st);
  // A declared size above the limit fails before any inflating. If stat fails, the read goes ahead
  // and the check inside the loop applies.
  if (zip_stat_index(rep_->za, it->second, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) != 0 &&
      st.size > max_bytes) {
    return common::Failf("member is {} bytes, more than the limit of {}", st.size, max_bytes);
  }
  zip_file_t* f = zip_fopen_index(rep_->za, it->second, 0);
  if (f == nullptr) return common::Failf("can't open member: {}", ArchiveErrorText(rep_->za));
  std::string bytes;
  // st was initialized, so valid is 0 when stat failed and no reserve happens.
  if ((st.valid & ZIP_STAT_SIZE) != 0) bytes.reserve(st.size);
  char buf[65536];
  common::Status status;
  for (;;) {
    zip_int64_t n = zip_fread(f, buf, sizeof buf);
    if (n < 0) {
      status = common::Failf("can't read bytes: {}", zip_error_strerror(zip_file_get_error(f)));
      break;
    }
    if (n == 0) break;
    // The declared size may lie; the limit holds for what actually inflates.
    if (bytes.size() + static_cast<uint64_t>(n) > max_bytes) {
      status = common::Failf("can't read bytes: member inflates to more than {} bytes", max_bytes);
      break;
    }
    bytes.append(buf, static_cast<size_t>(n));
  }
  // A close error is only logged; the result depends on the read status alone.
  if (int rc = zip_fclose(f); rc != 0) {
    zip_error_t err;
    zip_error_init_with_code(&err, rc);
    common::Logf("can't close reader: {}\n", ZipErrorText(&err));
  }
  if (!status) return std::unexpected(status.error());
  return bytes;
}

common::Status Archive::WritePackage(const std::map<std::string, std::string, std::less<>>& replaced,
                                     const std::map<std::string, std::string, std::less<>>& added,
                                     std::string& out) const {
  if (rep_->za == nullptr) return common::Fail("archive is closed");
  zip_error_t err;
  zip_error_init(&err);
  // An empty, growable buffer source that receives the new archive.
  zip_source_t* sink = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (sink == nullptr) return common::Fail(ZipErrorText(&err));
  zip_source_keep(sink);  // the written bytes are read back after zip_close
  // ZIP_TRUNCATE starts from an empty archive. On failure the source stays with the caller and
  // holds two references, one from creation and one from the keep, so it is freed twice.
  zip_t* oz = zip_open_from_source(sink, ZIP_TRUNCATE, &err);
  if (oz == nullptr) {
    zip_source_free(sink);
    zip_source_free(sink);
    return common::Fail(ZipErrorText(&err));
  }
  zip_error_fini(&err);

  // Template names are unique and sorted; added names that collide with them are ignored.
  std::vector<std::string_view> order(rep_->names.begin(), rep_->names.end());
  for (const auto& [name, bytes] : added) {
    if (!rep_->index.contains(name)) order.push_back(name);
  }
  std::sort(order.begin(), order.end());

  // Discarding oz releases the archive's reference to sink; the free then drops the kept one.
  auto fail = [&](std::string message) -> common::Status {
    zip_discard(oz);
    zip_source_free(sink);
    return common::Fail(std::move(message));
  };

  for (std::string_view name : order) {
    const std::string* content = nullptr;
    // A replaced entry counts only for a template member. An added entry carrying a template name
    // is ignored, so that member is copied unchanged.
    if (auto it = replaced.find(name); it != replaced.end() && rep_->index.contains(name)) {
      content = &it->second;
    } else if (auto a = added.find(name); a != added.end() && !rep_->index.contains(name)) {
      content = &a->second;
    }
    std::string name_z(name);
    zip_source_t* src = nullptr;
    if (content != nullptr) {
      // The content is not copied: it points into the caller's maps, which stay alive until
      // zip_close below has read them.
      src = zip_source_buffer(oz, content->data(), content->size(), 0);
    } else {
      // Whole-member source without ZIP_FL_COMPRESSED: libzip passes the stored bytes
      // through unchanged when the target method matches the source method.
      src = zip_source_zip(oz, rep_->za, rep_->index.find(name)->second, 0, 0, -1);
    }
    if (src == nullptr) return fail(fmt::format("Error writing [ {} ] to archive: {}", name, ArchiveErrorText(oz)));
    zip_int64_t idx = zip_file_add(oz, name_z.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      // zip_file_add does not take over the source when it fails, so it is freed here.
      zip_source_free(src);
      return fail(fmt::format("Error writing [ {} ] to archive: {}", name, ArchiveErrorText(oz)));
    }
    if (content != nullptr) {
      // Only new content gets the fast deflate level and the fixed DOS time; copied members keep
      // their stored method and times.
      if (zip_set_file_compression(oz, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
          zip_file_set_dostime(oz, static_cast<zip_uint64_t>(idx), kDosTime, kDosDate, 0) != 0) {
        return fail(fmt::format("[{}] write error: {}", name, ArchiveErrorText(oz)));
      }
    }
  }
  // zip_close does the actual writing into sink. If it fails, oz is still open and must be
  // discarded.
  if (zip_close(oz) != 0) {
    std::string message = fmt::format("can't finish archive: {}", ArchiveErrorText(oz));
    zip_discard(oz);
    zip_source_free(sink);
    return common::Fail(std::move(message));
  }

  zip_stat_t st;
  zip_stat_init(&st);
  // The kept reference lets sink be opened and read after zip_close has released the archive.
  if (zip_source_stat(sink, &st) != 0 || zip_source_open(sink) != 0) {
    zip_source_free(sink);
    return common::Fail("can't read back the written archive");
  }
  out.clear();
  const bool size_known = (st.valid & ZIP_STAT_SIZE) != 0;
  if (size_known) out.resize(st.size);
  size_t have = 0;
  for (;;) {
    // When the size is known, out was sized exactly and the loop stops once it is full. Otherwise
    // the buffer doubles from a 65536-byte start, e.g. 0 to 65536 to 131072.
    if (have == out.size()) {
      if (size_known) break;
      out.resize(std::max<size_t>(out.size() * 2, 65536));
    }
    zip_int64_t n = zip_source_read(sink, out.data() + have, out.size() - have);
    if (n < 0) {
      zip_source_close(sink);
      zip_source_free(sink);
      return common::Fail("can't read back the written archive");
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  // Trims the unused tail of a grown buffer.
  out.resize(have);
  zip_source_close(sink);
  zip_source_free(sink);
  return {};
}

common::Status Archive::Close() {
  // A second Close fails here instead of discarding twice.
  if (rep_->za == nullptr) return common::Fail("invalid argument: archive already closed");
  zip_discard(rep_->za);  // read-only: nothing to write back
  rep_->za = nullptr;
  return {};
}

}  // namespace ooxml
