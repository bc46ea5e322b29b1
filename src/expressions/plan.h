#pragma once
// The evaluation tree of an expression. Internal to the package.
//
// Stages live in one vector and point at each other by index, so a tree of any shape is
// freed without recursion. Operands are always created before the stage that uses them:
// the vector is in post-order, and one forward pass visits children before parents.

#include <cstdint>
#include <span>
#include <vector>

#include "common/error.h"
#include "expressions/limits.h"
#include "expressions/operator_symbol.h"
#include "expressions/token.h"
#include "expressions/value.h"

namespace expressions {

inline constexpr int32_t kNoStage = -1;

struct Stage {
  OperatorSymbol symbol = OperatorSymbol::kConstant;
  int32_t left = kNoStage;
  int32_t right = kNoStage;
  int32_t parent = kNoStage;
  // kConstant: the constant; kValue: the parameter name; kCall: the function.
  Value value;
};

struct Plan {
  std::vector<Stage> stages;
  int32_t root = kNoStage;
};

// Builds the tree with every binary operator associating to the left except ":", which
// associates to the right so that chained conditionals pick the first true branch. Constant
// sub-trees are folded where that succeeds.
common::Result<Plan> PlanStages(std::span<const ExpressionToken> tokens, const Limits& limits);

}  // namespace expressions
