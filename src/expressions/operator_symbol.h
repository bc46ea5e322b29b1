#pragma once
// What one evaluation stage does, with the text type errors show and its precedence.

#include <string_view>

namespace expressions {

enum class OperatorSymbol {
  kValue = 0,
  kConstant,
  kNoop,
  kEqual,
  kNotEqual,
  kGreater,
  kLess,
  kGreaterOrEqual,
  kLessOrEqual,
  kMatches,
  kNotMatches,
  kIn,
  kAnd,
  kOr,
  kPlus,
  kMinus,
  kBitAnd,
  kBitOr,
  kBitXor,
  kShiftLeft,
  kShiftRight,
  kMultiply,
  kDivide,
  kModulo,
  kPower,
  kNegate,
  kNot,
  kBitNot,
  kThen,
  kElse,
  kCoalesce,
  kCall,
  kSeparate,
};

// "+", "&&", "in", ...; `kEqual` prints "=" and constants, calls and separators print
// nothing.
std::string_view OperatorSymbolString(OperatorSymbol s);

// Lower binds tighter: 0 parentheses, 1 values, 2 calls, 3 prefix operators, 4 "**",
// 5 multiplicative, 6 additive, 7 shifts, 8 bitwise, 9 comparators, 10 "&&", 11 "||",
// 12 conditionals, 13 ",". The planner's levels follow the same order.
int OperatorPrecedence(OperatorSymbol s);

}  // namespace expressions
