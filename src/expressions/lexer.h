#pragma once
// Expression text to tokens. Internal to the package.

#include <string_view>
#include <vector>

#include "common/error.h"
#include "expressions/token.h"
#include "expressions/value.h"

namespace expressions {

// Reads every token, then checks that the parentheses balance.
common::Result<std::vector<ExpressionToken>> ParseTokens(std::string_view expression,
                                                         const FunctionTable& functions);

}  // namespace expressions
