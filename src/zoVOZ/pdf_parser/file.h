#pragma once
// A PDF file in memory: its object table (cross-reference entries read from a file, and
// objects added in memory), its trailer values, reading (cross-reference tables and
// streams, Prev/XRefStm chains, object streams) and writing with a classic table.
//
// Thread safety: a File is used by one thread at a time; Get caches decoded object
// streams and so mutates internal state.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/error.h"
#include "zoVOZ/pdf_parser/limits.h"
#include "zoVOZ/pdf_parser/object.h"

namespace zoVOZ::pdf_parser {

// One cross-reference entry as read: type 0 (free: next free number, generation),
// 1 (in use: byte offset, generation) or 2 (compressed: object-stream number, index).
struct CrossReference {
  std::uint64_t field2 = 0;
  std::uint32_t field3 = 0;
  std::uint8_t type = 0;
  bool present = false;
};

class File {
 public:
  // An empty in-memory file; the first Add gets number 1.
  static File Create(const Limits& limits = {});
  // REQUIRES: `content` outlives the File and every object fetched from it (stream data
  // is a view into it).
  static common::Result<File> Read(std::string_view content, const Limits& limits = {});
  // Reads the whole file at `path`; the File owns the bytes. file_id() is its base name.
  static common::Result<File> Open(const std::string& path, const Limits& limits = {});

  File(File&&) noexcept;
  File& operator=(File&&) noexcept;
  ~File();

  // The object with that number (the generation plays no part). A stream whose Length is
  // a reference comes back cut to that length, with Length set to the integer.
  common::Result<Object> Get(Ref r) const;

  // An IndirectObject is stored under its own number (its generation may not be lower than
  // the one it replaces); any other object gets the next free number, generation 0.
  common::Result<Ref> Add(Object o);
  // The object added under `num`, or null. Lets callers edit added objects in place.
  Object* FindAdded(std::uint32_t num);

  // Appends the whole file (PDF 1.7, classic cross-reference table) to `out`.
  common::Status SaveToWriter(std::string& out) const;

  const std::string& file_id() const { return file_id_; }
  void set_file_id(std::string id) { file_id_ = std::move(id); }
  std::string_view content() const { return content_; }
  bool created() const { return created_; }
  std::uint32_t size() const { return size_; }
  std::uint64_t prev() const { return prev_; }
  const std::optional<Ref>& root() const { return root_; }
  void set_root(Ref r) { root_ = r; }
  const std::optional<Ref>& info() const { return info_; }
  const Array& id() const { return id_; }
  // The file names an Encrypt dictionary; its objects cannot be read as plain text.
  bool encrypted() const { return encrypted_; }
  const Limits& limits() const { return limits_; }
  // Entries of the cross-reference table as read (index = object number).
  const std::vector<CrossReference>& cross_references() const { return xref_; }

 private:
  struct Slot;
  struct ObjectStream;

  File();
  common::Status LoadReferences();
  common::Status ReadSection(std::uint64_t offset, std::vector<std::pair<std::uint32_t, CrossReference>>& entries,
                             Dictionary& trailer);
  common::Status ReadXrefStream(std::uint64_t offset, std::vector<std::pair<std::uint32_t, CrossReference>>& entries,
                                Dictionary& trailer);
  common::Status ReadXrefTable(std::uint64_t offset, std::vector<std::pair<std::uint32_t, CrossReference>>& entries,
                               Dictionary& trailer);
  common::Status ApplyTrailer(const Dictionary& trailer);
  common::Result<Object> GetAt(Ref r, int depth) const;
  common::Result<const ObjectStream*> LoadObjectStream(std::uint32_t num, int depth) const;
  common::Result<std::string> DecodeCounted(const Stream& s) const;

  std::string file_id_;
  std::unique_ptr<std::string> owned_;  // heap-held so content_ survives moves
  std::string_view content_;
  bool created_ = false;
  std::vector<CrossReference> xref_;
  std::vector<Slot> added_;
  std::uint32_t size_ = 0;
  std::uint64_t prev_ = 0;
  std::optional<Ref> root_;
  std::optional<Ref> info_;
  Array id_;
  bool encrypted_ = false;
  Limits limits_;
  // Decoded object streams; null while one is being loaded and after it failed.
  mutable std::unordered_map<std::uint32_t, std::unique_ptr<ObjectStream>> object_streams_;
  mutable std::unordered_map<std::uint32_t, bool> object_stream_loading_;
  mutable std::size_t decoded_bytes_ = 0;
};

}  // namespace zoVOZ::pdf_parser
