#pragma once
// Tokens of an expression. The kind names print in syntax errors, so their texts are fixed.

#include <string_view>

#include "expressions/value.h"

namespace expressions {

enum class TokenKind {
  kUnknown = 0,
  kPrefix,
  kNumeric,
  kBoolean,
  kString,
  kPattern,
  kTime,
  kVariable,
  kFunction,
  kSeparator,
  kComparator,
  kLogicalOp,
  kModifier,
  kClause,
  kClauseClose,
  kTernary,
};

// "PREFIX", "CLAUSE_CLOSE", ...; anything outside the enumeration prints "UNKNOWN".
std::string_view TokenKindString(TokenKind kind);

struct ExpressionToken {
  TokenKind kind = TokenKind::kUnknown;
  Value value;
};

}  // namespace expressions
