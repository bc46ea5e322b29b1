#pragma once
// Joining complete PDF documents into one: every object reachable from each input's
// catalog is copied, and the inputs' page trees become the kids of one new page-tree root.

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "zoVOZ/pdf_parser/limits.h"

namespace zoVOZ::pdf_parser {

// Appends the merged PDF file to `out`. Pages keep the order of `contents`; an empty list
// gives a valid file with an empty page tree. Errors name the input by its index from 0.
common::Status MergeFromContents(const std::vector<std::string_view>& contents, std::string& out,
                                 const Limits& limits = {});

// The merged PDF file's bytes.
common::Result<std::string> MergeDocuments(const std::vector<std::string_view>& pdfs,
                                           const Limits& limits = {});

}  // namespace zoVOZ::pdf_parser
