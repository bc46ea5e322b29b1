#pragma once
// Bounds on one expression. Expressions come from client scripts, so their size and nesting
// are capped before any recursive step can run away with the stack.

#include <cstddef>

namespace expressions {

struct Limits {
  // Bytes of expression text.
  size_t max_length_bytes = 64 * 1024;
  // Nesting of parentheses, prefix operators and calls, and the evaluation depth they and
  // chained conditionals imply. A left-associative chain (a sum of many terms) is flat and
  // does not count.
  int max_depth = 256;
};

}  // namespace expressions
