#include "expressions/plan.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "expressions/operators.h"

namespace expressions {

namespace {

using S = OperatorSymbol;
using K = TokenKind;

// Binary levels from the loosest to the tightest, below the conditionals. Each parses its
// left operand with the next tighter level; the tightest hands over to calls and values.
enum class Level { kOr, kAnd, kComparator, kBitwise, kShift, kAdditive, kMultiplicative, kExponential, kCount };

struct TextSymbol {
  std::string_view text;
  S symbol;
};

constexpr TextSymbol kOr[] = {{"||", S::kOr}};
constexpr TextSymbol kAnd[] = {{"&&", S::kAnd}};
constexpr TextSymbol kComparator[] = {{"==", S::kEqual}, {"!=", S::kNotEqual}, {">", S::kGreater},
                                      {">=", S::kGreaterOrEqual}, {"<", S::kLess},
                                      {"<=", S::kLessOrEqual}, {"=~", S::kMatches},
                                      {"!~", S::kNotMatches}, {"in", S::kIn}};
constexpr TextSymbol kBitwise[] = {{"^", S::kBitXor}, {"&", S::kBitAnd}, {"|", S::kBitOr}};
constexpr TextSymbol kShift[] = {{">>", S::kShiftRight}, {"<<", S::kShiftLeft}};
constexpr TextSymbol kAdditive[] = {{"+", S::kPlus}, {"-", S::kMinus}};
constexpr TextSymbol kMultiplicative[] = {{"*", S::kMultiply}, {"/", S::kDivide}, {"%", S::kModulo}};
constexpr TextSymbol kExponential[] = {{"**", S::kPower}};
constexpr TextSymbol kPrefix[] = {{"-", S::kNegate}, {"!", S::kNot}, {"~", S::kBitNot}};
constexpr TextSymbol kTernary[] = {{"?", S::kThen}, {":", S::kElse}, {"??", S::kCoalesce}};

struct LevelDef {
  K kind;
  std::span<const TextSymbol> symbols;
};

constexpr LevelDef kLevels[] = {
    {K::kLogicalOp, kOr},      {K::kLogicalOp, kAnd},          {K::kComparator, kComparator},
    {K::kModifier, kBitwise},  {K::kModifier, kShift},         {K::kModifier, kAdditive},
    {K::kModifier, kMultiplicative}, {K::kModifier, kExponential}};

std::optional<S> Lookup(const ExpressionToken& t, K kind, std::span<const TextSymbol> symbols) {
  if (t.kind != kind) return std::nullopt;
  const std::string* text = t.value.string();
  if (text == nullptr) return std::nullopt;
  for (const TextSymbol& ts : symbols)
    if (ts.text == *text) return ts.symbol;
  return std::nullopt;
}

common::Error Unplannable(const ExpressionToken& t) {
  return common::Error{fmt::format("Unable to plan token kind: '{}', value: '{}'",
                                   TokenKindString(t.kind), FormatValue(t.value))};
}

class Planner {
 public:
  Planner(std::span<const ExpressionToken> tokens, const Limits& limits)
      : tokens_(tokens), limits_(limits) {}

  common::Result<Plan> Run() {
    Plan plan;
    if (tokens_.empty()) return plan;
    auto root = PlanSeparator();
    if (!root) return std::unexpected(root.error());
    // A token the grammar cannot attach, as the "2" of "(1) 2", would otherwise be dropped
    // without a word and the expression would evaluate to something it does not say.
    if (pos_ < tokens_.size()) return std::unexpected(Unplannable(tokens_[pos_]));
    plan.root = *root;
    plan.stages = std::move(stages_);
    return plan;
  }

 private:
  using R = common::Result<int32_t>;

  // Nesting of parentheses, prefix operators and calls; each level costs a fixed number of
  // planner frames, so this bounds the stack.
  class DepthGuard {
   public:
    explicit DepthGuard(int& depth) : depth_(depth) { ++depth_; }
    ~DepthGuard() { --depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

   private:
    int& depth_;
  };

  common::Status CheckDepth() const {
    if (depth_ > limits_.max_depth)
      return common::Failf("Expression nested too deeply: the limit is {} levels", limits_.max_depth);
    return {};
  }

  int32_t Add(S symbol, int32_t left, int32_t right) {
    auto idx = static_cast<int32_t>(stages_.size());
    Stage& st = stages_.emplace_back();
    st.symbol = symbol;
    st.left = left;
    st.right = right;
    if (left != kNoStage) stages_[left].parent = idx;
    if (right != kNoStage) stages_[right].parent = idx;
    return idx;
  }
  int32_t Add(S symbol, int32_t left, int32_t right, Value value) {
    int32_t idx = Add(symbol, left, right);
    stages_[idx].value = std::move(value);
    return idx;
  }

  bool HasNext() const { return pos_ < tokens_.size(); }

  // separator ::= ternary (',' ternary)*
  R PlanSeparator() {
    auto left = PlanTernary();
    while (left && HasNext() && tokens_[pos_].kind == K::kSeparator) {
      ++pos_;
      auto right = PlanTernary();
      if (!right) return right;
      left = Add(S::kSeparate, *left, *right);
    }
    return left;
  }

  // ternary ::= then (':' then)*      ":" groups to the right
  // then    ::= or (('?' | '??') or)*
  // So "a ? b : c ? d : e" is (a ? b) : ((c ? d) : e): the first true condition wins.
  R PlanTernary() {
    std::vector<int32_t> branches;
    for (;;) {
      auto left = PlanBinary(Level::kOr);
      while (left && HasNext()) {
        auto s = Lookup(tokens_[pos_], K::kTernary, kTernary);
        if (!s || *s == S::kElse) break;
        ++pos_;
        auto right = PlanBinary(Level::kOr);
        if (!right) return right;
        left = Add(*s, *left, *right);
      }
      if (!left) return left;
      branches.push_back(*left);
      if (!HasNext() || Lookup(tokens_[pos_], K::kTernary, kTernary) != S::kElse) break;
      ++pos_;
    }
    int32_t result = branches.back();
    for (size_t i = branches.size() - 1; i-- > 0;) result = Add(S::kElse, branches[i], result);
    return result;
  }

  // level ::= next (op next)*   left-associative: "10 - 4 - 3" is (10 - 4) - 3
  R PlanBinary(Level level) {
    if (level == Level::kCount) return PlanFunction();
    auto next = static_cast<Level>(static_cast<int>(level) + 1);
    const LevelDef& def = kLevels[static_cast<int>(level)];
    auto left = PlanBinary(next);
    while (left && HasNext()) {
      auto s = Lookup(tokens_[pos_], def.kind, def.symbols);
      if (!s) break;
      ++pos_;
      auto right = PlanBinary(next);
      if (!right) return right;
      left = Add(*s, *left, *right);
    }
    return left;
  }

  // function ::= FUNCTION value | value
  R PlanFunction() {
    if (!HasNext() || tokens_[pos_].kind != K::kFunction) return PlanValue();
    DepthGuard guard(depth_);
    if (auto ok = CheckDepth(); !ok) return std::unexpected(ok.error());
    Value fn = tokens_[pos_++].value;
    auto args = PlanValue();
    if (!args) return args;
    return Add(S::kCall, kNoStage, *args, std::move(fn));
  }

  // prefix ::= PREFIX function
  R PlanPrefix() {
    DepthGuard guard(depth_);
    if (auto ok = CheckDepth(); !ok) return std::unexpected(ok.error());
    const ExpressionToken& t = tokens_[pos_++];
    auto s = Lookup(t, K::kPrefix, kPrefix);
    if (!s) return std::unexpected(Unplannable(t));
    auto right = PlanFunction();
    if (!right) return right;
    return Add(*s, kNoStage, *right);
  }

  R PlanValue() {
    if (!HasNext()) return common::Fail("Unexpected end of expression");
    const ExpressionToken& t = tokens_[pos_];
    switch (t.kind) {
      case K::kPrefix:
        return PlanPrefix();
      case K::kNumeric:
      case K::kString:
      case K::kPattern:
      case K::kBoolean:
        ++pos_;
        return Add(S::kConstant, kNoStage, kNoStage, t.value);
      case K::kTime:
        // A date takes part in arithmetic and comparisons as whole seconds since the epoch.
        ++pos_;
        return Add(S::kConstant, kNoStage, kNoStage,
                   Value(static_cast<double>(t.value.date_time()->unix_seconds)));
      case K::kVariable:
        ++pos_;
        return Add(S::kValue, kNoStage, kNoStage, t.value);
      case K::kClause: {
        DepthGuard guard(depth_);
        if (auto ok = CheckDepth(); !ok) return std::unexpected(ok.error());
        ++pos_;
        auto inner = PlanSeparator();
        if (!inner) return inner;
        if (!HasNext()) return common::Fail("Unbalanced parenthesis");
        if (tokens_[pos_].kind != K::kClauseClose) return std::unexpected(Unplannable(tokens_[pos_]));
        ++pos_;
        return Add(S::kNoop, kNoStage, *inner);
      }
      case K::kClauseClose:
        // An empty operand, as in "f()" or "(1 +)".
        return kNoStage;
      default:
        return std::unexpected(Unplannable(t));
    }
  }

  std::span<const ExpressionToken> tokens_;
  const Limits& limits_;
  size_t pos_ = 0;
  int depth_ = 0;
  std::vector<Stage> stages_;
};

bool Foldable(const Plan& plan, const Stage& st) {
  auto constant = [&](int32_t i) { return i != kNoStage && plan.stages[i].symbol == S::kConstant; };
  switch (st.symbol) {
    case S::kValue:
    case S::kConstant:
    case S::kCall:  // a function may answer differently each time
    case S::kIn:
    case S::kSeparate:
      return false;
    case S::kNoop:
    case S::kNegate:
    case S::kNot:
    case S::kBitNot:
      return st.left == kNoStage && constant(st.right);
    default:
      return constant(st.left) && constant(st.right);
  }
}

// Replaces constant sub-trees by their value where the operand tests and the operator
// succeed; a failing one stays, so the same error arises at evaluation.
void FoldConstants(Plan& plan) {
  for (Stage& st : plan.stages) {
    if (!Foldable(plan, st)) continue;
    const Value& right = plan.stages[st.right].value;
    common::Result<Value> folded;
    if (st.symbol == S::kNoop) {
      folded = right;
    } else {
      static const Value kNil;
      const Value& left = st.left == kNoStage ? kNil : plan.stages[st.left].value;
      if (CheckOperandTypes(st.symbol, left, right)) continue;
      folded = ApplyOperator(st.symbol, left, right);
      if (!folded) continue;
    }
    st.symbol = S::kConstant;
    st.value = std::move(*folded);
    st.left = st.right = kNoStage;
  }
}

// Evaluation walks left chains in a loop and recurses only into right operands, so its
// stack depth is the longest path counting right edges alone.
int EvaluationDepth(const Plan& plan) {
  std::vector<int> depth(plan.stages.size(), 0);
  for (size_t i = 0; i < plan.stages.size(); ++i) {
    const Stage& st = plan.stages[i];
    int d = st.left == kNoStage ? 0 : depth[st.left];
    if (st.right != kNoStage) d = std::max(d, depth[st.right] + 1);
    depth[i] = d;
  }
  return plan.root == kNoStage ? 0 : depth[plan.root];
}

}  // namespace

common::Result<Plan> PlanStages(std::span<const ExpressionToken> tokens, const Limits& limits) {
  auto plan = Planner(tokens, limits).Run();
  if (!plan) return plan;
  FoldConstants(*plan);
  if (EvaluationDepth(*plan) > limits.max_depth)
    return common::Failf("Expression nested too deeply: the limit is {} levels", limits.max_depth);
  return plan;
}

}  // namespace expressions
