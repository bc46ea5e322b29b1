/*
 * Maps each token kind to the fixed upper-case name that syntax errors print.
 */
#include "expressions/token.h"

namespace expressions {

std::string_view TokenKindString(TokenKind kind) {
  switch (kind) {
    case TokenKind::kPrefix: return "PREFIX";
    case TokenKind::kNumeric: return "NUMERIC";
    case TokenKind::kBoolean: return "BOOLEAN";
    case TokenKind::kString: return "STRING";
    case TokenKind::kPattern: return "PATTERN";
    case TokenKind::kTime: return "TIME";
    case TokenKind::kVariable: return "VARIABLE";
    case TokenKind::kFunction: return "FUNCTION";
    case TokenKind::kSeparator: return "SEPARATOR";
    case TokenKind::kComparator: return "COMPARATOR";
    case TokenKind::kLogicalOp: return "LOGICALOP";
    case TokenKind::kModifier: return "MODIFIER";
    case TokenKind::kClause: return "CLAUSE";
    case TokenKind::kClauseClose: return "CLAUSE_CLOSE";
    case TokenKind::kTernary: return "TERNARY";
    // kUnknown leaves the switch so that it shares the final return with any value cast from
    // outside the enumeration.
    case TokenKind::kUnknown: break;
  }
  return "UNKNOWN";
}

}  // namespace expressions
