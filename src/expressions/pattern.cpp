#include "expressions/pattern.h"

#include <re2/re2.h>

namespace expressions {

struct Pattern::Impl {
  explicit Impl(std::string_view src, const RE2::Options& options) : re(src, options) {}
  RE2 re;
};

common::Result<Pattern> Pattern::Compile(std::string_view source) {
  RE2::Options options;
  // The error goes back to the caller as a value; the library must not print it.
  options.set_log_errors(false);
  auto impl = std::make_shared<const Impl>(source, options);
  if (!impl->re.ok()) return common::Fail(impl->re.error());
  return Pattern(std::move(impl));
}

bool Pattern::Search(std::string_view text) const { return RE2::PartialMatch(text, impl_->re); }

const std::string& Pattern::source() const { return impl_->re.pattern(); }

}  // namespace expressions
