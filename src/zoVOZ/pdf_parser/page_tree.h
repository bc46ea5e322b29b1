#pragma once
// Walking a page tree (internal to the package). The walk is iterative and refuses a tree
// in which a node is reached twice (Kids that lead back to an ancestor, or a node shared by
// two parents), so hostile trees can neither loop nor multiply pages.

#include <cstdint>
#include <functional>
#include <vector>

#include "common/error.h"
#include "zoVOZ/pdf_parser/limits.h"
#include "zoVOZ/pdf_parser/object.h"

namespace zoVOZ::pdf_parser {

// `lookup` gives a node's object. `on_page` is called for each page in document order with
// its reference, its dictionary and its ancestors' dictionaries (root first).
common::Result<std::uint64_t> WalkPageTree(
    Ref root, const std::function<common::Result<Object>(Ref)>& lookup,
    const std::function<common::Status(Ref, const Dictionary&, const std::vector<const Dictionary*>&)>& on_page,
    const Limits& limits);

}  // namespace zoVOZ::pdf_parser
