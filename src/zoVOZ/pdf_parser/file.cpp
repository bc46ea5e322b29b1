/*
 * Serves the objects of a PDF held in memory, by number, and writes a new file from objects added
 * in code. Read checks the header, then LoadReferences follows startxref back through each
 * cross-reference section, newest first. These are classic tables, streams, hybrid XRefStm streams
 * and the Prev chain. It merges their entries into xref_ and their trailer keys into one
 * dictionary, which ApplyTrailer then reads. Get looks in added_ first, then xref_: type 1 entries
 * are parsed at a file offset, and type 2 entries come from an object stream that LoadObjectStream
 * decodes and caches. Every stream decode goes through DecodeCounted, which keeps a running byte
 * total for the whole file. SaveToWriter writes only the added objects, with a fresh table.
 */
#include "zoVOZ/pdf_parser/file.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <unordered_set>

#include <fmt/format.h>

#include "common/debug_flags.h"
#include "zoVOZ/pdf_parser/decode.h"
#include "zoVOZ/pdf_parser/parser.h"

namespace zoVOZ::pdf_parser {

namespace {

using EntryList = std::vector<std::pair<std::uint32_t, CrossReference>>;

// Gives nullopt when the key is missing or holds something other than an integer.
std::optional<std::int64_t> IntOf(const Dictionary& d, std::string_view key) {
  const Object* o = d.Find(key);
  if (o && o->AsInt()) return *o->AsInt();
  return std::nullopt;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Left-pads with zeros to `width`; longer numbers are written in full. For example, 42 at width 10
// becomes "0000000042".
void AppendPadded(std::uint64_t v, int width, std::string& out) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  const auto len = static_cast<int>(res.ptr - buf);
  if (len < width) out.append(static_cast<std::size_t>(width - len), '0');
  out.append(buf, res.ptr);
}

}  // namespace

// A number's state after loading. kObject holds an object given to Add. kFreed makes GetAt fail
// and SaveToWriter list the number as free. kEmpty defers to xref_.
struct File::Slot {
  enum class State : std::uint8_t { kEmpty, kObject, kFreed };
  State state = State::kEmpty;
  std::uint32_t gen = 0;
  Object object;
};

// The decoded body of an object stream. offsets holds the header's pairs, and each offset counts
// from `first`, the First entry, where the object bodies begin.
struct File::ObjectStream {
  std::string data;
  std::vector<std::pair<std::uint32_t, std::size_t>> offsets;  // (object number, offset)
  std::size_t first = 0;
};

File::File() = default;
File::File(File&&) noexcept = default;
File& File::operator=(File&&) noexcept = default;
File::~File() = default;

// A document with no content. size_ starts at 1, so the first unnumbered Add gets number 1; number
// 0 heads the free list in the written table.
File File::Create(const Limits& limits) {
  File f;
  f.limits_ = limits;
  f.created_ = true;
  f.size_ = 1;
  return f;
}

// The header must sit at byte 0. The cross-reference index is loaded now, but objects are parsed
// only when asked for.
common::Result<File> File::Read(std::string_view content, const Limits& limits) {
  File f;
  f.content_ = content;
  f.limits_ = limits;
  if (!content.starts_with("%PDF-1.")) return common::Fail("file does not have PDF header");
  if (auto st = f.LoadReferences(); !st) return std::unexpected(st.error());
  return f;
}

common::Result<File> File::Open(const std::string& path, const Limits& limits) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return common::Failf("open {}: cannot open file", path);
  // The bytes live on the heap, so their address stays the same when the unique_ptr moves into
  // owned_ and when the File itself moves. The view Read was given therefore stays valid.
  auto owned = std::make_unique<std::string>();
  in.seekg(0, std::ios::end);
  const auto size = in.tellg();
  if (size < 0) return common::Failf("open {}: cannot determine file size", path);
  owned->resize(static_cast<std::size_t>(size));
  in.seekg(0);
  if (!in.read(owned->data(), size)) return common::Failf("read {}: read error", path);
  auto f = Read(*owned, limits);
  if (!f) return f;
  f->owned_ = std::move(owned);
  const auto slash = path.find_last_of('/');
  // The identifier is the last '/'-separated part of the path, for example "a.pdf" for
  // "/tmp/a.pdf".
  f->file_id_ = slash == std::string::npos ? path : path.substr(slash + 1);
  return f;
}

common::Status File::LoadReferences() {
  // Both searches take the last match, so a file that was updated by appending starts from its
  // newest section.
  const std::size_t eof = content_.rfind("%%EOF");
  if (eof == std::string_view::npos) return common::Fail("file does not have PDF ending");
  const std::size_t sx = content_.rfind("startxref");
  if (sx == std::string_view::npos) return common::Fail("could not find startxref");
  // 9 is the length of "startxref". The number's span runs from the first digit after it to the
  // last digit before %%EOF. In "startxref\n1234\n%%EOF" that span is 1234.
  std::size_t first = sx + 9;
  while (first < content_.size() && !IsDigit(content_[first])) ++first;
  if (first >= content_.size()) return common::Fail("could not find beginning of startxref reference");
  std::size_t last = eof;
  while (last > first && !IsDigit(content_[last - 1])) --last;
  if (last <= first) return common::Fail("could not find end of startxref reference");
  std::uint64_t offset = 0;
  auto [end, ec] = std::from_chars(content_.data() + first, content_.data() + last, offset);
  // The whole span must parse. "12 34" stops at the space, so end falls short of last and the call
  // fails.
  if (ec != std::errc() || end != content_.data() + last) {
    return common::Failf("startxref reference is not a number: \"{}\"",
                         content_.substr(first, std::min<std::size_t>(last - first, 20)));
  }
  // Kept so that SaveToWriter can write it as Prev.
  prev_ = offset;

  // Sections are read newest first and each entry is kept only if no newer one has the
  // same number. Within a section, an XRefStm stream (hybrid files) beats the table.
  std::unordered_set<std::uint64_t> visited;
  Dictionary trailer;
  EntryList entries;
  // Only empty slots are filled. Because sections are visited newest first, an older section never
  // replaces a newer entry. xref_ grows to the highest number it sees.
  auto fill = [&](const EntryList& list) {
    // Reversed, so a later block of one section beats an earlier one.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      if (it->first >= xref_.size()) xref_.resize(static_cast<std::size_t>(it->first) + 1);
      CrossReference& slot = xref_[it->first];
      if (!slot.present) slot = it->second;
    }
  };
  // A key from an older trailer is added only if no newer trailer had it. Values are moved out,
  // because each section trailer is thrown away after this.
  auto fill_trailer = [&](Dictionary& from) {
    for (auto& [key, value] : from.mutable_entries()) {
      if (!trailer.Find(key)) trailer.Set(key, std::move(value));
    }
  };
  // Rejects an offset seen before, which would loop forever, and caps the number of sections read.
  // XRefStm streams count toward that cap.
  auto visit = [&](std::uint64_t off) -> common::Status {
    if (!visited.insert(off).second) {
      return common::Failf("cross-reference sections loop back to offset {}", off);
    }
    if (static_cast<int>(visited.size()) > limits_.max_xref_sections) {
      return common::Failf("more than {} cross-reference sections", limits_.max_xref_sections);
    }
    return {};
  };
  std::optional<std::uint64_t> next = offset;
  while (next) {
    if (auto st = visit(*next); !st) return st;
    Dictionary section_trailer;
    entries.clear();
    if (auto st = ReadSection(*next, entries, section_trailer); !st) return st;
    next.reset();
    // The XRefStm stream is filled before the section's own table, so its entries win for any
    // number both list.
    if (auto xs = IntOf(section_trailer, "XRefStm")) {
      if (*xs < 0) return common::Fail("negative XRefStm offset");
      if (auto st = visit(static_cast<std::uint64_t>(*xs)); !st) return st;
      EntryList stream_entries;
      Dictionary stream_trailer;
      if (auto st = ReadSection(static_cast<std::uint64_t>(*xs), stream_entries, stream_trailer); !st) return st;
      fill(stream_entries);
    }
    fill(entries);
    // Prev continues the chain. A section with no Prev ends the loop.
    if (auto p = IntOf(section_trailer, "Prev")) {
      if (*p < 0) return common::Fail("negative Prev offset");
      next = static_cast<std::uint64_t>(*p);
    }
    fill_trailer(section_trailer);
  }
  // The merged trailer is applied once, after all sections are read.
  return ApplyTrailer(trailer);
}

common::Status File::ApplyTrailer(const Dictionary& trailer) {
  const Object* size = trailer.Find("Size");
  // Size is required and must lie between 0 and max_objects. Root, Info and ID are optional, but
  // if present with a non-null value they must have the right type.
  if (!size || !size->AsInt() || *size->AsInt() < 0 || *size->AsInt() > limits_.max_objects) {
    return common::Fail("malformed trailer: Size is not a valid integer");
  }
  size_ = static_cast<std::uint32_t>(*size->AsInt());
  if (const Object* root = trailer.Find("Root")) {
    if (!root->AsRef()) return common::Fail("malformed trailer: Root is not a reference");
    root_ = *root->AsRef();
  }
  if (const Object* info = trailer.Find("Info"); info && !info->IsNull()) {
    if (!info->AsRef()) return common::Fail("malformed trailer: Info is not a reference");
    info_ = *info->AsRef();
  }
  if (const Object* id = trailer.Find("ID"); id && !id->IsNull()) {
    if (!id->AsArray()) return common::Fail("malformed trailer: ID is not an array");
    id_ = *id->AsArray();
  }
  // Any non-null Encrypt value marks the file as encrypted.
  if (const Object* enc = trailer.Find("Encrypt"); enc && !enc->IsNull()) encrypted_ = true;
  return {};
}

common::Status File::ReadSection(std::uint64_t offset, EntryList& entries, Dictionary& trailer) {
  if (common::PdfDebugEnabled()) common::PdfDebugPrint("xref offset:", offset);
  if (offset >= content_.size()) {
    return common::Failf("xref offset {} is outside the file ({} bytes)", offset, content_.size());
  }
  // The offset must point exactly at the section. A digit starts the "N G obj" of a
  // cross-reference stream, and 'x' starts a classic "xref" table.
  const char c = content_[offset];
  if (IsDigit(c)) return ReadXrefStream(offset, entries, trailer);
  if (c == 'x') return ReadXrefTable(offset, entries, trailer);
  if (common::PdfDebugEnabled()) {
    common::PdfDebugPrint(offset);
    common::PdfDebugPrint(content_.substr(offset, 20));
  }
  return common::Failf("offset {}: unexpected data in xref section", offset);
}

common::Status File::ReadXrefTable(std::uint64_t offset, EntryList& entries, Dictionary& trailer) {
  Parser p(content_, offset, limits_);
  if (!p.Match("xref")) return common::Failf("offset: {} could not match xref", offset);
  // Subsections are read as "first count" headers, each followed by count entries of "offset gen
  // type", until the trailer keyword.
  for (;;) {
    if (p.Match("trailer")) break;
    auto first = p.ParseUnsigned();
    if (!first) return common::Fail("error parse xref block: " + first.error().message);
    auto count = p.ParseUnsigned();
    if (!count) return common::Fail("error parse xref block: " + count.error().message);
    // Written as count > max - first so the sum cannot overflow. With max 1000, first 990 and
    // count 20, 20 > 10 fails.
    if (*first > limits_.max_objects || *count > limits_.max_objects - *first) {
      return common::Failf("error parse xref block: objects {} to {} exceed the limit of {}",
                           *first, *first + *count, limits_.max_objects);
    }
    for (std::uint64_t k = 0; k < *count; ++k) {
      auto off = p.ParseUnsigned();
      if (!off) return common::Fail("error parse xref block: " + off.error().message);
      auto gen = p.ParseUnsigned();
      if (!gen) return common::Fail("error parse xref block: " + gen.error().message);
      const std::string_view type = p.NextToken();
      CrossReference e;
      e.present = true;
      e.field2 = *off;
      // Generations above UINT32_MAX are clamped rather than rejected.
      e.field3 = static_cast<std::uint32_t>(std::min<std::uint64_t>(*gen, UINT32_MAX));
      // Only the first character of the type token is checked: 'f' is free and 'n' is in use.
      if (!type.empty() && type[0] == 'f') {
        e.type = 0;
      } else if (!type.empty() && type[0] == 'n') {
        e.type = 1;
      } else {
        return common::Failf("error entry type: {}", type.substr(0, 20));
      }
      // Entries keep file order, and fill walks them in reverse, so a later subsection of the same
      // table wins for a repeated number.
      entries.emplace_back(static_cast<std::uint32_t>(*first + k), e);
    }
  }
  // What follows "trailer" must be a dictionary; it replaces the caller's trailer.
  auto obj = p.ParseObject();
  if (!obj) return common::Fail("trailer error: " + obj.error().message);
  Dictionary* d = obj->AsDict();
  if (!d) return common::Failf("trailer error: trailer is a {}, not a dictionary", obj->TypeName());
  trailer = std::move(*d);
  return {};
}

common::Status File::ReadXrefStream(std::uint64_t offset, EntryList& entries, Dictionary& trailer) {
  Parser p(content_, offset, limits_);
  auto ind = p.ParseIndirectObject();
  if (!ind) return std::unexpected(common::Within(fmt::format("cross-reference stream at offset {}", offset), ind.error()));
  // The Length must be direct here, because resolving a reference would need the very index this
  // stream is building.
  if (p.stream_length_pending()) {
    return common::Failf("cross-reference stream at offset {} has an indirect Length", offset);
  }
  Stream* s = ind->object->AsStream();
  if (!s) return common::Failf("cross-reference stream at offset {} is not a stream", offset);
  auto data = DecodeCounted(*s);
  if (!data) return std::unexpected(common::Within(fmt::format("cross-reference stream at offset {}", offset), data.error()));

  const Object* w = s->dict.Find("W");
  if (!w || !w->AsArray() || w->AsArray()->items.size() > 3) {
    return common::Fail("cross-reference stream: W is not an array of at most three integers");
  }
  // Missing W entries count as width 0. Each width is limited to 8 bytes so a field fits in 64
  // bits.
  int widths[3] = {0, 0, 0};
  int row_len = 0;
  for (std::size_t i = 0; i < w->AsArray()->items.size(); ++i) {
    const std::int64_t* v = w->AsArray()->items[i].AsInt();
    if (!v || *v < 0 || *v > 8) return common::Fail("cross-reference stream: W entries must be integers 0 to 8");
    widths[i] = static_cast<int>(*v);
    row_len += widths[i];
  }
  // Size is required even when Index is given, and it fixes the default range.
  auto size = IntOf(s->dict, "Size");
  if (!size || *size < 0) return common::Fail("cross-reference stream: Size is not an integer");
  std::vector<std::pair<std::int64_t, std::int64_t>> index;
  if (const Object* ix = s->dict.Find("Index")) {
    const Array* a = ix->AsArray();
    if (!a || a->items.size() % 2 != 0) return common::Fail("cross-reference stream: Index is not an array of pairs");
    for (std::size_t i = 0; i < a->items.size(); i += 2) {
      const std::int64_t* f = a->items[i].AsInt();
      const std::int64_t* n = a->items[i + 1].AsInt();
      if (!f || !n || *f < 0 || *n < 0) return common::Fail("cross-reference stream: Index entries must be integers");
      index.emplace_back(*f, *n);
    }
  } else {
    // With no Index, the stream covers the numbers 0 to Size - 1.
    index.emplace_back(0, *size);
  }
  std::size_t pos = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data->data());
  for (auto [first, count] : index) {
    if (first > limits_.max_objects || count > limits_.max_objects - first) {
      return common::Failf("cross-reference stream: objects {} to {} exceed the limit of {}", first,
                           first + count, limits_.max_objects);
    }
    // Each run is checked against the bytes still left before it is read, so pos never runs past
    // the data. Dividing avoids overflow. With W [1 2 2], row_len is 5, and 50 bytes left cannot
    // hold 11 entries. A row_len of 0 reads no bytes at all.
    if (row_len > 0 && static_cast<std::uint64_t>(count) > (data->size() - pos) / row_len) {
      return common::Failf("cross-reference stream: {} entries need more than the {} decoded bytes", count,
                           data->size());
    }
    for (std::int64_t k = 0; k < count; ++k) {
      std::uint64_t fields[3] = {0, 0, 0};
      for (int f = 0; f < 3; ++f) {
        // Fields are big-endian, one byte at a time.
        for (int b = 0; b < widths[f]; ++b) fields[f] = (fields[f] << 8) | bytes[pos++];
      }
      // When the type field has width 0, every entry counts as type 1, in use.
      if (widths[0] == 0) fields[0] = 1;
      CrossReference e;
      e.present = true;
      // Types are clamped to 255. An unknown type fails only when GetAt or Add reaches it.
      e.type = static_cast<std::uint8_t>(std::min<std::uint64_t>(fields[0], 255));
      e.field2 = fields[1];
      e.field3 = static_cast<std::uint32_t>(std::min<std::uint64_t>(fields[2], UINT32_MAX));
      entries.emplace_back(static_cast<std::uint32_t>(first + k), e);
    }
  }
  // The stream's own dictionary serves as this section's trailer, supplying Size, Root, Prev and
  // so on.
  trailer = std::move(s->dict);
  return {};
}

// A failed decode adds nothing to the total. The counter changes even on a const File. Once the
// total passes the limit it never goes down, so every later decode fails too.
common::Result<std::string> File::DecodeCounted(const Stream& s) const {
  auto data = Decode(s, limits_);
  if (!data) return data;
  decoded_bytes_ += data->size();
  if (decoded_bytes_ > limits_.max_file_decoded_bytes) {
    return common::Failf("decoded streams of the file exceed the limit of {} bytes",
                         limits_.max_file_decoded_bytes);
  }
  return data;
}

common::Result<Object> File::Get(Ref r) const {
  if (common::PdfDebugEnabled()) common::PdfDebugPrint("getting reference:", FormatRef(r));
  return GetAt(r, 0);
}

// depth counts nested lookups: each indirect Length and each object-stream load adds one.
common::Result<Object> File::GetAt(Ref r, int depth) const {
  if (depth > limits_.max_resolve_depth) {
    return common::Failf("{}: chain of indirect lengths or object streams is deeper than {}",
                         FormatRef(r), limits_.max_resolve_depth);
  }
  // Objects from Add take priority over the loaded file. A kEmpty slot falls through to xref_.
  if (r.num < added_.size()) {
    const Slot& slot = added_[r.num];
    if (slot.state == Slot::State::kObject) return slot.object;
    if (slot.state == Slot::State::kFreed) return common::Failf("{} freed after pdf was loaded", FormatRef(r));
  }
  if (r.num >= xref_.size() || !xref_[r.num].present) return common::Failf("{} not found", FormatRef(r));
  const CrossReference& e = xref_[r.num];
  switch (e.type) {
    case 0:
      return common::Failf("{} is a free object", FormatRef(r));
    case 1: {
      if (e.field2 >= content_.size()) {
        return common::Failf("{}: offset {} is outside the file", FormatRef(r), e.field2);
      }
      // For type 1, field2 is a byte offset into the file.
      Parser p(content_, static_cast<std::size_t>(e.field2), limits_);
      auto ind = p.ParseIndirectObject();
      if (!ind) return std::unexpected(common::Within("error parsing " + FormatRef(r), ind.error()));
      Object obj = std::move(*ind->object);
      // The stream's Length was a reference. It is resolved one level deeper and may not exceed
      // the bytes the parser kept. The data is cut to that length, and Length is replaced by the
      // integer.
      if (p.stream_length_pending()) {
        Stream* s = obj.AsStream();
        const Ref len_ref = *s->dict.Find("Length")->AsRef();
        auto len = GetAt(len_ref, depth + 1);
        if (!len) return std::unexpected(common::Within(FormatRef(r) + ": stream Length", len.error()));
        const std::int64_t* m = len->AsInt();
        if (!m || *m < 0 || static_cast<std::uint64_t>(*m) > s->data.size()) {
          return common::Failf("{}: stream Length {} is not a usable length", FormatRef(r), FormatRef(len_ref));
        }
        s->data = Bytes::View(s->data.view().substr(0, static_cast<std::size_t>(*m)));
        s->dict.Set("Length", Integer{*m});
      }
      return obj;
    }
    case 2: {
      // For type 2, field2 is the number of the object stream and field3 is the object's index
      // inside it.
      if (e.field2 > UINT32_MAX) return common::Failf("{}: object stream number out of range", FormatRef(r));
      const auto stm_num = static_cast<std::uint32_t>(e.field2);
      auto stm = LoadObjectStream(stm_num, depth + 1);
      if (!stm) {
        return std::unexpected(common::Within(
            fmt::format("{} should be in object stream {}", FormatRef(r), FormatRef({stm_num, 0})), stm.error()));
      }
      const ObjectStream& os = **stm;
      std::size_t off = 0;
      bool found = false;
      // The pair at index field3 is tried first. If its number differs, all pairs are searched. If
      // none matches, the pair at field3 is used anyway, whatever its number.
      if (e.field3 < os.offsets.size() && os.offsets[e.field3].first == r.num) {
        off = os.offsets[e.field3].second;
        found = true;
      } else {
        for (const auto& [num, o] : os.offsets) {
          if (num == r.num) {
            off = o;
            found = true;
            break;
          }
        }
      }
      if (!found) {
        if (e.field3 >= os.offsets.size()) {
          return common::Failf("{} is not in object stream {}", FormatRef(r), FormatRef({stm_num, 0}));
        }
        off = os.offsets[e.field3].second;
      }
      // off counts from First. LoadObjectStream ensures first <= size, so this subtraction cannot
      // wrap.
      if (off > os.data.size() - os.first) {
        return common::Failf("unable to parse object {}: offset past the end of object stream {}",
                             FormatRef(r), stm_num);
      }
      Parser p(os.data, os.first + off, limits_);
      auto obj = p.ParseObject();
      if (!obj) return std::unexpected(common::Within("unable to parse object " + FormatRef(r), obj.error()));
      // A stream object is not allowed inside an object stream.
      if (obj->AsStream()) return common::Failf("{}: a stream cannot live in an object stream", FormatRef(r));
      return obj;
    }
    default:
      return common::Failf("unknown cross-reference type {}", e.type);
  }
}

common::Result<const File::ObjectStream*> File::LoadObjectStream(std::uint32_t num, int depth) const {
  // A null cache entry means either that the stream is still being loaded further up this same
  // call chain, which is a loop, or that an earlier load failed.
  if (auto it = object_streams_.find(num); it != object_streams_.end()) {
    if (!it->second) {
      return object_stream_loading_[num]
                 ? common::Failf("reference loop: object stream {} is needed to read itself", FormatRef({num, 0}))
                 : common::Failf("object stream {} could not be read", FormatRef({num, 0}));
    }
    return it->second.get();
  }
  // A failure is remembered so a broken stream is decoded once, not once per object.
  object_streams_[num] = nullptr;
  object_stream_loading_[num] = true;
  struct Done {
    std::unordered_map<std::uint32_t, bool>& loading;
    std::uint32_t num;
    ~Done() { loading[num] = false; }
  } done{object_stream_loading_, num};
  // The caller has already raised depth, so it is passed on as it is.
  auto obj = GetAt(Ref{num, 0}, depth);
  if (!obj) return std::unexpected(obj.error());
  const Stream* s = obj->AsStream();
  if (!s) return common::Failf("{} is not a stream", FormatRef({num, 0}));
  auto n = IntOf(s->dict, "N");
  auto first = IntOf(s->dict, "First");
  if (!n || *n < 0 || *n > limits_.max_objects) return common::Fail("object stream N is not a valid integer");
  if (!first || *first < 0) return common::Fail("object stream First is not a valid integer");
  auto data = DecodeCounted(*s);
  if (!data) return std::unexpected(common::Within("could not decode " + FormatRef({num, 0}), data.error()));
  auto os = std::make_unique<ObjectStream>();
  os->data = std::move(*data);
  if (static_cast<std::uint64_t>(*first) > os->data.size()) {
    return common::Failf("object stream First {} is past its {} decoded bytes", *first, os->data.size());
  }
  os->first = static_cast<std::size_t>(*first);
  Parser p(os->data, 0, limits_);
  // Each pair takes at least 4 bytes, which bounds the reservation by the data size.
  os->offsets.reserve(std::min<std::size_t>(static_cast<std::size_t>(*n), os->data.size() / 4));
  // The header holds N pairs of "object-number offset". The offset is parsed only if the number
  // parsed, and the first error found is reported.
  for (std::int64_t i = 0; i < *n; ++i) {
    auto obj_num = p.ParseUnsigned();
    auto off = obj_num ? p.ParseUnsigned() : obj_num;
    if (!obj_num || !off) {
      return std::unexpected(common::Within("unable to parse numeric", obj_num ? off.error() : obj_num.error()));
    }
    if (*obj_num > UINT32_MAX) return common::Fail("unable to parse numeric: object number out of range");
    os->offsets.emplace_back(static_cast<std::uint32_t>(*obj_num), static_cast<std::size_t>(*off));
  }
  // The cache owns the ObjectStream, and the returned pointer stays valid as long as that entry
  // stays in the cache.
  auto& slot = object_streams_[num];
  slot = std::move(os);
  return slot.get();
}

common::Result<Ref> File::Add(Object o) {
  // An indirect object keeps its own number. Its generation must not be lower than the known one:
  // the added slot's gen, a type 0 or 1 entry's field3, or 0 for an entry inside an object stream.
  if (const IndirectObject* ind = o.AsIndirect()) {
    const Ref r = ind->ref;
    if (common::PdfDebugEnabled()) common::PdfDebugPrint("adding reference:", FormatRef(r));
    if (r.num >= limits_.max_objects) return common::Failf("object number {} exceeds the limit", r.num);
    std::optional<std::uint32_t> existing;
    if (r.num < added_.size() && added_[r.num].state != Slot::State::kEmpty) {
      existing = added_[r.num].gen;
    } else if (r.num < xref_.size() && xref_[r.num].present) {
      const CrossReference& e = xref_[r.num];
      if (e.type == 0 || e.type == 1) {
        existing = e.field3;
      } else if (e.type == 2) {
        existing = 0;
      } else {
        return common::Fail("unknown cross-reference type");
      }
    }
    if (existing && r.gen < *existing) return common::Fail("generation number is too small");
    if (r.num >= added_.size()) added_.resize(static_cast<std::size_t>(r.num) + 1);
    Slot& slot = added_[r.num];
    slot.state = Slot::State::kObject;
    slot.gen = r.gen;
    // An indirect object whose inner object is null is stored as a null Object.
    slot.object = ind->object ? std::move(*std::get<IndirectObject>(o.value()).object) : Object();
    // size_ moves past the highest number used, so automatic numbers never reuse it.
    if (r.num >= size_) size_ = r.num + 1;
    return r;
  }
  // A direct object gets number size_ and generation 0. After Read, size_ is the trailer Size, so
  // with Size 10 the first new object is number 10.
  if (size_ >= limits_.max_objects) return common::Failf("more than {} objects", limits_.max_objects);
  const std::uint32_t num = size_++;
  if (num >= added_.size()) added_.resize(static_cast<std::size_t>(num) + 1);
  Slot& slot = added_[num];
  slot.state = Slot::State::kObject;
  slot.gen = 0;
  slot.object = std::move(o);
  return Ref{num, 0};
}

// The pointer goes into added_, so a later Add that resizes added_ can leave it dangling.
Object* File::FindAdded(std::uint32_t num) {
  if (num < added_.size() && added_[num].state == Slot::State::kObject) return &added_[num].object;
  return nullptr;
}

common::Status File::SaveToWriter(std::string& out) const {
  struct Entry {
    std::uint32_t num;
    std::uint64_t offset;  // byte offset, or the next free number
    std::uint32_t gen;
    bool in_use;
  };
  // Offsets are measured from `start`, so `out` may already hold other data before the PDF.
  const std::size_t start = out.size();
  out += "%PDF-1.7\n\n";
  std::vector<Entry> listed;
  listed.push_back({0, 0, 65535, false});
  // Only added objects get bodies. Freed added slots and free entries from xref_ are listed as
  // free. Loaded objects that are in use but were never added are left out, which leaves gaps that
  // split the table into subsections.
  const std::size_t n = std::max(added_.size(), xref_.size());
  for (std::size_t i = 1; i < n; ++i) {
    const auto num = static_cast<std::uint32_t>(i);
    if (i < added_.size() && added_[i].state == Slot::State::kObject) {
      listed.push_back({num, out.size() - start, added_[i].gen, true});
      WriteInt(num, out);
      out += ' ';
      WriteInt(added_[i].gen, out);
      out += " obj\n";
      WriteTo(added_[i].object, out);
      out += "\nendobj\n\n";
    } else if (i < added_.size() && added_[i].state == Slot::State::kFreed) {
      listed.push_back({num, 0, added_[i].gen, false});
    } else if (i < xref_.size() && xref_[i].present && xref_[i].type == 0) {
      listed.push_back({num, 0, xref_[i].field3, false});
    }
  }
  // Entries are in ascending order already; link each free entry but the last (and
  // entry 0) to the next free one.
  Entry* prev_free = nullptr;
  for (std::size_t i = 1; i < listed.size(); ++i) {
    if (listed[i].in_use) continue;
    // Each free entry's offset becomes the number of the next free entry. The last free entry
    // keeps 0.
    if (prev_free) prev_free->offset = listed[i].num;
    prev_free = &listed[i];
  }
  const std::size_t xref_offset = out.size() - start;
  out += "xref\n";
  // Runs of consecutive numbers form subsections. Listed numbers 0, 1, 2 and 5 give "0 3" followed
  // by "5 1".
  for (std::size_t i = 0; i < listed.size();) {
    std::size_t j = i + 1;
    while (j < listed.size() && listed[j].num == listed[j - 1].num + 1) ++j;
    WriteInt(listed[i].num, out);
    out += ' ';
    WriteInt(static_cast<std::int64_t>(j - i), out);
    out += '\n';
    for (std::size_t k = i; k < j; ++k) {
      // A 10-digit offset, a 5-digit generation and a two-byte line end make every entry exactly
      // 20 bytes.
      AppendPadded(listed[k].offset, 10, out);
      out += ' ';
      AppendPadded(listed[k].gen, 5, out);
      out += listed[k].in_use ? " n\r\n" : " f\r\n";
    }
    i = j;
  }
  Dictionary trailer;
  // Size is the highest listed number plus one, so a table holding only entry 0 gives Size 1.
  trailer.Set("Size", Integer{static_cast<std::int64_t>(listed.back().num) + 1});
  if (prev_ != 0) trailer.Set("Prev", Integer{static_cast<std::int64_t>(prev_)});
  if (root_) trailer.Set("Root", *root_);
  // An Info reference with number 0 is left out.
  if (info_ && info_->num != 0) trailer.Set("Info", *info_);
  if (!id_.items.empty()) trailer.Set("ID", id_);
  out += "\ntrailer\n";
  WriteTo(trailer, out);
  out += "\nstartxref\n";
  WriteInt(static_cast<std::int64_t>(xref_offset), out);
  out += "\n%%EOF";
  return {};
}

}  // namespace zoVOZ::pdf_parser
