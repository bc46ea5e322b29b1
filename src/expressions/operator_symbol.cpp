/*
 * Maps each operator symbol to the text error messages print and to a precedence rank. The
 * operators code derives each symbol's error wording from these ranks, so changing a rank also
 * changes the wording of that symbol's type errors.
 */
#include "expressions/operator_symbol.h"

namespace expressions {

std::string_view OperatorSymbolString(OperatorSymbol s) {
  using S = OperatorSymbol;
  switch (s) {
    case S::kValue: return "VALUE";
    // Constants print nothing because their messages show the value itself.
    case S::kConstant: return "";
    case S::kNoop: return "NOOP";
    // Equality prints "=", not the "==" that was lexed.
    case S::kEqual: return "=";
    case S::kNotEqual: return "!=";
    case S::kGreater: return ">";
    case S::kLess: return "<";
    case S::kGreaterOrEqual: return ">=";
    case S::kLessOrEqual: return "<=";
    case S::kMatches: return "=~";
    case S::kNotMatches: return "!~";
    case S::kIn: return "in";
    case S::kAnd: return "&&";
    case S::kOr: return "||";
    case S::kPlus: return "+";
    case S::kMinus: return "-";
    case S::kBitAnd: return "&";
    case S::kBitOr: return "|";
    case S::kBitXor: return "^";
    case S::kShiftLeft: return "<<";
    case S::kShiftRight: return ">>";
    case S::kMultiply: return "*";
    case S::kDivide: return "/";
    case S::kModulo: return "%";
    case S::kPower: return "**";
    case S::kNegate: return "-";
    case S::kNot: return "!";
    case S::kBitNot: return "~";
    case S::kThen: return "?";
    case S::kElse: return ":";
    case S::kCoalesce: return "??";
    case S::kCall: return "";
    case S::kSeparate: return "";
  }
  // Reached only for values outside the enumerators.
  return "";
}

int OperatorPrecedence(OperatorSymbol s) {
  using S = OperatorSymbol;
  switch (s) {
    // Parentheses bind tightest.
    case S::kNoop: return 0;
    case S::kValue:
    case S::kConstant: return 1;
    // A call binds tighter than any prefix, so "-f(x)" negates the call's result.
    case S::kCall: return 2;
    case S::kNegate:
    case S::kNot:
    case S::kBitNot: return 3;
    case S::kPower: return 4;
    case S::kMultiply:
    case S::kDivide:
    case S::kModulo: return 5;
    case S::kPlus:
    case S::kMinus: return 6;
    case S::kShiftLeft:
    case S::kShiftRight: return 7;
    case S::kBitAnd:
    case S::kBitOr:
    case S::kBitXor: return 8;
    case S::kEqual:
    case S::kNotEqual:
    case S::kGreater:
    case S::kLess:
    case S::kGreaterOrEqual:
    case S::kLessOrEqual:
    case S::kMatches:
    case S::kNotMatches:
    case S::kIn: return 9;
    case S::kAnd: return 10;
    case S::kOr: return 11;
    case S::kThen:
    case S::kElse:
    case S::kCoalesce: return 12;
    case S::kSeparate: return 13;
  }
  // Values outside the enumerators rank like plain values.
  return 1;
}

}  // namespace expressions
