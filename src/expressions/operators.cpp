/*
 * Implements the operand tests and the operators. CheckOperandTypes returns a message for operands
 * an operator will not take. ApplyOperator dispatches to Compare, Match and Arithmetic; these
 * repeat the kind checks and, when they fail, return the test's own message through Mismatch, so
 * the error text is the same whether or not tests ran. Numbers are doubles; bitwise and shift
 * operators first convert them to 64-bit integers and refuse values that do not fit.
 */
#include "expressions/operators.h"

#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "expressions/pattern.h"

namespace expressions {

namespace {

using S = OperatorSymbol;

enum class Family { kNone, kComparator, kLogical, kModifier, kPrefix, kTernary };

// Uses the precedence rank: "<<" has rank 7 and so is a modifier, while a call (rank 2) gets the
// generic wording.
Family FamilyOf(S s) {
  switch (OperatorPrecedence(s)) {
    case 3: return Family::kPrefix;
    case 4: case 5: case 6: case 7: case 8: return Family::kModifier;
    case 9: return Family::kComparator;
    case 10: case 11: return Family::kLogical;
    case 12: return Family::kTernary;
    default: return Family::kNone;
  }
}

// Only one operand is named, the one the caller found at fault.
std::string TypeError(S s, const Value& v) {
  std::string value = FormatValue(v);
  std::string_view op = OperatorSymbolString(s);
  switch (FamilyOf(s)) {
    case Family::kComparator:
      return fmt::format("Value '{}' cannot be used with the comparator '{}', it is not a number",
                         value, op);
    case Family::kLogical:
      return fmt::format("Value '{}' cannot be used with the logical operator '{}', it is not a bool",
                         value, op);
    case Family::kModifier:
      return fmt::format("Value '{}' cannot be used with the modifier '{}', it is not a number",
                         value, op);
    case Family::kPrefix:
      return fmt::format("Value '{}' cannot be used with the prefix '{}'", value, op);
    case Family::kTernary:
      return fmt::format(
          "Value '{}' cannot be used with the ternary operator '{}', it is not a bool", value, op);
    case Family::kNone:
      break;
  }
  return fmt::format("Value '{}' cannot be used with '{}'", value, op);
}

bool IsNumber(const Value& v) { return v.number() != nullptr; }
bool IsBool(const Value& v) { return v.boolean() != nullptr; }
bool IsString(const Value& v) { return v.string() != nullptr; }

// Operands that passed the tests but still cannot be applied (tests switched off).
common::Result<Value> Mismatch(S s, const Value& left, const Value& right) {
  if (auto e = CheckOperandTypes(s, left, right)) return common::Fail(std::move(*e));
  return common::Failf("Values '{}' and '{}' cannot be used with '{}'", FormatValue(left),
                       FormatValue(right), OperatorSymbolString(s));
}

std::string NotInteger(S s, double v) {
  std::string msg = TypeError(s, Value(v));
  // Replace the "it is not a number" tail: the value is a number, just not a usable integer.
  if (auto pos = msg.rfind(", it is not a number"); pos != std::string::npos) msg.resize(pos);
  return msg + ", it does not fit a 64-bit integer";
}

// Truncates toward zero; numbers outside the signed range, infinities and NaN have no
// integer value and are refused rather than converted with undefined behaviour.
std::optional<int64_t> ToInt64(double v) {
  // Written as a negated range so that NaN fails too. 3.9 gives 3 and -3.9 gives -3.
  if (!(v >= -0x1p63 && v < 0x1p63)) return std::nullopt;
  return static_cast<int64_t>(v);
}

// Values from 2^63 up to 2^64 keep their top bit; negative values wrap, so -1 is all ones.
std::optional<uint64_t> ToUint64(double v) {
  if (v >= 0x1p63) {
    if (!(v < 0x1p64)) return std::nullopt;
    // Subtracting 2^63 is exact for doubles in this range; the top bit is then set back by hand.
    return static_cast<uint64_t>(v - 0x1p63) | (uint64_t{1} << 63);
  }
  auto i = ToInt64(v);
  if (!i) return std::nullopt;
  return static_cast<uint64_t>(*i);
}

common::Result<Value> Match(S s, const Value& left, const Value& right) {
  const std::string* text = left.string();
  if (text == nullptr) return Mismatch(s, left, right);
  bool found = false;
  if (const Pattern* p = right.pattern()) {
    found = p->Search(*text);
  } else if (const std::string* src = right.string()) {
    // A right operand that is a plain string, such as a parameter value, is compiled again on
    // every evaluation.
    auto p = Pattern::Compile(*src);
    if (!p) return common::Failf("Unable to compile regexp pattern '{}': {}", *src, p.error().message);
    found = p->Search(*text);
  } else {
    return Mismatch(s, left, right);
  }
  return Value(s == S::kMatches ? found : !found);
}

common::Result<Value> Compare(S s, const Value& left, const Value& right) {
  int order = 0;  // <0, 0, >0; NaN compares false every way, kept by `unordered`
  bool unordered = false;
  // Only number against number or string against string compare; mixed pairs go to Mismatch.
  if (IsNumber(left) && IsNumber(right)) {
    double a = *left.number(), b = *right.number();
    unordered = std::isnan(a) || std::isnan(b);
    order = a < b ? -1 : a > b ? 1 : 0;
  } else if (IsString(left) && IsString(right)) {
    // std::string::compare orders by bytes, so UTF-8 text sorts by code point.
    int c = left.string()->compare(*right.string());
    order = c < 0 ? -1 : c > 0 ? 1 : 0;
  } else {
    return Mismatch(s, left, right);
  }
  // With NaN on either side, even >= and <= give false.
  if (unordered) return Value(false);
  switch (s) {
    case S::kGreater: return Value(order > 0);
    case S::kLess: return Value(order < 0);
    case S::kGreaterOrEqual: return Value(order >= 0);
    // Callers reach this function only with the four ordering symbols, so this default branch is
    // "<=".
    default: return Value(order <= 0);
  }
}

common::Result<Value> Arithmetic(S s, const Value& left, const Value& right) {
  if (!IsNumber(left) || !IsNumber(right)) return Mismatch(s, left, right);
  double a = *left.number(), b = *right.number();
  switch (s) {
    case S::kPlus: return Value(a + b);
    case S::kMinus: return Value(a - b);
    case S::kMultiply: return Value(a * b);
    // Division by zero gives an infinity or NaN, not an error.
    case S::kDivide: return Value(a / b);
    // The result keeps the sign of the dividend: -7 % 3 gives -1.
    case S::kModulo: return Value(std::fmod(a, b));
    case S::kPower: return Value(std::pow(a, b));
    case S::kBitAnd:
    case S::kBitOr:
    case S::kBitXor: {
      auto x = ToInt64(a), y = ToInt64(b);
      if (!x) return common::Fail(NotInteger(s, a));
      if (!y) return common::Fail(NotInteger(s, b));
      // Operands are truncated first: 5.7 & 3 is 5 & 3, which gives 1.
      int64_t r = s == S::kBitAnd ? (*x & *y) : s == S::kBitOr ? (*x | *y) : (*x ^ *y);
      return Value(static_cast<double>(r));
    }
    case S::kShiftLeft:
    case S::kShiftRight: {
      // Both values are unsigned, so -1 >> 60 shifts all ones and gives 15.
      auto x = ToUint64(a), n = ToUint64(b);
      if (!x) return common::Fail(NotInteger(s, a));
      if (!n) return common::Fail(NotInteger(s, b));
      // A count of 64 or more shifts every bit out; a negative count wraps to such a count.
      if (*n >= 64) return Value(0.0);
      uint64_t r = s == S::kShiftLeft ? (*x << *n) : (*x >> *n);
      // Results above 2^53 are rounded when converted back to double.
      return Value(static_cast<double>(r));
    }
    default: break;
  }
  return Mismatch(s, left, right);
}

}  // namespace

std::optional<std::string> CheckOperandTypes(S s, const Value& left, const Value& right) {
  switch (s) {
    case S::kGreater:
    case S::kLess:
    case S::kGreaterOrEqual:
    case S::kLessOrEqual:
      // A mismatch is reported against the left value even when the right one is at fault: 1 < "a"
      // names 1.
      if ((IsNumber(left) && IsNumber(right)) || (IsString(left) && IsString(right))) return std::nullopt;
      return TypeError(s, left);
    case S::kMatches:
    case S::kNotMatches:
      if (!IsString(left)) return TypeError(s, left);
      if (!IsString(right) && right.pattern() == nullptr) return TypeError(s, right);
      return std::nullopt;
    case S::kIn:
      // Only the right side is tested; any value may be searched for in a list.
      if (right.list() == nullptr) return TypeError(s, right);
      return std::nullopt;
    case S::kAnd:
    case S::kOr:
      if (!IsBool(left)) return TypeError(s, left);
      if (!IsBool(right)) return TypeError(s, right);
      return std::nullopt;
    case S::kPlus:
      // One string side is enough for concatenation, so "n=" + 3 passes.
      if ((IsNumber(left) && IsNumber(right)) || IsString(left) || IsString(right)) return std::nullopt;
      return TypeError(s, left);
    case S::kMinus:
    case S::kBitAnd:
    case S::kBitOr:
    case S::kBitXor:
    case S::kShiftLeft:
    case S::kShiftRight:
    case S::kMultiply:
    case S::kDivide:
    case S::kModulo:
    case S::kPower:
      if (!IsNumber(left)) return TypeError(s, left);
      if (!IsNumber(right)) return TypeError(s, right);
      return std::nullopt;
    // Prefix operators have only a right operand.
    case S::kNegate:
    case S::kBitNot:
      if (!IsNumber(right)) return TypeError(s, right);
      return std::nullopt;
    case S::kNot:
      if (!IsBool(right)) return TypeError(s, right);
      return std::nullopt;
    // Only the condition is tested. Else, coalesce, equality and separators fall to the default
    // and accept any operands.
    case S::kThen:
      if (!IsBool(left)) return TypeError(s, left);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

common::Result<Value> ApplyOperator(S s, Value left, Value right) {
  switch (s) {
    // Equality never fails; any two values go to DeepEqual.
    case S::kEqual: return Value(DeepEqual(left, right));
    case S::kNotEqual: return Value(!DeepEqual(left, right));
    case S::kGreater:
    case S::kLess:
    case S::kGreaterOrEqual:
    case S::kLessOrEqual: return Compare(s, left, right);
    case S::kMatches:
    case S::kNotMatches: return Match(s, left, right);
    case S::kIn: {
      const List* list = right.list();
      if (list == nullptr) return Mismatch(s, left, right);
      // A linear scan comparing each element with DeepEqual.
      for (const Value& e : *list)
        if (DeepEqual(left, e)) return Value(true);
      return Value(false);
    }
    case S::kAnd:
    case S::kOr:
      if (!IsBool(left) || !IsBool(right)) return Mismatch(s, left, right);
      // Both sides were already evaluated, so this is not short-circuit evaluation.
      return Value(s == S::kAnd ? (*left.boolean() && *right.boolean())
                                : (*left.boolean() || *right.boolean()));
    case S::kPlus:
      // The non-string side is appended in its formatted form.
      if (IsString(left) || IsString(right)) {
        std::string out;
        AppendValue(out, left);
        AppendValue(out, right);
        return Value(std::move(out));
      }
      return Arithmetic(s, left, right);
    case S::kMinus:
    case S::kBitAnd:
    case S::kBitOr:
    case S::kBitXor:
    case S::kShiftLeft:
    case S::kShiftRight:
    case S::kMultiply:
    case S::kDivide:
    case S::kModulo:
    case S::kPower: return Arithmetic(s, left, right);
    case S::kNegate:
      if (!IsNumber(right)) return Mismatch(s, left, right);
      return Value(-*right.number());
    case S::kBitNot: {
      if (!IsNumber(right)) return Mismatch(s, left, right);
      auto x = ToInt64(*right.number());
      if (!x) return common::Fail(NotInteger(s, *right.number()));
      // Complement on the 64-bit integer: ~5 gives -6.
      return Value(static_cast<double>(~*x));
    }
    case S::kNot:
      if (!IsBool(right)) return Mismatch(s, left, right);
      return Value(!*right.boolean());
    case S::kThen:
      if (!IsBool(left)) return Mismatch(s, left, right);
      // A false condition gives the empty value, which the enclosing ":" then replaces. For "x ? 1
      // : 2" with x false, "?" gives empty and ":" gives 2.
      return *left.boolean() ? std::move(right) : Value();
    case S::kElse:
    case S::kCoalesce: return left.empty() ? std::move(right) : std::move(left);
    case S::kSeparate:
      // "a, b, c" is planned as ((a, b), c). The first comma builds [a, b], and the second appends
      // c to that list. A first operand that is already a list value is extended rather than
      // nested.
      if (List* list = left.list()) {
        list->push_back(std::move(right));
        return left;
      }
      return Value(List{std::move(left), std::move(right)});
    default: break;
  }
  // kValue, kConstant, kNoop and kCall end up here, since evaluation handles them itself.
  return common::Failf("Operator '{}' cannot be applied here", OperatorSymbolString(s));
}

}  // namespace expressions
