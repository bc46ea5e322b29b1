// Split-tag repair, plain tags, lists and conditional sections.

#include <algorithm>

#include "common/debug_flags.h"
#include "common/log.h"
#include "docx/engine.h"

namespace docx {

namespace {

// Number of times c occurs in s. Used to tell whether a text opens more tags than it closes.
std::size_t Count(std::string_view s, char c) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), c)); }

}  // namespace

// ---- fixBrokenPlaceholders ----

void fixBrokenPlaceholders(NodeArena& arena, xmlNode* root) {
  walk(root, [&](xmlNode* el) {
    // Only paragraphs and rows whose texts hold both '[' and ']' somewhere can contain a split
    // tag.
    if (!(el->Is("w:p") || el->Is("w:tr")) || !el->haveParams()) return;
    // The text element where the tag under repair opened; shared by every walk below, so
    // a tag opened in one run collects the pieces found by later walks.
    xmlNode* open = nullptr;
    // Example with texts "Hello [na", "me]", "!". The first becomes `open`. The second moves "me]"
    // into it, giving "Hello [name]", and its run is deleted. At the third, `open` is balanced and
    // holds ']', so it is reset and "!" is left untouched.
    auto join = [&](int, xmlNode* x) {
      if (!x->Is("w:t")) return;
      std::string_view text = x->Content;
      if (open != nullptr && open->Content.find(']') != std::string_view::npos &&
          Count(open->Content, '[') == Count(open->Content, ']')) {
        open = nullptr;
        return;
      }
      // A text that opens more tags than it closes becomes the new holder for the pieces that
      // follow.
      if (text.find('[') != std::string_view::npos &&
          (text.find(']') == std::string_view::npos || Count(text, ']') < Count(text, '['))) {
        open = x;
        return;
      }
      if (open == nullptr) return;
      std::size_t close = text.find(']');
      // k is the number of bytes moved: through the first ']' inclusive, or the whole text if it
      // has none.
      std::size_t k = close == std::string_view::npos ? text.size() : close + 1;
      std::string joined(open->Content);
      joined.append(text.substr(0, k));
      open->SetContent(arena, joined);
      xmlNode* run = x->parent;
      // Text after the ']' stays in x, and preserve keeps any leading space it now starts with.
      if (k < text.size()) {
        x->SetContent(arena, text.substr(k));
        x->SetAttr(arena, "xml:space", "preserve");
        if (run != nullptr) {
          // The run is replaced by a clone of itself at the same position.
          run->cloneAndAppend(arena);
          run->deleteNode();
        }
      } else if (run != nullptr) {
        run->deleteNode();
      }
    };
    // A run only starts a repair if its text closes a tag before it opens any, i.e. it holds the
    // tail of a split tag.
    walkTree(el, 0, [&](int, xmlNode* run) {
      if (!run->Is("w:r")) return;
      std::string all = run->allContents();
      std::size_t c = all.find(']');
      if (c == std::string::npos) return;
      std::size_t o = all.find('[');
      if (o != std::string::npos && o < c) return;  // the run must begin by closing a tag
      if (run->parent == nullptr || run->parent->allContents().find(']') == std::string::npos) return;
      // The whole parent is rescanned with join, and `open` is kept from earlier rescans.
      walkTree(run->parent, 0, join);
    });
  });
}

// ---- replaceParams ----

common::Result<bool> replaceParams(Pass& pass, xmlNode* root) {
  bool changed = false;
  common::Status failure;
  // Without entries nothing is replaced, and false is returned.
  if (pass.Entries() == nullptr) return false;
  walk(root, [&](xmlNode* n) -> WalkControl {
    // A Status that tests false holds a failure; descent stops as soon as one is recorded.
    if (!failure) return WalkControl::kSkipChildren;
    // Deleted nodes and paragraph or row containers have no text of their own to replace, so the
    // walk just goes on into their children.
    if (n->isDeleted || n->Is("w:p") || n->Is("w:tr")) return WalkControl::kContinue;
    if (n->Content.find('[') == std::string_view::npos) return WalkControl::kContinue;
    // Views into the text as it was; replaced texts get new storage, the old stays valid.
    for (std::string_view name : getTagInBetween(n->Content)) {
      const Json* v = pass.Find(name);
      // Names with no entry stay in the text as written.
      if (v == nullptr) continue;
      std::string tag = "[" + std::string(name) + "]";
      if (v->is_null()) {
        ReplaceInContent(pass.arena, n, tag, "");
        changed = true;
        xmlNode* gp = n->parent != nullptr ? n->parent->parent : nullptr;
        // The grandparent is the paragraph above the run. A list item left with no text is
        // deleted, so no empty bullet remains.
        if (n->Content.empty() && gp != nullptr && gp->isListItem()) gp->deleteNode();
      } else if (v->is_string()) {
        ReplaceInContent(pass.arena, n, tag, v->get_ref<const std::string&>());
        changed = true;
      } else if (v->is_object()) {
        // An object without both keys stops handling the rest of this text's tags and leaves the
        // text unchanged.
        if (!v->contains("header") || !v->contains("rows")) break;
        auto table = createTable(pass.arena, (*v)["header"], (*v)["rows"]);
        if (!table) {
          failure = std::unexpected(common::Within(fmt::format("table {}", name), table.error()));
          return WalkControl::kSkipChildren;
        }
        // The table goes at the paragraph's index, i.e. just before it. Only the text node is
        // deleted, not the paragraph.
        xmlNode* paragraph = n->parent != nullptr ? n->parent->parent : nullptr;
        std::ptrdiff_t at = paragraph != nullptr ? paragraph->indexInParent() : -1;
        if (at < 0) {
          common::LogLine("error index of node == -1");
        } else {
          paragraph->parent->InsertAt(static_cast<std::size_t>(at), *table);
        }
        n->deleteNode();
        changed = true;
      }
    }
    return WalkControl::kContinue;
  });
  // A failure takes precedence over the changed flag.
  if (!failure) return std::unexpected(failure.error());
  return changed;
}

// ---- replaceListParams ----

common::Status replaceListParams(Pass& pass, xmlNode* root) {
  const Json::object_t* entries = pass.Entries();
  if (entries == nullptr) return {};
  struct ListParam {
    std::string_view name;
    std::string tag;
    const Json* items;
  };
  // Only array values are list parameters. They are tried in this order, and the first whose tag
  // appears in an element is the only one expanded there.
  std::vector<ListParam> lists;  // ascending key order
  for (const auto& [name, value] : *entries) {
    if (value.is_array()) lists.push_back({name, "[" + name + "]", &value});
  }
  if (lists.empty()) return {};

  common::Status failure;
  // Counts clones across all lists and elements, so the limit caps the pass's total.
  uint64_t repeated = 0;
  walk(root, [&](xmlNode* el) -> WalkControl {
    if (!failure) return WalkControl::kSkipChildren;
    if (!(el->Is("w:p") || el->Is("w:tr")) || !el->haveParams()) return WalkControl::kContinue;
    std::string all = el->allContents();
    for (const ListParam& list : lists) {
      if (all.find(list.tag) == std::string::npos) continue;
      std::size_t i = 0;
      for (const Json& item : *list.items) {
        if (!item.is_string()) {
          failure = common::Failf("list {}: item {} is {}, expected a string", list.name, i, TypeName(item));
          return WalkControl::kSkipChildren;
        }
        if (++repeated > pass.limits.max_repetitions) {
          failure = common::Failf("list {}: more than {} repetitions", list.name, pass.limits.max_repetitions);
          return WalkControl::kSkipChildren;
        }
        // Each clone lands just before the template, so items appear in array order ahead of it.
        // An empty array adds nothing, and the template is still deleted.
        xmlNode* c = el->cloneAndAppend(pass.arena);
        const std::string& text = item.get_ref<const std::string&>();
        ReplaceInContent(pass.arena, c, list.tag, text);
        // The tag is replaced in the clone's own content and then in every node below it.
        walk(c, [&](xmlNode* d) { ReplaceInContent(pass.arena, d, list.tag, text); });
        // The arena limits are checked every 64 items and once more after the walk.
        if ((++i & 63) == 0) {
          if (auto st = pass.arena.Check(); !st) {
            failure = std::unexpected(common::Within(fmt::format("list {}", list.name), st.error()));
            return WalkControl::kSkipChildren;
          }
        }
      }
      el->deleteNode();
      // Nothing below a detached template can reach the document any more.
      return WalkControl::kSkipChildren;
    }
    return WalkControl::kContinue;
  });
  if (!failure) return failure;
  return pass.arena.Check();
}

// ---- conditions ----

namespace {

// Removes text between "[#name]" and "[/name]". Apply is called on every node in walk order, and
// `inside` carries a section that opened in one text over to the texts that follow until one
// closes it.
struct FalseSection {
  NodeArena& arena;
  std::string open;   // "[#name]"
  std::string close;  // "[/name]"
  bool inside = false;
  // Paragraph in which the current section opened. Closing the section in that same
  // paragraph must not drop the paragraph: its text before the open marker survives.
  const xmlNode* open_paragraph = nullptr;

  void Apply(xmlNode* el) {
    for (;;) {
      std::string_view text = el->Content;
      std::size_t o = text.find(open);
      std::size_t c = text.find(close);
      xmlNode* parent = el->parent;
      xmlNode* gp = parent != nullptr ? parent->parent : nullptr;
      if (o != std::string_view::npos && c == std::string_view::npos) {
        std::string gp_all = gp != nullptr ? gp->allContents() : std::string();
        if (common::GlobalDebug()) common::Printf("{} {}\n", gp_all, open);
        // If the paragraph's text starts with the marker and all of it lies in this run, the whole
        // paragraph goes. Otherwise the text is cut at the marker, and a run left empty by a
        // marker at position 0 is deleted.
        if (gp != nullptr && gp_all.starts_with(open) && gp_all == parent->allContents()) {
          gp->deleteNode();
        } else {
          el->SetContent(arena, text.substr(0, o));
          if (o == 0 && parent != nullptr) parent->deleteNode();
        }
        inside = true;
        open_paragraph = gp;
        return;
      }
      // Open and close in one text: the span is cut out and the loop looks for more sections.
      if (o != std::string_view::npos && c > o) {
        el->SetContent(arena, cutDataBetween(text, o, c + close.size()));
        if (el->Content.empty() && parent != nullptr) parent->deleteNode();
        continue;  // further sections in the same text
      }
      if (!inside) return;
      if (c != std::string_view::npos) {
        // A closing paragraph that ends with the marker is entirely inside the section and is
        // dropped whole.
        if (gp != nullptr && gp != open_paragraph && gp->allContents().ends_with(close)) {
          gp->deleteNode();
          inside = false;
          return;
        }
        // Text after the close marker is kept. If it opens another section, the loop goes on
        // handling it.
        std::string_view rest = text.substr(c + close.size());
        el->SetContent(arena, rest);
        if (rest.empty() && parent != nullptr) parent->deleteNode();
        inside = false;
        if (rest.find(open) != std::string_view::npos) continue;
        return;
      }
      // While inside a section, a node whose gathered text has no marker lies wholly in it and is
      // deleted. This can be a whole paragraph between the open and close paragraphs.
      std::string all = el->allContents();
      if (all.find(open) == std::string::npos && all.find(close) == std::string::npos) el->deleteNode();
      return;
    }
  }
};

void RemoveSection(NodeArena& arena, xmlNode* root, const std::string& name) {
  // One FalseSection per name, so `inside` persists across the whole walk.
  FalseSection s{arena, "[#" + name + "]", "[/" + name + "]"};
  walk(root, [&](xmlNode* el) {
    if (!el->isDeleted) s.Apply(el);
  });
}

void KeepSection(NodeArena& arena, xmlNode* root, const std::string& name) {
  const std::string open = "[#" + name + "]";
  const std::string close = "[/" + name + "]";
  walk(root, [&](xmlNode* el) {
    if (el->isDeleted) return;
    // Keeping a section only strips its markers. Its content stays.
    ReplaceInContent(arena, el, open, "");
    ReplaceInContent(arena, el, close, "");
  });
}

// Only ASCII letters are lowered. Other bytes pass unchanged.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// Null or "false" in any letter case removes the section, and "true" keeps it. Other strings and
// other value types leave the markers in the text. Entries are handled in the object's key order.
void replaceBetweenConditionalParams(Pass& pass, xmlNode* root) {
  const Json::object_t* entries = pass.Entries();
  if (entries == nullptr) return;
  for (const auto& [name, value] : *entries) {
    if (value.is_null()) {
      RemoveSection(pass.arena, root, name);
    } else if (value.is_string()) {
      std::string v = Lower(value.get_ref<const std::string&>());
      if (v == "true") KeepSection(pass.arena, root, name);
      if (v == "false") RemoveSection(pass.arena, root, name);
    }
  }
}

}  // namespace docx
