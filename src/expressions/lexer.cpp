/*
 * Turns expression text into tokens. The text is first decoded to code points; ReadToken then
 * skips spaces, picks a token kind from the first character and reads the rest of the run with
 * ReadUntilFalse. ParseTokens passes a lexer state from token to token, where each token's kind
 * chooses the next state, and ReadToken uses that state only to decide whether "-", "!" or "~" may
 * be a prefix. Words found in the caller's function table become function tokens. Once every token
 * is read, the parentheses of the whole list are checked for balance.
 */
#include "expressions/lexer.h"

#include <array>
#include <charconv>

#include "expressions/date.h"
#include "expressions/syntax.h"
#include "expressions/unicode.h"

namespace expressions {

namespace {

// These texts must match an operator run exactly. They are tried in the order prefix, modifier,
// logical, comparator, ternary, so "-" is a prefix only when the state allows one and a modifier
// otherwise.
constexpr std::array<std::string_view, 3> kPrefixTexts = {"-", "!", "~"};
constexpr std::array<std::string_view, 11> kModifierTexts = {"+", "-", "*", "/", "%", "**",
                                                             "&", "|", "^", ">>", "<<"};
constexpr std::array<std::string_view, 2> kLogicalTexts = {"&&", "||"};
// An operator run ends at letters, so it never reads "in"; the letter branch makes that comparator
// directly.
constexpr std::array<std::string_view, 9> kComparatorTexts = {"==", "!=", ">", ">=", "<",
                                                              "<=", "=~", "!~", "in"};
constexpr std::array<std::string_view, 3> kTernaryTexts = {"?", ":", "??"};

// A linear scan is enough for sets of at most eleven texts.
template <size_t N>
bool In(const std::array<std::string_view, N>& set, std::string_view s) {
  for (std::string_view t : set)
    if (t == s) return true;
  return false;
}

// Holds a read position over the decoded code points; tokens are read forward, with single steps
// back.
class Stream {
 public:
  explicit Stream(std::u32string chars) : chars_(std::move(chars)) {}
  bool CanRead() const { return pos_ < chars_.size(); }
  // REQUIRES: CanRead().
  char32_t Read() { return chars_[pos_++]; }
  // Clamps at the start: Rewind(3) at position 1 leaves position 0.
  void Rewind(size_t n) { pos_ = n > pos_ ? 0 : pos_ - n; }

 private:
  const std::u32string chars_;
  size_t pos_ = 0;
};

// Because "." counts as numeric, "1.2.3" reads as one run, which then fails the whole-run parse
// below.
bool IsNumeric(char32_t c) { return c == '.' || IsUnicodeDigit(c); }
bool IsVariableName(char32_t c) { return c == '_' || IsUnicodeLetter(c) || IsUnicodeDigit(c); }
bool IsNotQuote(char32_t c) { return c != '\'' && c != '"'; }
bool IsNotClosingBracket(char32_t c) { return c != ']'; }
// Operator runs stop at letters, digits, parentheses and quotes but not at "[" or ",". So "a+[b]"
// reads the run "+[" and fails, while "a + [b]" works because a space ends the run.
bool IsNotAlphanumeric(char32_t c) {
  return !(IsUnicodeLetter(c) || IsUnicodeDigit(c) || c == '(' || c == ')' || c == '\'' ||
           c == '"');
}

// The text is UTF-8 with escapes already resolved.
struct Run {
  std::string text;
  bool completed = false;  // false when the input ran out first
};

// include_space keeps spaces in the text (strings, brackets). break_on_space ends a non-empty run
// at a space, which is consumed, and skips spaces before the run. The character that fails `cond`
// is pushed back.
template <class Cond>
Run ReadUntilFalse(Stream& s, bool include_space, bool break_on_space, bool allow_escapes,
                   Cond cond) {
  Run run;
  while (s.CanRead()) {
    char32_t c = s.Read();
    if (allow_escapes && c == '\\') {
      // A backslash with nothing after it escapes nothing; it stays in the text and the run
      // ends as if the input had run out, so a quote or bracket reads as unclosed.
      if (!s.CanRead()) {
        run.text += '\\';
        return run;
      }
      // The escaped character is appended without testing `cond`, so "\'" inside a string or "\]"
      // inside a bracket stays in the text.
      AppendUtf8(run.text, s.Read());
      continue;
    }
    if (IsUnicodeSpace(c)) {
      if (break_on_space && !run.text.empty()) {
        run.completed = true;
        return run;
      }
      if (!include_space) continue;
    }
    if (!cond(c)) {
      // The stopping character is pushed back so it begins the next token.
      s.Rewind(1);
      run.completed = true;
      return run;
    }
    AppendUtf8(run.text, c);
  }
  return run;
}

// ReadToken has already consumed the first character; stepping back makes that character the first
// of the run.
template <class Cond>
Run ReadTokenUntilFalse(Stream& s, Cond cond) {
  s.Rewind(1);
  return ReadUntilFalse(s, false, true, true, cond);
}

// The next token; nullopt at the end of the input.
common::Result<std::optional<ExpressionToken>> ReadToken(Stream& s, const LexerState& state,
                                                         const FunctionTable& functions) {
  char32_t c = 0;
  // When the input holds only spaces, the loop ends with nullopt and no token.
  for (;;) {
    if (!s.CanRead()) return std::nullopt;
    c = s.Read();
    if (!IsUnicodeSpace(c)) break;
  }

  if (IsNumeric(c)) {
    Run run = ReadTokenUntilFalse(s, IsNumeric);
    double v = 0;
    const char* end = run.text.data() + run.text.size();
    // The fixed format takes no exponent and no sign. Requiring ptr == end rejects partial parses:
    // for "1.2.3", parsing stops before ".3" and the token fails.
    auto [ptr, ec] = std::from_chars(run.text.data(), end, v, std::chars_format::fixed);
    if (ec != std::errc{} || ptr != end)
      return common::Failf("Unable to parse numeric value '{}' to float64\n", run.text);
    return ExpressionToken{TokenKind::kNumeric, Value(v)};
  }
  if (c == ',') return ExpressionToken{TokenKind::kSeparator, Value(",")};
  if (c == '[') {
    // Spaces are kept and there is no nesting, so "[PDF:currentX]" names "PDF:currentX" and
    // "[a\]b]" names "a]b".
    Run run = ReadUntilFalse(s, true, false, true, IsNotClosingBracket);
    if (!run.completed) return common::Fail("Unclosed parameter bracket");
    // ReadUntilFalse pushed the "]" back; reading it here consumes it.
    s.Read();  // the "]"
    return ExpressionToken{TokenKind::kVariable, Value(std::move(run.text))};
  }
  if (IsUnicodeLetter(c)) {
    Run run = ReadTokenUntilFalse(s, IsVariableName);
    ExpressionToken token;
    if (run.text == "true") {
      token = {TokenKind::kBoolean, Value(true)};
    } else if (run.text == "false") {
      token = {TokenKind::kBoolean, Value(false)};
    } else if (run.text == "in" || run.text == "IN") {
      token = {TokenKind::kComparator, Value("in")};
    } else {
      token = {TokenKind::kVariable, Value(run.text)};
    }
    // The table is checked after the keywords, so a function named "true" or "in" becomes a
    // function token.
    if (auto it = functions.find(run.text); it != functions.end()) {
      token = {TokenKind::kFunction,
               Value(FunctionRef{run.text, std::make_shared<const ExpressionFunction>(it->second)})};
    }
    return token;
  }
  if (c == '\'' || c == '"') {
    // IsNotQuote stops at either quote mark, whichever opened the string, so "'say "hi"'" ends at
    // the first double quote unless that quote is escaped.
    Run run = ReadUntilFalse(s, true, false, true, IsNotQuote);
    if (!run.completed) return common::Fail("Unclosed string literal");
    s.Read();  // the closing quote
    // Quoted text that parses as a time becomes a time token; everything else stays a string.
    if (auto t = TryParseTime(run.text)) return ExpressionToken{TokenKind::kTime, Value(*t)};
    return ExpressionToken{TokenKind::kString, Value(std::move(run.text))};
  }
  if (c == '(') return ExpressionToken{TokenKind::kClause, Value(CharCode{'('})};
  if (c == ')') return ExpressionToken{TokenKind::kClauseClose, Value(CharCode{')'})};

  // Operator characters are read greedily, so "a+-b" is one run "+-" and fails below.
  Run run = ReadTokenUntilFalse(s, IsNotAlphanumeric);
  const std::string& text = run.text;
  TokenKind kind = TokenKind::kUnknown;
  // The prefix check comes first and applies only where the state allows a prefix; otherwise "-"
  // falls through to the modifiers.
  if (state.CanTransitionTo(TokenKind::kPrefix) && In(kPrefixTexts, text)) {
    kind = TokenKind::kPrefix;
  } else if (In(kModifierTexts, text)) {
    kind = TokenKind::kModifier;
  } else if (In(kLogicalTexts, text)) {
    kind = TokenKind::kLogicalOp;
  } else if (In(kComparatorTexts, text)) {
    kind = TokenKind::kComparator;
  } else if (In(kTernaryTexts, text)) {
    kind = TokenKind::kTernary;
  } else {
    return common::Failf("Invalid token: '{}'", text);
  }
  return ExpressionToken{kind, Value(text)};
}

}  // namespace

common::Result<std::vector<ExpressionToken>> ParseTokens(std::string_view expression,
                                                         const FunctionTable& functions) {
  Stream stream(DecodeUtf8(expression));
  std::vector<ExpressionToken> tokens;
  const LexerState* state = &InitialLexerState();
  for (;;) {
    auto token = ReadToken(stream, *state, functions);
    if (!token) return std::unexpected(token.error());
    if (!*token) break;
    // The next state depends only on this token's kind; any error it returns is passed up
    // unchanged.
    auto next = GetLexerStateForToken((*token)->kind);
    if (!next) return std::unexpected(next.error());
    state = *next;
    tokens.push_back(std::move(**token));
  }
  // Balance is checked only after every token has been read, so a lexing error reports first.
  if (auto ok = CheckBalance(tokens); !ok) return std::unexpected(ok.error());
  return tokens;
}

}  // namespace expressions
