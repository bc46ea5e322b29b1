#pragma once
// A compiled regular expression: Perl-style syntax, leftmost-first, matched in linear time.
// Copies share one immutable compiled program, so a pattern may be used by many threads.

#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace expressions {

class Pattern {
 public:
  // Fails with the compiler's own error text.
  static common::Result<Pattern> Compile(std::string_view source);

  // True when the pattern matches anywhere in `text` (unanchored search).
  bool Search(std::string_view text) const;
  const std::string& source() const;

  // Patterns are equal when compiled from the same text.
  friend bool operator==(const Pattern& a, const Pattern& b) { return a.source() == b.source(); }

 private:
  struct Impl;
  explicit Pattern(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

}  // namespace expressions
