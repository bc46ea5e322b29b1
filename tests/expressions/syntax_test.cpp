// The two syntax-check errors the lexer can never provoke, driven with hand-made tokens.

#include "expressions/syntax.h"

#include <gtest/gtest.h>

namespace expressions {
namespace {

TEST(SyntaxTest, ErrorsUnreachableFromText) {
  const std::vector<ExpressionToken> nil_number = {{TokenKind::kNumeric, Value()}};
  EXPECT_EQ(CheckExpressionSyntax(nil_number).error().message,
            "Token kind 'NUMERIC' cannot have a nil value");
  // Empty values are allowed where the table says so.
  const std::vector<ExpressionToken> nil_clause = {{TokenKind::kClause, Value()},
                                                   {TokenKind::kClauseClose, Value()}};
  EXPECT_TRUE(CheckExpressionSyntax(nil_clause).has_value());

  EXPECT_EQ(GetLexerStateForToken(static_cast<TokenKind>(99)).error().message,
            "No lexer state found for token kind 'UNKNOWN'\n");
  EXPECT_EQ(TokenKindString(static_cast<TokenKind>(16)), "UNKNOWN");
}

}  // namespace
}  // namespace expressions
