#pragma once
// Which token kind may follow which, and the checks run on a token list before planning.
// Internal to the package.

#include <span>
#include <vector>

#include "common/error.h"
#include "expressions/token.h"

namespace expressions {

struct LexerState {
  TokenKind kind;
  bool may_end;       // an expression may end after a token of this kind
  bool may_be_empty;  // a token of this kind may carry the empty value
  unsigned next;      // bit (1 << kind) set for every kind allowed next

  bool CanTransitionTo(TokenKind k) const { return (next >> static_cast<unsigned>(k)) & 1u; }
};

// The state before the first token.
const LexerState& InitialLexerState();
common::Result<const LexerState*> GetLexerStateForToken(TokenKind kind);

// "Unbalanced parenthesis" when "(" and ")" do not pair up in number.
common::Status CheckBalance(std::span<const ExpressionToken> tokens);
common::Status CheckExpressionSyntax(std::span<const ExpressionToken> tokens);
// Compiles the string operand of "=~" and "!~" into a pattern token.
common::Status OptimizeTokens(std::vector<ExpressionToken>& tokens);

}  // namespace expressions
