/*
 * Opens a PDF into a PdfReader and loads single pages from it. Init checks the catalog, walks the
 * page tree and keeps, for each page, a copy of its dictionary with Resources, MediaBox, CropBox
 * and Rotate filled in from the nearest ancestor that has them. LoadPage decodes and joins the
 * page's content streams, then hands each resource category to an Importer. The Importer
 * serialises the referenced objects under integer keys counted up from first_key and records them
 * in the caller's RefsMap. An object already recorded in that map is not serialised again in a
 * later call.
 */
#include "zoVOZ/pdf_parser/reader.h"

#include <atomic>
#include <deque>

#include <fmt/format.h>

#include "common/debug_flags.h"
#include "zoVOZ/pdf_parser/decode.h"
#include "zoVOZ/pdf_parser/page_tree.h"

namespace zoVOZ::pdf_parser {

namespace {

// Keys a page takes from its nearest Pages ancestor when it lacks them itself.
constexpr std::string_view kInherited[] = {"Resources", "MediaBox", "CropBox", "Rotate"};

// Serialises imported objects. References are given keys as they are met and queued; the
// queue is drained after each resource, so deep or cyclic reference chains cost heap, not
// stack.
class Importer {
 public:
  Importer(const File& file, int first_key, RefsMap& refs, LoadedPage& page)
      : file_(file), counter_(first_key), refs_(refs), page_(page) {}

  // Resolves the category once if it is a reference, then handles each entry. A reference already
  // in refs_ reuses its key, a new reference is serialised as a resource object, and a direct
  // dictionary is serialised under a fresh key with no bookkeeping. A category that is not a
  // dictionary, and any other kind of entry, is skipped.
  common::Status ImportCategory(const std::string& category, const Object& value) {
    Object resolved;
    const Object* v = &value;
    if (const Ref* r = value.AsRef()) {
      auto got = file_.Get(*r);
      if (!got) return std::unexpected(got.error());
      resolved = std::move(*got);
      v = &resolved;
    }
    const Dictionary* d = v->AsDict();
    if (!d) return {};  // such as a ProcSet array
    for (const auto& [name, entry] : d->entries()) {
      if (const Ref* r = entry.AsRef()) {
        const std::string key = BookKey(r->num);
        // A reused key is only listed among the page's resources; its object is not written into
        // this page's objects.
        if (auto it = refs_.find(key); it != refs_.end()) {
          page_.resources.push_back({static_cast<int>(it->second), name});
          continue;
        }
        // The key is booked before the object is fetched, so a reference back to it from inside
        // its own tree finds k instead of queueing it again.
        const int k = NewKey(key);
        auto obj = file_.Get(*r);
        if (!obj) return std::unexpected(common::Within(fmt::format("resource {}/{}", category, name), obj.error()));
        std::string text;
        Serialize(*obj, text);
        page_.objects[k] = PdfObject{k, category, std::move(text), true};
        page_.resources.push_back({k, name});
      } else if (entry.AsDict()) {
        // Written in place: nothing else can refer to it, so it gets no bookkeeping entry
        // (one formed from the key could match an object number of the same file).
        const int k = counter_++;
        std::string text;
        Serialize(entry, text);
        page_.objects[k] = PdfObject{k, category, std::move(text), true};
        page_.resources.push_back({k, name});
      } else {
        continue;
      }
      if (auto st = Drain(); !st) return st;
    }
    return {};
  }

  int counter() const { return counter_; }

 private:
  // The file id is part of the key, so object numbers from different files sharing one RefsMap do
  // not collide: file mem1, object 12 gives "mem1_12".
  std::string BookKey(std::uint32_t num) const { return fmt::format("{}_{}", file_.file_id(), num); }

  int NewKey(const std::string& book_key) {
    const int k = counter_++;
    refs_[book_key] = static_cast<std::uint32_t>(k);
    return k;
  }

  // Writes the placeholder __k__ 0 R. A reference met for the first time gets a key and is queued,
  // so its body is written later by Drain, not by recursion.
  void WriteRef(const Ref& r, const std::string& name, std::string& out) {
    const std::string key = BookKey(r.num);
    int k;
    if (auto it = refs_.find(key); it != refs_.end()) {
      k = static_cast<int>(it->second);
    } else {
      k = NewKey(key);
      queue_.push_back({*&r, k, name});
    }
    fmt::format_to(std::back_inserter(out), "__{}__ 0 R", k);
  }

  // Serialising a queued object may queue more references, which are taken in turn until none
  // remain. These objects are stored under the name of the entry that referred to them, where
  // direct resources store the category.
  common::Status Drain() {
    while (!queue_.empty()) {
      Pending p = std::move(queue_.front());
      queue_.pop_front();
      auto obj = file_.Get(p.ref);
      if (!obj) return std::unexpected(obj.error());
      std::string text;
      Serialize(*obj, text, p.name);
      page_.objects[p.key] = PdfObject{p.key, std::move(p.name), std::move(text), false};
    }
    return {};
  }

  // Dictionaries are written with Type first, then the other keys in ascending order;
  // arrays with a space after each element; streams with their raw data.
  void Serialize(const Object& o, std::string& out, const std::string& name = {}) {
    if (const Stream* s = o.AsStream()) {
      Serialize(Object(s->dict), out);
      // The dictionary is written first, then the raw, still encoded data between the stream and
      // endstream keywords.
      out += " \nstream\n";
      out += s->data.view();
      out += " \nendstream\n";
    } else if (const Dictionary* d = o.AsDict()) {
      out += "<<";
      if (const Object* type = d->Find("Type")) {
        out += "/Type ";
        WriteTo(*type, out);
      }
      for (const auto& [key, value] : d->entries()) {
        if (key == "Type") continue;
        if (value.AsRef() || value.AsArray()) {
          WriteName(key, out);
          out += ' ';
        } else {
          out += ' ';
          WriteName(key, out);
          out += ' ';
        }
        // The entry's key is passed down, so references queued from inside this value carry the
        // nearest dictionary key as their name.
        Element(value, key, out);
      }
      out += ">>";
    } else if (const Array* a = o.AsArray()) {
      out += '[';
      for (const Object& item : a->items) {
        // Array items keep the name the array was given, so a reference in an array carries the
        // key of the entry that holds the array.
        Element(item, name, out);
        out += ' ';
      }
      out += ']';
    } else {
      WriteTo(o, out);
    }
  }

  void Element(const Object& value, const std::string& name, std::string& out) {
    if (const Ref* r = value.AsRef()) {
      WriteRef(*r, name, out);
    } else if (value.AsDict() || value.AsArray()) {
      Serialize(value, out, name);
    } else {
      WriteTo(value, out);
    }
  }

  struct Pending {
    Ref ref;
    int key;
    std::string name;
  };
  const File& file_;
  int counter_;
  RefsMap& refs_;
  LoadedPage& page_;
  std::deque<Pending> queue_;
};

// A process-wide atomic counter, so concurrent New calls get distinct ids.
std::string UniqueFileId() {
  static std::atomic<std::uint64_t> next{1};
  return fmt::format("mem{}", next.fetch_add(1));
}

}  // namespace

common::Result<PdfReader> PdfReader::New(std::string_view pdf, std::string file_id, const Limits& limits) {
  auto f = File::Read(pdf, limits);
  if (!f) return std::unexpected(f.error());
  // An empty file_id gets a generated one, which keeps RefsMap keys from different files apart.
  f->set_file_id(file_id.empty() ? UniqueFileId() : std::move(file_id));
  PdfReader reader(std::move(*f));
  if (auto st = reader.Init(); !st) return std::unexpected(st.error());
  return reader;
}

common::Result<PdfReader> PdfReader::Open(const std::string& path, const Limits& limits) {
  auto f = File::Open(path, limits);
  if (!f) return std::unexpected(f.error());
  PdfReader reader(std::move(*f));
  if (auto st = reader.Init(); !st) return std::unexpected(st.error());
  return reader;
}

// Rejects encrypted files, then reduces most structural failures to one "unsupported format"
// error; the page-tree error itself is only printed when debugging is on.
common::Status PdfReader::Init() {
  if (file_.encrypted()) return common::Fail("encrypted PDF files are not supported");
  const common::Error unsupported{"Template pdf document has unsupported format."};
  if (!file_.root()) return std::unexpected(unsupported);
  auto catalog = file_.Get(*file_.root());
  if (!catalog || !catalog->AsDict()) return std::unexpected(unsupported);
  // The catalog dictionary is moved out of the Result into the reader.
  catalog_ = std::move(*catalog->AsDict());
  const Object* pages = catalog_.Find("Pages");
  if (!pages || !pages->AsRef()) return std::unexpected(unsupported);
  auto lookup = [this](Ref r) { return file_.Get(r); };
  auto on_page = [this](Ref r, const Dictionary& page, const std::vector<const Dictionary*>& ancestors) -> common::Status {
    Dictionary copy = page;
    for (std::string_view key : kInherited) {
      if (copy.Find(key)) continue;
      // Ancestors come root first, so walking them in reverse takes the nearest one: a MediaBox on
      // an inner Pages node wins over one on the root.
      for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
        if (const Object* v = (*it)->Find(key)) {
          copy.Set(std::string(key), *v);
          break;
        }
      }
    }
    pages_.emplace_back(r, std::move(copy));
    return {};
  };
  auto count = WalkPageTree(*pages->AsRef(), lookup, on_page, file_.limits());
  if (!count) {
    if (common::PdfDebugEnabled()) common::PdfDebugPrint("page tree:", count.error().message);
    return std::unexpected(unsupported);
  }
  // A tree that holds no pages passes the walk but fails here.
  if (pages_.empty()) return common::Fail("Template pdf document should contain at least one page.");
  return {};
}

// Page numbers are 1-based. A number above the count is an error, while one below 1 returns an
// empty page whose next_key is first_key.
common::Result<LoadedPage> PdfReader::LoadPage(int page_number, int first_key, RefsMap& refs) const {
  LoadedPage result;
  result.next_key = first_key;
  if (page_number > GetNumPages()) return common::Failf("Template pdf document not contain page {}", page_number);
  if (page_number < 1) return result;
  const Dictionary& page = *pages_[static_cast<std::size_t>(page_number - 1)].object->AsDict();

  // Content: one stream, or an array of streams joined by line feeds. An undecodable
  // stream is an error: an empty background reported as success would hide it.
  if (const Object* contents = page.Find("Contents")) {
    Object resolved;
    const Object* c = contents;
    if (const Ref* r = contents->AsRef()) {
      auto got = file_.Get(*r);
      if (!got) return std::unexpected(common::Within("error decode stream", got.error()));
      resolved = std::move(*got);
      c = &resolved;
    }
    auto decode = [&](const Object& o) -> common::Status {
      const Stream* s = o.AsStream();
      if (!s) return common::Failf("error decode stream: contents entry is a {}", o.TypeName());
      auto data = Decode(*s, file_.limits());
      if (!data) return std::unexpected(common::Within("error decode stream", data.error()));
      // Checked against the total read so far, so many small streams cannot together pass
      // max_stream_bytes.
      if (result.content.size() + data->size() > file_.limits().max_stream_bytes) {
        return common::Failf("error decode stream: page content exceeds the limit of {} bytes",
                             file_.limits().max_stream_bytes);
      }
      result.content += *data;
      return {};
    };
    if (c->AsStream()) {
      if (auto st = decode(*c); !st) return std::unexpected(st.error());
    } else if (const Array* a = c->AsArray()) {
      for (std::size_t i = 0; i < a->items.size(); ++i) {
        const Object& item = a->items[i];
        // A line feed goes before every stream but the first, so the last token of one stream and
        // the first of the next stay apart.
        if (i) result.content += '\n';
        if (const Ref* r = item.AsRef()) {
          auto got = file_.Get(*r);
          if (!got) return std::unexpected(common::Within("error decode stream", got.error()));
          if (auto st = decode(*got); !st) return std::unexpected(st.error());
        } else if (auto st = decode(item); !st) {
          return std::unexpected(st.error());
        }
      }
    } else if (!c->IsNull()) {
      return common::Failf("unexpected contents type {}", c->TypeName());
    }
  }

  Dictionary resources;
  if (const Object* res = page.Find("Resources")) {
    if (const Dictionary* d = res->AsDict()) {
      resources = *d;
    } else if (const Ref* r = res->AsRef()) {
      auto got = file_.Get(*r);
      if (got && got->AsDict()) {
        resources = std::move(*got->AsDict());
      } else if (common::PdfDebugEnabled()) {
        common::PdfDebugPrint("warning: resObj not a dictionary type");
      }
    }
  }
  // The importer shares the caller's refs and writes straight into result.
  Importer importer(file_, first_key, refs, result);
  for (const auto& [category, value] : resources.entries()) {
    if (auto st = importer.ImportCategory(category, value); !st) return std::unexpected(st.error());
  }
  // Tells the caller where to continue numbering for the next page.
  result.next_key = importer.counter();
  return result;
}

}  // namespace zoVOZ::pdf_parser
