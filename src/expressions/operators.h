#pragma once
// Operand tests and the operators themselves. Internal to the package.

#include <optional>
#include <string>

#include "common/error.h"
#include "expressions/operator_symbol.h"
#include "expressions/value.h"

namespace expressions {

// The type error the operand tests of `s` give for these operands, or nullopt when they
// pass. An absent operand is the empty value and fails every test.
std::optional<std::string> CheckOperandTypes(OperatorSymbol s, const Value& left, const Value& right);

// Applies a binary or prefix operator (not kValue, kConstant, kNoop or kCall). Operands of a
// kind the operator cannot take give the operand-test message even when tests are skipped.
common::Result<Value> ApplyOperator(OperatorSymbol s, Value left, Value right);

}  // namespace expressions
