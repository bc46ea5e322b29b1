#include "zoVOZ/pdf_parser/merge.h"

#include <fmt/format.h>

#include "common/debug_flags.h"
#include "zoVOZ/pdf_parser/file.h"
#include "zoVOZ/pdf_parser/object.h"
#include "zoVOZ/pdf_parser/page_tree.h"

namespace zoVOZ::pdf_parser {

namespace {

// Copies the graph of objects reachable from one object of `src` into `out`. The copy is
// breadth-first over a queue: every reference gets its output number reserved (a null
// placeholder) when first seen, so cycles such as Parent links close on the reserved
// number and the call stack never grows with the graph.
class GraphCopier {
 public:
  GraphCopier(const File& src, File& out) : src_(src), out_(out) {}

  common::Result<Ref> CopyFrom(Ref start) {
    auto first = Map(start);
    if (!first) return std::unexpected(first.error());
    const Ref* mapped = first->AsRef();
    if (!mapped) return common::Failf("catalog {} does not exist", FormatRef(start));
    while (next_ < queue_.size()) {
      const auto [src_ref, out_num] = queue_[next_++];
      auto obj = src_.Get(src_ref);
      if (!obj) return std::unexpected(obj.error());
      if (auto st = Rewrite(*obj); !st) return std::unexpected(st.error());
      *out_.FindAdded(out_num) = std::move(*obj);
    }
    return *mapped;
  }

 private:
  // A reference to an object the file does not hold is null, as PDF defines it.
  common::Result<Object> Map(Ref r) {
    const auto& xref = src_.cross_references();
    if (r.num >= xref.size() || !xref[r.num].present || xref[r.num].type == 0) return Object();
    if (r.num >= map_.size()) map_.resize(xref.size(), 0);
    std::uint32_t& slot = map_[r.num];
    if (slot == 0) {
      auto reserved = out_.Add(Null{});
      if (!reserved) return std::unexpected(reserved.error());
      slot = reserved->num;
      queue_.emplace_back(r, slot);
    }
    return Object(ObjectReference{slot, 0});
  }

  // Replaces every reference inside `root` by its output reference.
  common::Status Rewrite(Object& root) {
    stack_.clear();
    stack_.push_back(&root);
    while (!stack_.empty()) {
      Object* o = stack_.back();
      stack_.pop_back();
      if (const Ref* r = o->AsRef()) {
        auto mapped = Map(*r);
        if (!mapped) return std::unexpected(mapped.error());
        *o = std::move(*mapped);
      } else if (Array* a = o->AsArray()) {
        for (Object& item : a->items) stack_.push_back(&item);
      } else if (Dictionary* d = o->DictOrStreamDict()) {
        for (auto& entry : d->mutable_entries()) stack_.push_back(&entry.second);
      } else if (o->AsIndirect()) {
        return common::Fail("unhandled IndirectObject");
      }
    }
    return {};
  }

  const File& src_;
  File& out_;
  std::vector<std::uint32_t> map_;  // source number -> output number, 0 = not yet copied
  std::vector<std::pair<Ref, std::uint32_t>> queue_;
  std::size_t next_ = 0;
  std::vector<Object*> stack_;
};

struct CopiedDocument {
  Ref pages;
  std::uint64_t page_count;
};

common::Result<CopiedDocument> CopyDocument(std::string_view content, File& out, const Limits& limits) {
  auto src = File::Read(content, limits);
  if (!src) return std::unexpected(src.error());
  // Copying the objects of an encrypted file would produce a file whose strings and
  // streams no reader can decrypt any more.
  if (src->encrypted()) return common::Fail("encrypted PDF files are not supported");
  if (!src->root()) return common::Fail("trailer has no Root");
  GraphCopier copier(*src, out);
  auto catalog_ref = copier.CopyFrom(*src->root());
  if (!catalog_ref) return std::unexpected(catalog_ref.error());
  const Object* catalog = out.FindAdded(catalog_ref->num);
  if (!catalog || !catalog->AsDict()) return common::Fail("root is not a dictionary");
  const Object* pages = catalog->AsDict()->Find("Pages");
  if (!pages || !pages->AsRef()) return common::Fail("catalog Pages is not a reference");
  const Ref pages_ref = *pages->AsRef();
  auto lookup = [&out](Ref r) -> common::Result<Object> {
    const Object* o = out.FindAdded(r.num);
    if (!o) return common::Failf("{} not found", FormatRef(r));
    // Only the Kids array is needed from inner nodes and the type from leaves; copying
    // the dictionary keeps the walker independent of the table's storage.
    return *o;
  };
  auto count = WalkPageTree(
      pages_ref, lookup,
      [](Ref, const Dictionary&, const std::vector<const Dictionary*>&) -> common::Status { return {}; },
      limits);
  if (!count) return std::unexpected(count.error());
  return CopiedDocument{pages_ref, *count};
}

}  // namespace

common::Status MergeFromContents(const std::vector<std::string_view>& contents, std::string& out,
                                 const Limits& limits) {
  File merged = File::Create(limits);
  std::vector<CopiedDocument> docs;
  docs.reserve(contents.size());
  std::size_t total = 0;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    total += contents[i].size();
    auto doc = CopyDocument(contents[i], merged, limits);
    if (!doc) return std::unexpected(common::Within(fmt::format("document index {}", i), doc.error()));
    docs.push_back(*doc);
  }
  auto root_num = merged.Add(Null{});
  if (!root_num) return std::unexpected(root_num.error());
  Array kids;
  kids.items.reserve(docs.size());
  std::int64_t count = 0;
  for (const CopiedDocument& d : docs) {
    Dictionary* node = merged.FindAdded(d.pages.num)->AsDict();
    node->Set("Parent", *root_num);
    // The walk counted the pages; a stale Count in the input would make the new total
    // disagree with the tree.
    node->Set("Count", Integer{static_cast<std::int64_t>(d.page_count)});
    kids.items.emplace_back(d.pages);
    count += static_cast<std::int64_t>(d.page_count);
  }
  Dictionary root;
  root.Set("Type", Name{"Pages"});
  root.Set("Kids", std::move(kids));
  root.Set("Count", Integer{count});
  *merged.FindAdded(root_num->num) = std::move(root);

  Dictionary catalog;
  catalog.Set("Type", Name{"Catalog"});
  catalog.Set("Pages", *root_num);
  auto catalog_ref = merged.Add(std::move(catalog));
  if (!catalog_ref) return std::unexpected(catalog_ref.error());
  merged.set_root(*catalog_ref);
  out.reserve(out.size() + total + 1024);
  return merged.SaveToWriter(out);
}

common::Result<std::string> MergeDocuments(const std::vector<std::string_view>& pdfs, const Limits& limits) {
  std::string out;
  if (auto st = MergeFromContents(pdfs, out, limits); !st) return std::unexpected(st.error());
  return out;
}

}  // namespace zoVOZ::pdf_parser
