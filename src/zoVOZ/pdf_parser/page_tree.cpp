/*
 * Walks a page tree depth first without recursion. An explicit stack of Frames holds each open
 * Pages node and the index of its next kid. The `enter` lambda loads one reference through
 * `lookup`: a Page goes straight to `on_page` together with the dictionaries of the nodes on the
 * stack, and a Pages node is pushed. The visited set and the depth check both run before the
 * lookup. It returns the number of pages reported, or the first error from lookup, on_page or a
 * malformed node.
 */
#include "zoVOZ/pdf_parser/page_tree.h"

#include <unordered_set>

#include <fmt/format.h>

namespace zoVOZ::pdf_parser {

common::Result<std::uint64_t> WalkPageTree(
    Ref root, const std::function<common::Result<Object>(Ref)>& lookup,
    const std::function<common::Status(Ref, const Dictionary&, const std::vector<const Dictionary*>&)>& on_page,
    const Limits& limits) {
  struct Frame {
    Ref ref;
    Object node;
    // Index into this node's Kids of the next child to enter; it is advanced before the child is
    // entered, so returning to this frame never revisits a kid.
    std::size_t next_kid = 0;
  };
  std::vector<Frame> stack;
  std::vector<const Dictionary*> ancestors;
  // Keyed on object number alone, so two references differing only in generation count as the same
  // node.
  std::unordered_set<std::uint32_t> visited;
  std::uint64_t pages = 0;

  // Loads a node; a leaf is reported at once, an inner node is pushed.
  auto enter = [&](Ref r) -> common::Status {
    if (!visited.insert(r.num).second) {
      return common::Failf("error getPages: page tree reaches {} twice (Kids lead back to an ancestor)",
                           FormatRef(r));
    }
    // Checked before the lookup and for leaves too: with a limit of 3, a node entered while three
    // Pages nodes are open fails even if it is a Page.
    if (static_cast<int>(stack.size()) >= limits.max_page_tree_depth) {
      return common::Failf("error getPages: page tree deeper than {}", limits.max_page_tree_depth);
    }
    auto node = lookup(r);
    if (!node) return std::unexpected(common::Within("error getPages", node.error()));
    const Dictionary* d = node->AsDict();
    if (!d) return common::Fail("error getPages: pageNode not a dictionary");
    const Object* type = d->Find("Type");
    if (!type || !type->AsName()) {
      return common::Failf("error getPages: page tree node {} has no Type name", FormatRef(r));
    }
    if (*type->AsName() == "Page") {
      ++pages;
      // Rebuilt from the stack for each page, so its contents change from one on_page call to the
      // next.
      ancestors.clear();
      for (const Frame& f : stack) ancestors.push_back(f.node.AsDict());
      return on_page(r, *d, ancestors);
    }
    // A Type other than Page or Pages ends the walk, with the Type name itself as the message.
    if (*type->AsName() != "Pages") return common::Fail(*type->AsName());
    const Object* kids = d->Find("Kids");
    if (!kids || !kids->AsArray()) {
      return common::Failf("error getPages: page tree node {} has no Kids array", FormatRef(r));
    }
    // Kids was checked here, so the loop below dereferences Find("Kids")->AsArray() without
    // checking again.
    stack.push_back(Frame{r, std::move(*node), 0});
    return {};
  };

  if (auto st = enter(root); !st) return std::unexpected(st.error());
  while (!stack.empty()) {
    // A reference into the stack, so it is not used after enter() may push; that is why enter is
    // the last step of each iteration.
    Frame& f = stack.back();
    const auto& kids = f.node.AsDict()->Find("Kids")->AsArray()->items;
    // An exhausted node is popped and the walk resumes at its parent's next_kid.
    if (f.next_kid >= kids.size()) {
      stack.pop_back();
      continue;
    }
    const Object& kid = kids[f.next_kid++];
    // Direct dictionaries in Kids are refused; every kid must be a reference so the visited check
    // can apply.
    if (!kid.AsRef()) return common::Failf("error getPages: Kids of {} holds a {}, not a reference",
                                           FormatRef(f.ref), kid.TypeName());
    if (auto st = enter(*kid.AsRef()); !st) return std::unexpected(st.error());
  }
  return pages;
}

}  // namespace zoVOZ::pdf_parser
