/*
 * Checks a token list before it is planned. A constant table of lexer states gives, for each token
 * kind, whether an expression may end there, whether its value may be empty, and which kinds may
 * follow it. CheckExpressionSyntax walks the tokens from the initial state and looks up each next
 * state by kind. CheckBalance only counts parentheses. OptimizeTokens rewrites, in place, the
 * string operand of a match operator into a compiled pattern. Lookups return pointers into the
 * constant array, so they stay valid for the program's life.
 */
#include "expressions/syntax.h"

#include <initializer_list>

#include "expressions/pattern.h"

namespace expressions {

namespace {

using K = TokenKind;

// Sets bit (1 << kind) for each listed kind, e.g. {kPrefix, kNumeric} gives 2 | 4 = 6. The largest
// kind is 15, so every bit fits in an unsigned.
constexpr unsigned Mask(std::initializer_list<TokenKind> kinds) {
  unsigned m = 0;
  for (TokenKind k : kinds) m |= 1u << static_cast<unsigned>(k);
  return m;
}

// Row 0 is the initial state. The asymmetries (no TERNARY after TIME or PATTERN, no TIME or
// PATTERN after MODIFIER, ")" allowed after an operator) are part of the grammar.
constexpr LexerState kStates[] = {
    {K::kUnknown, false, true,
     Mask({K::kPrefix, K::kNumeric, K::kBoolean, K::kVariable, K::kPattern, K::kFunction,
           K::kString, K::kTime, K::kClause})},
    {K::kClause, false, true,
     Mask({K::kPrefix, K::kNumeric, K::kBoolean, K::kVariable, K::kPattern, K::kFunction,
           K::kString, K::kTime, K::kClause, K::kClauseClose})},
    {K::kClauseClose, true, true,
     Mask({K::kComparator, K::kModifier, K::kNumeric, K::kBoolean, K::kVariable, K::kString,
           K::kPattern, K::kTime, K::kClause, K::kClauseClose, K::kLogicalOp, K::kTernary,
           K::kSeparator})},
    {K::kNumeric, true, false,
     Mask({K::kModifier, K::kComparator, K::kLogicalOp, K::kClauseClose, K::kTernary,
           K::kSeparator})},
    {K::kBoolean, true, false,
     Mask({K::kModifier, K::kComparator, K::kLogicalOp, K::kClauseClose, K::kTernary,
           K::kSeparator})},
    {K::kString, true, false,
     Mask({K::kModifier, K::kComparator, K::kLogicalOp, K::kClauseClose, K::kTernary,
           K::kSeparator})},
    {K::kTime, true, false,
     Mask({K::kModifier, K::kComparator, K::kLogicalOp, K::kClauseClose, K::kSeparator})},
    {K::kPattern, true, false,
     Mask({K::kModifier, K::kComparator, K::kLogicalOp, K::kClauseClose, K::kSeparator})},
    {K::kVariable, true, false,
     Mask({K::kModifier, K::kComparator, K::kLogicalOp, K::kClauseClose, K::kTernary,
           K::kSeparator})},
    {K::kModifier, false, false,
     Mask({K::kPrefix, K::kNumeric, K::kVariable, K::kFunction, K::kString, K::kBoolean,
           K::kClause, K::kClauseClose})},
    {K::kComparator, false, false,
     Mask({K::kPrefix, K::kNumeric, K::kBoolean, K::kVariable, K::kFunction, K::kString,
           K::kTime, K::kClause, K::kClauseClose, K::kPattern})},
    {K::kLogicalOp, false, false,
     Mask({K::kPrefix, K::kNumeric, K::kBoolean, K::kVariable, K::kFunction, K::kString,
           K::kTime, K::kClause, K::kClauseClose})},
    {K::kPrefix, false, false,
     Mask({K::kNumeric, K::kBoolean, K::kVariable, K::kFunction, K::kClause, K::kClauseClose})},
    {K::kTernary, false, false,
     Mask({K::kPrefix, K::kNumeric, K::kBoolean, K::kString, K::kTime, K::kVariable,
           K::kFunction, K::kClause, K::kSeparator})},
    {K::kFunction, false, false, Mask({K::kClause})},
    {K::kSeparator, false, true,
     Mask({K::kPrefix, K::kNumeric, K::kBoolean, K::kString, K::kTime, K::kVariable,
           K::kFunction, K::kClause})},
};

// Renders a kind and its value for error messages, e.g. NUMERIC with 42 gives "NUMERIC [42]".
std::string KindAndValue(TokenKind kind, const Value& value) {
  std::string out(TokenKindString(kind));
  out += " [";
  AppendValue(out, value);
  out += ']';
  return out;
}

}  // namespace

const LexerState& InitialLexerState() { return kStates[0]; }

common::Result<const LexerState*> GetLexerStateForToken(TokenKind kind) {
  // Linear scan where the first match wins; kUnknown finds row 0, the initial state.
  for (const LexerState& s : kStates)
    if (s.kind == kind) return &s;
  return common::Failf("No lexer state found for token kind '{}'\n", TokenKindString(kind));
}

common::Status CheckBalance(std::span<const ExpressionToken> tokens) {
  // Only the final count is compared. Depth may dip below zero on the way, so ")(" sums to 0 and
  // passes here, and the order of parentheses is left to the syntax check.
  long depth = 0;
  for (const ExpressionToken& t : tokens) {
    if (t.kind == TokenKind::kClause) ++depth;
    if (t.kind == TokenKind::kClauseClose) --depth;
  }
  if (depth != 0) return common::Fail("Unbalanced parenthesis");
  return {};
}

common::Status CheckExpressionSyntax(std::span<const ExpressionToken> tokens) {
  // An empty token list never leaves the initial state, whose may_end is false, so it fails with
  // "Unexpected end of expression".
  const LexerState* state = &InitialLexerState();
  const ExpressionToken* previous = nullptr;
  static const Value kNil;
  for (const ExpressionToken& token : tokens) {
    // No row's mask contains kUnknown, so a token of that kind always stops here.
    if (!state->CanTransitionTo(token.kind)) {
      // VARIABLE's row does not allow CLAUSE, so a name lexed as a variable and followed by "(" is
      // reported as an undefined function instead of as a bad transition.
      if (previous != nullptr && previous->kind == TokenKind::kVariable &&
          token.kind == TokenKind::kClause)
        return common::Fail("Undefined function " + FormatValue(previous->value));
      // Before the first token previous is null, so the initial state prints as "UNKNOWN [<nil>]".
      return common::Fail("Cannot transition token types from " +
                          KindAndValue(state->kind, previous ? previous->value : kNil) + " to " +
                          KindAndValue(token.kind, token.value));
    }
    // Every kind except kUnknown has a row, and kUnknown never gets past the check above, so this
    // lookup only fails if the table loses a row.
    auto next = GetLexerStateForToken(token.kind);
    if (!next) return std::unexpected(next.error());
    state = *next;
    // Checked against the new token's own row. CLAUSE, CLAUSE_CLOSE and SEPARATOR may carry the
    // empty value; every other kind reached here may not.
    if (!state->may_be_empty && token.value.empty())
      return common::Failf("Token kind '{}' cannot have a nil value", TokenKindString(token.kind));
    previous = &token;
  }
  // The last token's row decides: only NUMERIC, BOOLEAN, STRING, TIME, PATTERN, VARIABLE and
  // CLAUSE_CLOSE may end an expression.
  if (!state->may_end) return common::Fail("Unexpected end of expression");
  return {};
}

common::Status OptimizeTokens(std::vector<ExpressionToken>& tokens) {
  // Writing the bound as i + 1 < size handles the empty vector without unsigned underflow. Tokens
  // are changed in place, so a compile error part way leaves the earlier operands already
  // converted.
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    const ExpressionToken& op = tokens[i];
    if (op.kind != TokenKind::kComparator) continue;
    const std::string* text = op.value.string();
    // Only the two match operators qualify; other comparators, and comparators whose value is not
    // a string, are skipped.
    if (text == nullptr || (*text != "=~" && *text != "!~")) continue;
    ExpressionToken& operand = tokens[i + 1];
    // An operand of any other kind, such as a variable, is left as it is.
    if (operand.kind != TokenKind::kString) continue;
    auto pattern = Pattern::Compile(*operand.value.string());
    if (!pattern) return std::unexpected(pattern.error());
    operand.kind = TokenKind::kPattern;
    operand.value = Value(std::move(*pattern));
  }
  return {};
}

}  // namespace expressions
