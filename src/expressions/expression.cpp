/*
 * Compiles an expression string into a plan of stages and evaluates that plan against parameters.
 * Building checks the length, tokenizes, checks syntax, optimizes the tokens and plans the stages,
 * in that order; the first failure is returned, and on success the text, tokens and plan go into a
 * shared Impl. Each stage has an operator symbol and left, right and parent indices into the
 * plan's stage array. The Evaluator folds a running accumulator up the left chain and evaluates
 * right operands recursively. Parameters are looked up only when a kValue stage is actually
 * reached.
 */
#include "expressions/expression.h"

#include "expressions/lexer.h"
#include "expressions/operators.h"
#include "expressions/plan.h"
#include "expressions/syntax.h"

namespace expressions {

// Built once by NewEvaluableExpressionWithFunctions and only read afterwards, by evaluation and
// the accessors.
struct EvaluableExpression::Impl {
  std::string input;
  std::vector<ExpressionToken> tokens;
  Plan plan;
};

namespace {

using S = OperatorSymbol;

// Keeps a reference to the plan's stages, so it must not outlive the Plan; Eval creates one per
// call.
class Evaluator {
 public:
  Evaluator(const Plan& plan, const Parameters* params, bool checks_types)
      : stages_(plan.stages), params_(params), checks_types_(checks_types) {}

  // Walks down the left chain first and then applies the stages on the way back up, so a
  // left-associative chain of any length costs a loop, not stack. Only right operands
  // recurse, and planning bounded their depth.
  common::Status Eval(int32_t root, Value& out) const {
    int32_t cur = root;
    while (stages_[cur].left != kNoStage) cur = stages_[cur].left;
    // A leaf sees an empty value as its left operand.
    out = Value();
    if (auto ok = Step(stages_[cur], out); !ok) return ok;
    while (cur != root) {
      // Relies on parent links leading from the leaf back to root.
      cur = stages_[cur].parent;
      if (auto ok = Step(stages_[cur], out); !ok) return ok;
    }
    return {};
  }

 private:
  // `acc` holds the left value on entry and the stage's value on return.
  common::Status Step(const Stage& st, Value& acc) const {
    switch (st.symbol) {
      case S::kConstant:
        acc = st.value;
        return {};
      case S::kValue: {
        // Without a Parameters object every named value is reported as missing.
        if (params_ == nullptr) return std::unexpected(MissingParameter(*st.value.string()));
        auto v = params_->Get(*st.value.string());
        if (!v) return std::unexpected(v.error());
        acc = std::move(*v);
        return {};
      }
      default:
        break;
    }
    // Decided on the left value alone; the right operand is never evaluated, so a
    // parameter it names need not exist.
    const bool* left_bool = acc.boolean();
    // Each of these returns with the left value as the result: false for And, true for Or, and the
    // non-empty left for Coalesce.
    if (st.symbol == S::kAnd && left_bool && !*left_bool) return {};
    if (st.symbol == S::kOr && left_bool && *left_bool) return {};
    if (st.symbol == S::kCoalesce && !acc.empty()) return {};
    // Then and Else skip only the evaluation of the right operand; the stage still reaches
    // ApplyOperator with an empty right, and its rule decides the result.
    bool skip_right = (st.symbol == S::kThen && left_bool && !*left_bool) ||
                      (st.symbol == S::kElse && !acc.empty());

    // Stays empty when the stage has no right operand or the right is skipped.
    Value right;
    if (st.right != kNoStage && !skip_right) {
      if (auto ok = Eval(st.right, right); !ok) return ok;
    }
    switch (st.symbol) {
      case S::kNoop:
        // The result is the right value, and the left is discarded.
        acc = std::move(right);
        return {};
      case S::kCall:
        return Call(st, std::move(right), acc);
      default:
        break;
    }
    // Coordinates are plain arithmetic on numbers; that path skips the general machinery.
    const double* a = acc.number();
    const double* b = right.number();
    if (a != nullptr && b != nullptr) {
      switch (st.symbol) {
        // Plain double arithmetic, so division by zero yields infinity or NaN instead of an error.
        case S::kPlus: acc = *a + *b; return {};
        case S::kMinus: acc = *a - *b; return {};
        case S::kMultiply: acc = *a * *b; return {};
        case S::kDivide: acc = *a / *b; return {};
        default: break;
      }
    }
    if (checks_types_) {
      // Optional check before the general operator, failing with its message.
      if (auto e = CheckOperandTypes(st.symbol, acc, right)) return common::Fail(std::move(*e));
    }
    auto r = ApplyOperator(st.symbol, std::move(acc), std::move(right));
    if (!r) return std::unexpected(r.error());
    acc = std::move(*r);
    return {};
  }

  static common::Status Call(const Stage& st, Value args, Value& out) {
    const ExpressionFunction& fn = *st.value.function()->function;
    common::Result<Value> r;
    // An empty argument means no arguments, a List spreads into one argument per element, and any
    // other value becomes a single argument.
    if (args.empty()) {
      r = fn({});
    } else if (const List* list = args.list()) {
      r = fn(*list);
    } else {
      r = fn(std::span<const Value>(&args, 1));
    }
    if (!r) return std::unexpected(r.error());
    out = std::move(*r);
    return {};
  }

  const std::vector<Stage>& stages_;
  const Parameters* const params_;
  const bool checks_types_;
};

}  // namespace

common::Result<Value> EvaluableExpression::Eval(const Parameters* parameters) const {
  // An empty plan yields an empty Value without evaluating anything.
  if (impl_->plan.root == kNoStage) return Value();
  Value out;
  if (auto ok = Evaluator(impl_->plan, parameters, checks_types_).Eval(impl_->plan.root, out); !ok)
    return std::unexpected(ok.error());
  return out;
}

common::Result<double> EvaluableExpression::EvaluateNumber(const Parameters& parameters) const {
  auto v = Eval(&parameters);
  if (!v) return std::unexpected(v.error());
  // Converts whatever the expression yields with ToNumber.
  return v->ToNumber();
}

const std::string& EvaluableExpression::String() const { return impl_->input; }

std::span<const ExpressionToken> EvaluableExpression::Tokens() const { return impl_->tokens; }

common::Result<EvaluableExpression> NewEvaluableExpression(std::string_view expression,
                                                           const Limits& limits) {
  // An empty table, built once and shared by all calls.
  static const FunctionTable kNoFunctions;
  return NewEvaluableExpressionWithFunctions(expression, kNoFunctions, limits);
}

common::Result<EvaluableExpression> NewEvaluableExpressionWithFunctions(
    std::string_view expression, const FunctionTable& functions, const Limits& limits) {
  // Checked in bytes before anything is copied or tokenized.
  if (expression.size() > limits.max_length_bytes)
    return common::Failf("Expression too long: {} bytes, the limit is {}", expression.size(),
                         limits.max_length_bytes);
  auto impl = std::make_shared<EvaluableExpression::Impl>();
  impl->input = std::string(expression);
  auto tokens = ParseTokens(expression, functions);
  if (!tokens) return std::unexpected(tokens.error());
  impl->tokens = std::move(*tokens);
  // ParseTokens has already checked the balance of parentheses.
  if (auto ok = CheckExpressionSyntax(impl->tokens); !ok) return std::unexpected(ok.error());
  if (auto ok = OptimizeTokens(impl->tokens); !ok) return std::unexpected(ok.error());
  auto plan = PlanStages(impl->tokens, limits);
  if (!plan) return std::unexpected(plan.error());
  impl->plan = std::move(*plan);
  return EvaluableExpression(std::move(impl));
}

}  // namespace expressions
