#pragma once
// Bounds applied to every PDF read from a client. Each one stops a class of hostile file
// (deflate bombs, deeply nested arrays, reference chains, absurd object counts) with an
// error long before memory or the stack runs out.

#include <cstddef>
#include <cstdint>

namespace zoVOZ::pdf_parser {

struct Limits {
  // Decoded size of one stream (content, object stream, cross-reference stream).
  std::size_t max_stream_bytes = std::size_t{256} << 20;
  // Decoded bytes of all object and cross-reference streams of one file together.
  std::size_t max_file_decoded_bytes = std::size_t{1} << 30;
  // Nesting of arrays and dictionaries inside one object.
  int max_depth = 256;
  // Highest object number (plus one) a file may use, and objects one merge may write.
  std::uint32_t max_objects = 4'000'000;
  // Cross-reference sections followed through Prev and XRefStm.
  int max_xref_sections = 4096;
  // Indirect Length and object-stream hops while fetching one object.
  int max_resolve_depth = 16;
  // Page-tree depth; real trees are a handful of levels deep.
  int max_page_tree_depth = 256;
};

}  // namespace zoVOZ::pdf_parser
