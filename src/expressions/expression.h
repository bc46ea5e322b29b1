#pragma once
// Infix expressions over named parameters, such as "[PDF:currentX] + 10" or
// "a > 2 && b =~ '^x'". An expression is parsed, checked and planned once, then evaluated
// any number of times, by any number of threads, against different parameters.
//
//   auto e = expressions::NewEvaluableExpression("[PDF:currentY] + 2 * [SAVED:top] - 10");
//   if (!e) return Within("y", e.error());
//   expressions::MapParameters p{{"PDF:currentY", 100.0}, {"SAVED:top", 20.0}};
//   common::Result<double> y = e->EvaluateNumber(p);  // 130

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "expressions/limits.h"
#include "expressions/parameters.h"
#include "expressions/token.h"
#include "expressions/value.h"

namespace expressions {

class EvaluableExpression {
 public:
  // Evaluates against `parameters`; with none, every parameter name fails as missing.
  // An expression planned to nothing (never produced by the constructors) gives the empty
  // value.
  common::Result<Value> Eval(const Parameters* parameters) const;
  common::Result<Value> Evaluate(const Parameters& parameters) const { return Eval(&parameters); }
  common::Result<Value> Evaluate() const { return Eval(nullptr); }
  // The result as a number; any other result is an error naming it.
  common::Result<double> EvaluateNumber(const Parameters& parameters) const;

  // The text the expression was built from.
  const std::string& String() const;
  // The tokens after regular-expression operands were compiled.
  std::span<const ExpressionToken> Tokens() const;

  // On by default. Off, operands are not tested before an operator runs; an operator given
  // operands it cannot take still fails with an error.
  bool ChecksTypes() const { return checks_types_; }
  void SetChecksTypes(bool on) { checks_types_ = on; }

 private:
  friend common::Result<EvaluableExpression> NewEvaluableExpressionWithFunctions(
      std::string_view, const FunctionTable&, const Limits&);
  struct Impl;
  explicit EvaluableExpression(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

  std::shared_ptr<const Impl> impl_;  // immutable, shared by copies
  bool checks_types_ = true;
};

common::Result<EvaluableExpression> NewEvaluableExpression(std::string_view expression,
                                                           const Limits& limits = {});
common::Result<EvaluableExpression> NewEvaluableExpressionWithFunctions(
    std::string_view expression, const FunctionTable& functions, const Limits& limits = {});

}  // namespace expressions
