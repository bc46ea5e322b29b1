/*
 * Tests expression building and evaluation, mostly through tables of text mapped to a value or to
 * the exact error text from construction or evaluation. The fixture pins TZ to UTC and supplies
 * one parameter map whose odd names exercise bracketed names. Other tests dump the token stream
 * and check that the text round-trips, evaluate one compiled expression against changing
 * parameters, call registered functions, evaluate with type checks off, and enforce length and
 * nesting limits.
 */
#include "expressions/expression.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace expressions {
namespace {

using common::Result;

class ExpressionTest : public ::testing::Test {
 protected:
  // Dates without a zone are local; the expected texts below assume UTC.
  static void SetUpTestSuite() {
    // Date texts without a zone are read in local time, so TZ is fixed before any expression is
    // built.
    setenv("TZ", "UTC", 1);
    tzset();
  }

  // The names cover a colon, an escaped bracket, a space and the word "true", which reach a
  // parameter only in brackets. "In" is a bare name, not the in operator. i32 and u64 show that
  // integer parameters join double arithmetic.
  static MapParameters Params() {
    return MapParameters{
        {"x", 2.0},
        {"y", 3.0},
        {"s", "abc"},
        {"open", "("},
        {"lst", List{1.0, 2.0, 3.0}},
        {"PDF:currentX", 100.0},
        {"a]b", 7.0},
        {"true", 1.0},
        {"In", 5.0},
        {"my var", 4.0},
        {"i32", int32_t{7}},
        {"u64", uint64_t{9}},
    };
  }

  // Builds and evaluates; the value, or the first error's text.
  static Result<Value> Run(std::string_view text, const Parameters& params) {
    // A construction error is returned as it is, so a case can expect either stage's first error
    // text.
    auto e = NewEvaluableExpression(text);
    if (!e) return std::unexpected(e.error());
    return e->Evaluate(params);
  }
};

struct Case {
  std::string_view expr;
  Value want;                // ignored when `error` is set
  std::string_view error{};  // exact text of the construction or evaluation error
};

// V builds a case that expects a value; E builds one that expects an error and leaves want as an
// empty Value.
Case V(std::string_view e, Value v) { return {e, std::move(v)}; }
Case E(std::string_view e, std::string_view err) { return {e, Value(), err}; }

TEST_F(ExpressionTest, ValuesAndErrors) {
  // Examples: "2 ** 3 ** 2" is 64, so ** groups to the left; "-2 ** 2" is 4, so the prefix binds
  // first. "-7 % 3" is -1, keeping the dividend's sign. "-1 >> 60" is 15 because the shift treats
  // all 64 bits as unsigned. "~5.9" truncates to 5, giving -6. "1 << 64" and "1 << -1" are 0.
  const double inf = std::numeric_limits<double>::infinity();
  // Further examples: "'a' =~ 'x' ? 1 : 2" evaluates because the pattern is compiled after the
  // syntax check. A literal date joins arithmetic as epoch seconds, yet it cannot follow "+"
  // directly or be a ternary condition. Once "&&" or "||" is decided, the missing right-hand
  // parameter is never looked up.
  const Case cases[] = {
      // Precedence and association.
      V("1 + 2 * 3", 7), V("(1 + 2) * 3", 9), V("10 - 4 - 3", 3), V("100 / 10 / 5", 2),
      V("2 ** 3 ** 2", 64), V("-2 ** 2", 4), V("[x] - [y] + 1", 0), V("2 * 3 ** 2", 18),
      V("1 + 2 << 1", 6), V("1 | 2 == 3", true), V("1 < 2 == true", true),
      V("1 + 2 * 3 - 4 / 2", 5),
      // Arithmetic.
      V("7 % 3", 1), V("-7 % 3", -1), V("7 % -3", 1), V("1 / 0", inf), V("-1 / 0", -inf),
      V(".5 + 1", 1.5), V("3 - -5", 8), V("[x] * -1", -2), V("-(2 + 3)", -5),
      // Bits and shifts: truncation toward zero, unsigned shifts, counts past the width.
      V("5 & 3", 1), V("5 | 3", 7), V("6 ^ 3", 5), V("~0", -1), V("~5.9", -6),
      V("7.9 & 3", 3), V("-7.9 & -1", -7), V("1 << 3", 8), V("-1 >> 60", 15),
      V("1 << 64", 0), V("1 << -1", 0), V("1 << 63", 9223372036854775808.0),
      V("(1 << 63) >> 63", 1),
      E("10 ** 30 & 1", "Value '1e+30' cannot be used with the modifier '&', it does not fit a 64-bit integer"),
      E("1 >> (1 / 0)", "Value '+Inf' cannot be used with the modifier '>>', it does not fit a 64-bit integer"),
      E("2 ** 64 >> 1", "Value '1.8446744073709552e+19' cannot be used with the modifier '>>', it does not fit a 64-bit integer"),
      E("~(0 / 0)", "Value 'NaN' cannot be used with the prefix '~', it does not fit a 64-bit integer"),
      // Text: concatenation prints numbers in their shortest form.
      V("'a' + 1", "a1"), V("1.5 + 'x'", "1.5x"), V("'n=' + 1000000", "n=1e+06"),
      V("'v' + 0.00001", "v1e-05"), V("'v' + 0.0001", "v0.0001"), V("'' + true", "true"),
      V("'s' + (1, 'b')", "s[1 b]"), V("'it\\'s' + \"\"", "it's"), E("\"a'\" + 1", "Unclosed string literal"),
      E("'abc' - 1", "Value 'abc' cannot be used with the modifier '-', it is not a number"),
      E("true + 1", "Value 'true' cannot be used with the modifier '+', it is not a number"),
      E("(1 +)", "Value '1' cannot be used with the modifier '+', it is not a number"),
      // Comparisons.
      V("'b' > 'a'", true), V("'B' < 'a'", true), V("2 >= 2", true), V("1 == 1", true),
      V("1 == '1'", false), V("1 != '1'", true), V("0 == -0", true), V("(0 / 0) == (0 / 0)", false),
      V("(0 / 0) < 1", false), V("(1, 2) == (1, 2)", true),
      E("1 < 'a'", "Value '1' cannot be used with the comparator '<', it is not a number"),
      E("true >= false", "Value 'true' cannot be used with the comparator '>=', it is not a number"),
      // Regular expressions, constant and from parameters.
      V("'abc' =~ 'b'", true), V("'abc' =~ '^b'", false), V("'abc' !~ 'x'", true),
      V("[s] =~ '^a.c$'", true), V("'xabcx' =~ [s]", true), V("'ABC' =~ '(?i)abc'", true),
      E("1 =~ 'a'", "Value '1' cannot be used with the comparator '=~', it is not a number"),
      E("'a' =~ [open]", "Unable to compile regexp pattern '(': missing ): ("),
      E("[s] =~ '('", "missing ): ("),
      // Lists and membership.
      V("3 in (1, 2, 3)", true), V("4 in (1, 2, 3)", false), V("'2' in (1, 2)", false),
      V("[x] in [lst]", true), V("x IN (1, [x])", true), V("(1, 2) in (0, (1, 2))", true), V("(1, 2) in ((1, 2), 3)", false),
      V("(1, 2), 3", List{1.0, 2.0, 3.0}), V("1, (2, 3)", List{1.0, List{2.0, 3.0}}),
      E("3 in 3", "Value '3' cannot be used with the comparator 'in', it is not a number"),
      // Logic; the right side of a decided operator is never read.
      V("false && [missing]", false), V("true || [missing]", true), V("!true", false),
      V("!(1 > 2)", true), V("true && !false", true),
      E("true && 1", "Value '1' cannot be used with the logical operator '&&', it is not a bool"),
      E("[missing] || true", "No parameter 'missing' found."),
      E("!1", "Value '1' cannot be used with the prefix '!'"),
      E("-'a' + 1", "Cannot transition token types from PREFIX [-] to STRING [a]"),
      // Conditionals: a chain picks the first true branch.
      V("false ? 1 : 2", 2), V("true ? 1 : 2", 1), V("false ? [missing] : 2", 2),
      V("true ? 1 : [missing]", 1), V("false ? 1", Value()),
      V("true ? 1 : false ? 2 : 3", 1), V("false ? 1 : true ? 2 : 3", 2),
      V("false ? 1 : false ? 2 : 3", 3), V("true ? false : true ? 2 : 3", false),
      V("[x] > 1 ? 'big' : 'small'", "big"), V("[x] > 1 ? -1 : 1", -1),
      E("1 ? 2 : 3", "Value '1' cannot be used with the ternary operator '?', it is not a bool"),
      // Coalescing: a missing parameter is an error, not an empty value.
      V("[x] ?? 5", 2), V("(false ? 1) ?? 5", 5), V("(false ? 1) ?? (false ? 2) ?? 6", 6),
      E("[missing] ?? 5", "No parameter 'missing' found."),
      // Dates take part as whole seconds since the epoch.
      V("'2024-03-05' > 0", true), V("'2024-03-05T00:00:00Z' == 1709596800", true),
      V("'2024-03-05T03:00:00+03:00' == '2024-03-05'", true), V("'2024-3-5' + ''", "2024-3-5"),
      // Names.
      V("[PDF:currentX] + 1", 101), V("[a\\]b]", 7), V("[true]", 1), V("In + 1", 6),
      V("[my var] * 2", 8), V("1\u00A0+\u20032", 3), V("[i32] + 0.5", 7.5), V("[u64] / 2", 4.5), V("()", Value()),
      E("[missing] + 1", "No parameter 'missing' found."),
      E("ширина * 2", "No parameter 'ширина' found."),
      // Lexer errors.
      E("", "Unexpected end of expression"), E("   ", "Unexpected end of expression"),
      E("1 +", "Unexpected end of expression"), E("1,", "Unexpected end of expression"),
      E("1.2.3", "Unable to parse numeric value '1.2.3' to float64\n"),
      E(".", "Unable to parse numeric value '.' to float64\n"),
      E("\u0663 + 1", "Unable to parse numeric value '\u0663' to float64\n"),
      E("[abc", "Unclosed parameter bracket"), E("[abc\\", "Unclosed parameter bracket"),
      E("'abc", "Unclosed string literal"), E("'it's'", "Unclosed string literal"),
      E("'abc\\", "Unclosed string literal"),
      E("a+-b", "Invalid token: '+-'"), E("a+[b]", "Invalid token: '+['"),
      E("-.5", "Invalid token: '-.'"), E("1 $ 2", "Invalid token: '$'"),
      E("1 ! 2", "Invalid token: '!'"),
      // Balance and syntax errors.
      E("(1 + 2", "Unbalanced parenthesis"), E("1 (", "Unbalanced parenthesis"),
      E(")(", "Cannot transition token types from UNKNOWN [<nil>] to CLAUSE_CLOSE [41]"),
      E("+1", "Cannot transition token types from UNKNOWN [<nil>] to MODIFIER [+]"),
      E("1 (2)", "Cannot transition token types from NUMERIC [1] to CLAUSE [40]"),
      E("max(1, 2)", "Undefined function max"),
      E("1 + '2024-03-05'",
        "Cannot transition token types from MODIFIER [+] to TIME [2024-03-05 00:00:00 +0000 UTC]"),
      E("'2024-03-05T01:02:03.5+03:00' ? 1 : 2",
        "Cannot transition token types from TIME [2024-03-05 01:02:03.5 +0300 +0300] to TERNARY [?]"),
      V("'a' =~ 'x' ? 1 : 2", 2),  // the pattern is compiled after the syntax check
      // Tokens the grammar lets through but no operator can attach.
      E("(1) 2", "Unable to plan token kind: 'NUMERIC', value: '2'"),
      E("(1)(2)", "Unable to plan token kind: 'CLAUSE', value: '40'"),
      E("1 ? , 2", "Unable to plan token kind: 'SEPARATOR', value: ','"),
  };
  const MapParameters params = Params();
  for (const Case& c : cases) {
    auto got = Run(c.expr, params);
    if (!c.error.empty()) {
      // The streamed message is evaluated only when the assertion fails, that is when got holds a
      // value, so dereferencing it there is valid.
      ASSERT_FALSE(got.has_value()) << c.expr << " gave " << FormatValue(*got);
      EXPECT_EQ(got.error().message, c.error) << c.expr;
      continue;
    }
    // got.error() is read only on failure, when there is no value.
    ASSERT_TRUE(got.has_value()) << c.expr << ": " << got.error().message;
    // DeepEqual compares lists element by element, so the nested list cases compare by value.
    EXPECT_TRUE(DeepEqual(*got, c.want))
        << c.expr << " gave " << FormatValue(*got) << ", want " << FormatValue(c.want);
  }
}

// Joins each token's kind name and printed value with spaces; parentheses print as their character
// codes, 40 and 41.
std::string DumpTokens(const EvaluableExpression& e) {
  std::string out;
  for (const ExpressionToken& t : e.Tokens()) {
    if (!out.empty()) out += ' ';
    out += TokenKindString(t.kind);
    out += " [" + FormatValue(t.value) + "]";
  }
  return out;
}

TEST_F(ExpressionTest, Tokens) {
  // Registering "max" makes "max(" a FUNCTION token; without it, construction fails with
  // "Undefined function max".
  FunctionTable functions{{"max", [](std::span<const Value>) -> Result<Value> { return 0.0; }}};
  constexpr std::pair<std::string_view, std::string_view> kCases[] = {
      {"[PDF:currentX] + 1", "VARIABLE [PDF:currentX] MODIFIER [+] NUMERIC [1]"},
      {"-5", "PREFIX [-] NUMERIC [5]"},
      {"(-5)", "CLAUSE [40] PREFIX [-] NUMERIC [5] CLAUSE_CLOSE [41]"},
      {"3 - -5", "NUMERIC [3] MODIFIER [-] PREFIX [-] NUMERIC [5]"},
      {"3 - 5", "NUMERIC [3] MODIFIER [-] NUMERIC [5]"},
      {"a ? -1 : 1", "VARIABLE [a] TERNARY [?] PREFIX [-] NUMERIC [1] TERNARY [:] NUMERIC [1]"},
      {"x IN (1)", "VARIABLE [x] COMPARATOR [in] CLAUSE [40] NUMERIC [1] CLAUSE_CLOSE [41]"},
      {"In", "VARIABLE [In]"},
      {"true", "BOOLEAN [true]"},
      {"[true]", "VARIABLE [true]"},
      {"'2024-03-05'", "TIME [2024-03-05 00:00:00 +0000 UTC]"},
      {"'2024-3-5'", "STRING [2024-3-5]"},
      {"a =~ 'b.'", "VARIABLE [a] COMPARATOR [=~] PATTERN [b.]"},
      {"a == 'b.'", "VARIABLE [a] COMPARATOR [==] STRING [b.]"},
      {"max(1, 2)", "FUNCTION [max] CLAUSE [40] NUMERIC [1] SEPARATOR [,] NUMERIC [2] CLAUSE_CLOSE [41]"},
      {"a_1 ?? b", "VARIABLE [a_1] TERNARY [??] VARIABLE [b]"},
  };
  for (auto [text, want] : kCases) {
    auto e = NewEvaluableExpressionWithFunctions(text, functions);
    ASSERT_TRUE(e.has_value()) << text << ": " << e.error().message;
    EXPECT_EQ(DumpTokens(*e), want) << text;
    // String() returns the exact source text, spacing included.
    EXPECT_EQ(e->String(), text);
  }
}

TEST_F(ExpressionTest, OneExpressionManyParameterSets) {
  // 100 + 2 × 20 − 10 gives 130; raising SAVED:top to 30 gives 150 without rebuilding the
  // expression.
  auto e = NewEvaluableExpression("[PDF:currentY] + 2 * [SAVED:top] - 10");
  ASSERT_TRUE(e.has_value());
  MapParameters p{{"PDF:currentY", 100.0}, {"SAVED:top", 20.0}};
  EXPECT_EQ(e->EvaluateNumber(p).value(), 130);
  p.Set("SAVED:top", 30.0);
  EXPECT_EQ(e->EvaluateNumber(p).value(), 150);
  // Evaluate() with no parameters fails on the first name it needs.
  EXPECT_EQ(e->Evaluate().error().message, "No parameter 'PDF:currentY' found.");
  auto text = NewEvaluableExpression("'a' + 1");
  // EvaluateNumber refuses a non-number result, here the text "a1" built by concatenation.
  EXPECT_EQ(text->EvaluateNumber(p).error().message, "Value 'a1' is not a number");
}

TEST_F(ExpressionTest, FunctionsReceiveTheirArguments) {
  // count returns its argument count as its result and fail always returns an error; "false &&
  // fail()" gives false because the call is never made, and the prefix in "-count(1, 2)" applies
  // to the call's result.
  FunctionTable functions{
      {"count", [](std::span<const Value> args) -> Result<Value> { return args.size(); }},
      {"fail", [](std::span<const Value>) -> Result<Value> { return common::Fail("boom"); }},
  };
  constexpr std::pair<std::string_view, std::string_view> kCases[] = {
      {"count()", "0"}, {"count(7)", "1"}, {"count(1, 2, 3)", "3"}, {"count(1) + 1", "2"},
      {"-count(1, 2)", "-2"}, {"fail(1)", "boom"}, {"false && fail()", "false"},
  };
  for (auto [text, want] : kCases) {
    auto e = NewEvaluableExpressionWithFunctions(text, functions);
    ASSERT_TRUE(e.has_value()) << text << ": " << e.error().message;
    auto v = e->Evaluate();
    EXPECT_EQ(v ? FormatValue(*v) : v.error().message, want) << text;
  }
}

TEST_F(ExpressionTest, UncheckedOperandsStillFailCleanly) {
  constexpr std::pair<std::string_view, std::string_view> kCases[] = {
      {"'a' - 1", "Value 'a' cannot be used with the modifier '-', it is not a number"},
      {"- [s]", "Value 'abc' cannot be used with the prefix '-'"},
      {"1 ? 2 : 3", "Value '1' cannot be used with the ternary operator '?', it is not a bool"},
      {"[x] =~ 'a'", "Value '2' cannot be used with the comparator '=~', it is not a number"},
      {"1 in [x]", "Value '2' cannot be used with the comparator 'in', it is not a number"},
      {"[s] && true", "Value 'abc' cannot be used with the logical operator '&&', it is not a bool"},
  };
  const MapParameters params = Params();
  for (auto [text, want] : kCases) {
    auto e = NewEvaluableExpression(text);
    ASSERT_TRUE(e.has_value()) << text;
    // With type checks turned off, construction succeeds, and each bad operand is still refused
    // during evaluation with the message shown.
    e->SetChecksTypes(false);
    auto v = e->Evaluate(params);
    ASSERT_FALSE(v.has_value()) << text;
    EXPECT_EQ(v.error().message, want) << text;
  }
}

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST_F(ExpressionTest, LengthAndDepthLimits) {
  // A small limit of 16 levels and 4096 bytes keeps the cases short; the cases at the end use the
  // defaults.
  const Limits limits{.max_length_bytes = 4096, .max_depth = 16};
  const MapParameters params = Params();
  auto run = [&](const std::string& text) -> Result<Value> {
    auto e = NewEvaluableExpression(text, limits);
    if (!e) return std::unexpected(e.error());
    return e->Evaluate(params);
  };
  const std::string too_deep = "Expression nested too deeply: the limit is 16 levels";
  // Parentheses, prefixes and calls count; at the limit the expression still works.
  EXPECT_EQ(run(Repeat("(", 16) + "[x]" + Repeat(")", 16)).value().number()[0], 2);
  EXPECT_EQ(run(Repeat("(", 17) + "[x]" + Repeat(")", 17)).error().message, too_deep);
  EXPECT_EQ(run(Repeat("-(", 17) + "[x]" + Repeat(")", 17)).error().message, too_deep);
  // 2000 levels give the same depth error rather than exhausting the stack.
  EXPECT_EQ(run(Repeat("(", 2000) + "1" + Repeat(")", 2000)).error().message, too_deep);
  // So do chained conditionals, which group to the right.
  EXPECT_EQ(run(Repeat("false ? 1 : ", 17) + "[x]").error().message, too_deep);
  EXPECT_EQ(run(Repeat("false ? 1 : ", 15) + "[x]").value().number()[0], 2);
  // A long left-associative chain is flat.
  EXPECT_EQ(run("[x]" + Repeat(" + [x]", 500)).value().number()[0], 1002);
  // Length is checked first: 4097 spaces fail as too long instead of as an unexpected end of
  // expression.
  EXPECT_EQ(run(std::string(4097, ' ')).error().message,
            "Expression too long: 4097 bytes, the limit is 4096");

  // The defaults take deep but sane input and refuse a hostile one without exhausting the
  // stack.
  auto deepest = NewEvaluableExpression(Repeat("-(", 128) + "[x]" + Repeat(")", 128));
  ASSERT_TRUE(deepest.has_value());
  EXPECT_EQ(deepest->EvaluateNumber(params).value(), 2);
  auto hostile = NewEvaluableExpression(Repeat("(", 30000) + "1" + Repeat(")", 30000));
  EXPECT_EQ(hostile.error().message, "Expression nested too deeply: the limit is 256 levels");
  // 10001 terms of [x] sum to 20002, so a very long flat sum passes the default limits.
  auto sum = NewEvaluableExpression("[x]" + Repeat(" + [x]", 10000));
  ASSERT_TRUE(sum.has_value());
  EXPECT_EQ(sum->EvaluateNumber(params).value(), 20002);
}

}  // namespace
}  // namespace expressions
