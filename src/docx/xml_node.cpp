/*
 * Holds the XML tree that the docx code edits, and the arena that owns it. NodeArena carves nodes
 * and copied text out of large chunks from ChunkResource, and all of it is freed at once when the
 * resource goes away. Its node and byte counters only grow, and Check compares them with the
 * limits. Deleting a child does not erase it: its slot in the parent's Nodes becomes nullptr.
 * Sibling indexes therefore stay stable, and every traversal here skips null slots. Copies and
 * clones build new arena subtrees and are inserted just before the original.
 */
#include "docx/xml_node.h"

#include <algorithm>
#include <new>

#include "common/log.h"

namespace docx {

namespace internal {
// Each thread gets its own vector, so one stack buffer is reused across calls on that thread.
std::vector<xmlNode*>& WalkStack() {
  thread_local std::vector<xmlNode*> stack;
  return stack;
}
}  // namespace internal

// ---- arena ----

ChunkResource::~ChunkResource() {
  // Both ordinary chunks and oversized blocks are in chunks_, so this frees every allocation the
  // resource made.
  for (void* c : chunks_) ::operator delete(c);
}

void* ChunkResource::do_allocate(std::size_t bytes, std::size_t align) {
  // Padding rounds next_ up to the alignment, e.g. an address ending in 3 with align 8 gives (8 -
  // 3) % 8 = 5. When next_ is null the padding is 0.
  std::size_t pad = (align - reinterpret_cast<std::uintptr_t>(next_) % align) % align;
  if (next_ == nullptr || pad + bytes > left_) {
    // A request larger than a quarter chunk gets a block of bytes + align, rounded up inside it.
    // next_ and left_ are untouched, so small requests keep filling the current chunk.
    if (bytes + align > kChunkBytes / 4) {
      // Large blocks get a chunk of their own, and the current chunk stays in use.
      void* big = ::operator new(bytes + align);
      chunks_.push_back(big);
      auto p = reinterpret_cast<std::uintptr_t>(big);
      return reinterpret_cast<void*>(p + (align - p % align) % align);
    }
    // The unused tail of the old chunk is abandoned, not reused.
    next_ = static_cast<char*>(::operator new(kChunkBytes));
    chunks_.push_back(next_);
    left_ = kChunkBytes;
    pad = (align - reinterpret_cast<std::uintptr_t>(next_) % align) % align;
  }
  char* p = next_ + pad;
  next_ = p + bytes;
  left_ -= pad + bytes;
  return p;
}

xmlNode* NodeArena::NewNode(std::string_view name) {
  // Counts every node ever made, including clones that are later deleted. Check therefore limits
  // total work, not live size.
  ++nodes_;
  void* p = res_.Bump(sizeof(xmlNode), alignof(xmlNode));
  auto* n = new (p) xmlNode(&res_);  // never destroyed: the resource frees everything at once
  n->XMLName = name;
  return n;
}

std::string_view NodeArena::Store(std::string_view text) {
  // Empty text costs no allocation and comes back as a default view.
  if (text.empty()) return {};
  bytes_ += text.size();
  char* p = static_cast<char*>(res_.Bump(text.size(), 1));
  std::copy(text.begin(), text.end(), p);
  return {p, text.size()};
}

// Parsed trees keep views into the returned string, so its bytes count toward the same byte limit
// as stored text.
std::string& NodeArena::Adopt(std::string bytes) {
  bytes_ += bytes.size();
  return buffers_.emplace_back(std::move(bytes));
}

// Only reports an exceeded limit; callers must call it and stop themselves.
common::Status NodeArena::Check() const {
  if (nodes_ > max_nodes_) {
    return common::Failf("the report grows beyond {} XML elements", max_nodes_);
  }
  if (bytes_ > max_bytes_) {
    return common::Failf("the report grows beyond {} bytes of text", max_bytes_);
  }
  return {};
}

// ---- attributes and content ----

const Attr* xmlNode::FindAttr(std::string_view name) const {
  // With duplicate names, the first attribute wins.
  for (const Attr& a : Attrs) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

// The value is copied into the arena. A new attribute also gets its name copied, so the caller's
// strings need not outlive the node.
void xmlNode::SetAttr(NodeArena& arena, std::string_view name, std::string_view value) {
  for (Attr& a : Attrs) {
    if (a.name == name) {
      a.value = arena.Store(value);
      return;
    }
  }
  Attrs.push_back(Attr{arena.Store(name), arena.Store(value)});
}

// The text is copied into the arena, so a view into a buffer about to change can be passed.
void xmlNode::SetContent(NodeArena& arena, std::string_view text) { Content = arena.Store(text); }

void xmlNode::Append(xmlNode* child) {
  child->parent = this;
  Nodes.push_back(child);
}

// ---- queries ----

namespace {

template <class F>
void ForEachDescendant(const xmlNode* n, F& f) {
  // Pre-order walk. Null slots of deleted children are skipped, so deleted subtrees are never
  // visited.
  for (const xmlNode* c : n->Nodes) {
    if (c == nullptr) continue;
    f(c);
    ForEachDescendant(c, f);
  }
}

}  // namespace

// Own content first, then only w:t descendants in document order. A deleted node yields nothing.
void xmlNode::appendAllContents(std::string& out) const {
  if (isDeleted) return;
  out += Content;
  auto f = [&](const xmlNode* c) {
    if (c->XMLName == "w:t") out += c->Content;
  };
  ForEachDescendant(this, f);
}

std::string xmlNode::allContents() const {
  std::string out;
  appendAllContents(out);
  return out;
}

// True when '[' and ']' both occur, even in different texts, e.g. "[na" in one w:t and "me]" in
// the next. The descendant scan is skipped when the node's own content already has both.
bool xmlNode::haveParams() const {
  if (isDeleted) return false;
  bool open = Content.find('[') != std::string_view::npos;
  bool close = Content.find(']') != std::string_view::npos;
  auto f = [&](const xmlNode* c) {
    if (c->XMLName != "w:t") return;
    open = open || c->Content.find('[') != std::string_view::npos;
    close = close || c->Content.find(']') != std::string_view::npos;
  };
  if (!(open && close)) ForEachDescendant(this, f);
  return open && close;
}

bool xmlNode::anyChildContains(std::string_view bytes) const {
  bool found = false;
  // Looks at every descendant, not only w:t, but not at the node's own content.
  auto f = [&](const xmlNode* c) { found = found || c->Content.find(bytes) != std::string_view::npos; };
  ForEachDescendant(this, f);
  return found;
}

// Parts are split at '>' with all whitespace dropped, so "w:pPr > w:numPr" gives "w:pPr" and
// "w:numPr".
xmlNode* xmlNode::nodeBySelector(std::string_view selector) const {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : selector) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '>') {
      parts.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(std::move(cur));

  const xmlNode* at = this;
  std::size_t i = 0;
  // A part with no matching child is skipped, the search goes on with the next part at the
  // same level; a matching child becomes the new level.
  while (i < parts.size()) {
    xmlNode* found = nullptr;
    for (xmlNode* c : at->Nodes) {
      if (c != nullptr && c->XMLName == parts[i]) {
        found = c;
        break;
      }
    }
    if (found == nullptr) {
      ++i;
      continue;
    }
    // For "a > b > c" under a child "a" that has no "b" but has a child "c", "b" is skipped and
    // "c" is returned. If the last part is missing, the loop ends and null is returned.
    if (i + 1 == parts.size()) return found;
    at = found;
    ++i;
  }
  return nullptr;
}

bool xmlNode::isListItem() const {
  if (XMLName != "w:p") return false;
  // A paragraph is a list item if it has a non-empty list-id attribute or numbering properties.
  if (const Attr* a = FindAttr("list-id"); a != nullptr && !a->value.empty()) return true;
  return nodeBySelector("w:pPr > w:numPr > w:numId") != nullptr;
}

// ---- copies ----

namespace {

// Null slots are kept, so child indexes match the source. Every node is marked isNew. Attribute
// and content views are shared with the source, not re-stored.
xmlNode* CloneRec(NodeArena& arena, const xmlNode* src) {
  xmlNode* n = arena.NewNode(src->XMLName);
  n->Attrs.assign(src->Attrs.begin(), src->Attrs.end());
  n->Content = src->Content;
  n->isNew = true;
  n->Nodes.reserve(src->Nodes.size());
  for (const xmlNode* c : src->Nodes) {
    if (c == nullptr) {
      n->Nodes.push_back(nullptr);
      continue;
    }
    xmlNode* cc = CloneRec(arena, c);
    cc->parent = n;
    n->Nodes.push_back(cc);
  }
  return n;
}

// Unlike CloneRec, this drops null slots and keeps the source's isNew. Children named `without`
// are dropped only at the top level, since nested calls pass an empty name.
xmlNode* CopyRec(NodeArena& arena, const xmlNode* src, std::string_view without) {
  xmlNode* n = arena.NewNode(src->XMLName);
  if (!src->Attrs.empty()) n->Attrs.assign(src->Attrs.begin(), src->Attrs.end());
  n->Content = src->Content;
  n->isNew = src->isNew;
  if (src->Nodes.empty()) return n;
  n->Nodes.reserve(src->Nodes.size());
  for (const xmlNode* c : src->Nodes) {
    if (c == nullptr || (!without.empty() && c->XMLName == without)) continue;
    xmlNode* cc = CopyRec(arena, c, {});
    cc->parent = n;
    n->Nodes.push_back(cc);
  }
  return n;
}

}  // namespace

xmlNode* xmlNode::clone(NodeArena& arena) const {
  xmlNode* n = CloneRec(arena, this);
  // The clone points at the original's parent but is not in its Nodes until someone inserts it.
  n->parent = parent;
  return n;
}

xmlNode* xmlNode::copy(NodeArena& arena) const {
  xmlNode* n = CopyRec(arena, this, {});
  n->parent = parent;
  return n;
}

xmlNode* xmlNode::copyWithout(NodeArena& arena, std::string_view name) const {
  xmlNode* n = CopyRec(arena, this, name);
  n->parent = parent;
  return n;
}

std::ptrdiff_t xmlNode::indexInParent() const {
  if (parent == nullptr) return -1;
  const auto& list = parent->Nodes;
  // Rows are copied in front of a template row near the end of a long table while name
  // rows are deleted near its start: scanning from both ends keeps either case short.
  std::size_t lo = 0;
  std::size_t hi = list.size();
  // Checks one slot from each end per step. For five children with the target at 3: lo 0, hi 4, lo
  // 1, hi 3, found. Returns -1 if the node is absent.
  while (lo < hi) {
    if (list[lo] == this) return static_cast<std::ptrdiff_t>(lo);
    --hi;
    if (list[hi] == this) return static_cast<std::ptrdiff_t>(hi);
    ++lo;
  }
  return -1;
}

void xmlNode::InsertAt(std::size_t pos, xmlNode* child) {
  child->parent = this;
  Nodes.insert(Nodes.begin() + static_cast<std::ptrdiff_t>(pos), child);
}

xmlNode* xmlNode::cloneAndAppend(NodeArena& arena) {
  xmlNode* n = clone(arena);
  n->isNew = true;
  // Inserting at the original's index puts the clone just before the original, which shifts one
  // place right.
  if (std::ptrdiff_t i = indexInParent(); i >= 0) parent->InsertAt(static_cast<std::size_t>(i), n);
  return n;
}

xmlNode* xmlNode::copyAndAppend(NodeArena& arena) {
  xmlNode* n = copy(arena);
  n->isNew = true;
  if (std::ptrdiff_t i = indexInParent(); i >= 0) parent->InsertAt(static_cast<std::size_t>(i), n);
  return n;
}

void xmlNode::deleteNode() {
  // A second delete does nothing. The slot is nulled rather than erased, so sibling indexes stay
  // valid.
  if (isDeleted) return;
  if (std::ptrdiff_t i = indexInParent(); i >= 0) {
    parent->Nodes[static_cast<std::size_t>(i)] = nullptr;
  } else {
    common::LogLine("warning delete(): node not found (index == -1) " + Describe(this));
  }
  isDeleted = true;
}

// ---- table cell properties ----

void xmlNode::setMergeAttr(NodeArena& arena, std::string_view value) {
  // Earlier w:vMerge children are deleted, and the new one is appended last.
  for (xmlNode* c : Nodes) {
    if (c != nullptr && c->XMLName == "w:vMerge") c->deleteNode();
  }
  xmlNode* m = arena.NewNode("w:vMerge");
  m->Attrs.push_back(Attr{"w:val", arena.Store(value)});
  Append(m);
}

// The parent is taken as the cell and its parent as the row. Up to span - 1 following w:tc
// siblings are deleted. gridSpan records 1 plus the number actually deleted: span 3 with one cell
// left after gives 2. A cell not found in its row deletes nothing.
void xmlNode::setSpanAttr(NodeArena& arena, int span) {
  xmlNode* cell = parent;
  xmlNode* row = cell != nullptr ? cell->parent : nullptr;
  int deleted = 0;
  if (row != nullptr) {
    std::ptrdiff_t at = cell->indexInParent();
    for (std::size_t i = at < 0 ? row->Nodes.size() : static_cast<std::size_t>(at) + 1;
         i < row->Nodes.size() && deleted < span - 1; ++i) {
      xmlNode* c = row->Nodes[i];
      if (c != nullptr && c->XMLName == "w:tc") {
        c->deleteNode();
        ++deleted;
      }
    }
  }
  for (xmlNode* c : Nodes) {
    if (c != nullptr && c->XMLName == "w:gridSpan") c->deleteNode();
  }
  xmlNode* g = arena.NewNode("w:gridSpan");
  g->Attrs.push_back(Attr{"w:val", arena.Store(std::to_string(1 + deleted))});
  Append(g);
}

// Name, first three attributes and up to 64 bytes of content, for log lines.
std::string Describe(const xmlNode* n) {
  std::string s = "<";
  s += n->XMLName;
  for (std::size_t i = 0; i < n->Attrs.size() && i < 3; ++i) {
    s += ' ';
    s += n->Attrs[i].name;
    s += "=\"";
    s += n->Attrs[i].value;
    s += '"';
  }
  s += "> content=\"";
  s += n->Content.substr(0, 64);
  s += '"';
  return s;
}

}  // namespace docx
