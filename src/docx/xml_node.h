#pragma once
// The element tree of a loaded part. Every element of a document lives in the document's
// NodeArena and dies with it, so a deleted element (detached, flagged) stays valid for any
// pass that still holds it. Names are kept exactly as written in the source (w:p, r:embed,
// xmlns:w); texts are views into arena-owned bytes.
//
// Invariant: every element listed in a parent's `Nodes` has `parent` pointing at that
// parent. A slot of `Nodes` is null after `deleteNode`.

#include <cstdint>
#include <deque>
#include <memory_resource>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/error.h"

namespace docx {

struct Attr {
  std::string_view name;
  std::string_view value;
};

class NodeArena;

struct xmlNode {
  explicit xmlNode(std::pmr::memory_resource* r) : Attrs(r), Nodes(r) {}

  std::string_view XMLName;
  std::pmr::vector<Attr> Attrs;
  std::string_view Content;  // all character data directly inside, in document order
  std::pmr::vector<xmlNode*> Nodes;
  xmlNode* parent = nullptr;
  bool isNew = false;
  bool isDeleted = false;

  bool Is(std::string_view name) const { return XMLName == name; }
  const Attr* FindAttr(std::string_view name) const;
  void SetAttr(NodeArena& arena, std::string_view name, std::string_view value);
  void SetContent(NodeArena& arena, std::string_view text);
  void Append(xmlNode* child);

  // Own Content followed by the Content of every descendant named "w:t", in walk order;
  // empty for a deleted element.
  std::string allContents() const;
  void appendAllContents(std::string& out) const;
  // allContents holds both "[" and "]".
  bool haveParams() const;
  // Some descendant's own Content holds `bytes`.
  bool anyChildContains(std::string_view bytes) const;
  // Path of child names separated by ">", searched level by level (see .cpp).
  xmlNode* nodeBySelector(std::string_view selector) const;
  // A "w:p" with a non-empty "list-id" attribute or a numbering id (numbered or bulleted).
  bool isListItem() const;

  // clone keeps empty slots and sets isNew; copy drops empty slots and keeps isNew.
  // Both give every copied child its parent link.
  xmlNode* clone(NodeArena& arena) const;
  xmlNode* copy(NodeArena& arena) const;
  xmlNode* copyWithout(NodeArena& arena, std::string_view name) const;
  // Inserts the clone (copy) immediately before this element in its parent's list;
  // without a parent (or when not listed there) the result is not inserted.
  xmlNode* cloneAndAppend(NodeArena& arena);
  xmlNode* copyAndAppend(NodeArena& arena);
  // Detaches (clears the slot) and flags the element; logs when it is not found.
  void deleteNode();

  // Position in parent's Nodes, or -1.
  std::ptrdiff_t indexInParent() const;
  // Inserts `child` into Nodes before position `pos`.
  void InsertAt(std::size_t pos, xmlNode* child);

  void setMergeAttr(NodeArena& arena, std::string_view value);
  void setSpanAttr(NodeArena& arena, int span);
};

// Bump allocation from fixed-size chunks; nothing is freed before the resource. Unlike a
// geometrically growing buffer, the unused tail is never more than one chunk, which
// matters when a filled document takes hundreds of megabytes.
class ChunkResource final : public std::pmr::memory_resource {
 public:
  ChunkResource() = default;
  ChunkResource(const ChunkResource&) = delete;
  ChunkResource& operator=(const ChunkResource&) = delete;
  ~ChunkResource() override;

  // allocate() without the virtual call, for the arena's own elements and texts: most
  // requests fit in the current chunk.
  void* Bump(std::size_t bytes, std::size_t align) {
    std::size_t pad = (align - reinterpret_cast<std::uintptr_t>(next_) % align) % align;
    if (next_ == nullptr || pad + bytes > left_) return do_allocate(bytes, align);
    char* p = next_ + pad;
    next_ = p + bytes;
    left_ -= pad + bytes;
    return p;
  }

 private:
  static constexpr std::size_t kChunkBytes = 1 << 20;
  void* do_allocate(std::size_t bytes, std::size_t align) override;
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  std::vector<void*> chunks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

// Owner of all elements and texts of one document. Allocation only ever grows; nothing is
// freed before the arena. Counts elements and stored bytes so passes can stop a request
// whose expansion would exhaust memory.
class NodeArena {
 public:
  NodeArena(uint64_t max_nodes, uint64_t max_bytes) : max_nodes_(max_nodes), max_bytes_(max_bytes) {}
  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;

  xmlNode* NewNode(std::string_view name);
  std::string_view Store(std::string_view text);
  // Keeps `bytes` alive for the arena's lifetime; returns its (mutable) storage.
  std::string& Adopt(std::string bytes);

  std::pmr::memory_resource* resource() { return &res_; }
  uint64_t node_count() const { return nodes_; }
  // Fails once the element or byte budget is spent.
  common::Status Check() const;

 private:
  ChunkResource res_;
  std::deque<std::string> buffers_;
  uint64_t nodes_ = 0;
  uint64_t bytes_ = 0;
  const uint64_t max_nodes_;
  const uint64_t max_bytes_;
};

enum class WalkControl { kContinue, kSkipChildren };

namespace internal {
// Snapshot stack shared by nested walks of one thread; every walk pops what it pushed.
std::vector<xmlNode*>& WalkStack();

template <class F>
void WalkLevel(xmlNode* n, F& f) {
  auto& stack = WalkStack();
  const std::size_t base = stack.size();
  stack.insert(stack.end(), n->Nodes.begin(), n->Nodes.end());
  const std::size_t end = stack.size();
  for (std::size_t i = base; i < end; ++i) {
    // `stack` is the same vector for nested walks; only its storage moves, so index anew.
    xmlNode* c = stack[i];
    // A slot cleared since the level started shows as a deleted element.
    if (c == nullptr || c->isDeleted) continue;
    if constexpr (std::is_same_v<std::invoke_result_t<F&, xmlNode*>, WalkControl>) {
      if (f(c) == WalkControl::kSkipChildren) continue;
    } else {
      f(c);
    }
    WalkLevel(c, f);
  }
  stack.resize(base);
}

template <class F>
void WalkTreeLevel(xmlNode* n, int depth, F& f) {
  for (std::size_t i = 0; i < n->Nodes.size(); ++i) {
    xmlNode* c = n->Nodes[i];
    if (c == nullptr) continue;
    f(depth + 1, c);
    if (i < n->Nodes.size() && n->Nodes[i] != nullptr) WalkTreeLevel(n->Nodes[i], depth + 1, f);
  }
}
}  // namespace internal

// Pre-order over the descendants of `n` (not `n`). Each level goes through the children
// present when that level starts: elements inserted meanwhile are not visited, elements
// deleted before they are reached are skipped. The visitor may return kSkipChildren.
template <class F>
void walk(xmlNode* n, F&& f) {
  internal::WalkLevel(n, f);
}

// Like walk but over the live lists: length and slot are re-read at every step, and after
// the visitor the slot is read again, so an element the visitor put there is descended into.
template <class F>
void walkTree(xmlNode* n, int depth, F&& f) {
  internal::WalkTreeLevel(n, depth, f);
}

struct ParseLimits {
  uint64_t max_depth = 256;
};

// Parses one part (strict UTF-8). The arena keeps `bytes`; names and texts point into it.
common::Result<xmlNode*> bytesToXMLStruct(NodeArena& arena, std::string bytes, const ParseLimits& limits = {});
// Declaration line, then the root element. Text and attribute values are escaped; bytes
// XML 1.0 does not allow (control characters, broken UTF-8) are written as U+FFFD.
void structToXMLBytes(const xmlNode* root, std::string& out);
std::string structToXMLBytes(const xmlNode* root);
// Drops white space between ">" and "<" and at both ends.
std::string linearizeXML(std::string_view text);
// Appends `text` escaped as XML character data or attribute value.
void AppendEscaped(std::string_view text, std::string& out);
// Short description of an element for log lines: name and first attributes.
std::string Describe(const xmlNode* n);

}  // namespace docx
