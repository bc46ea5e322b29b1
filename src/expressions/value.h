#pragma once
// The value every token, parameter and result holds. Parameters of any integer type become
// numbers on construction, so arithmetic never meets a second numeric kind.

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.h"
#include "expressions/pattern.h"

namespace expressions {

// An instant plus the zone it was written in, kept for printing.
struct DateTime {
  int64_t unix_seconds = 0;  // floor of the instant, so `nanos` is never negative
  int32_t nanos = 0;
  int32_t offset_seconds = 0;  // east of UTC
  std::string zone;            // abbreviation; empty for a bare numeric offset

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Only the value of a "(" or ")" token.
struct CharCode {
  int32_t code = 0;
  friend bool operator==(const CharCode&, const CharCode&) = default;
};

class Value;
using List = std::vector<Value>;
using ExpressionFunction = std::function<common::Result<Value>(std::span<const Value> args)>;
// Functions an expression may call by name, given when it is built.
using FunctionTable = std::map<std::string, ExpressionFunction, std::less<>>;

// Only the value of a function-name token and of the stage that calls it.
struct FunctionRef {
  std::string name;
  std::shared_ptr<const ExpressionFunction> function;
  // The same function object, not merely the same name.
  friend bool operator==(const FunctionRef& a, const FunctionRef& b);
};

enum class ValueKind { kEmpty, kNumber, kBool, kString, kDateTime, kPattern, kList, kCharCode, kFunction };

class Value {
 public:
  Value() = default;
  Value(double v) : v_(v) {}
  template <class T>
    requires(std::integral<T> && !std::same_as<T, bool>)
  Value(T v) : v_(static_cast<double>(v)) {}
  Value(float v) : v_(static_cast<double>(v)) {}
  Value(bool v) : v_(v) {}
  Value(std::string v) : v_(std::move(v)) {}
  Value(std::string_view v) : v_(std::string(v)) {}
  Value(const char* v) : v_(std::string(v)) {}
  Value(std::nullptr_t) = delete;
  Value(DateTime v) : v_(std::move(v)) {}
  Value(Pattern v) : v_(std::move(v)) {}
  Value(List v) : v_(std::move(v)) {}
  Value(CharCode v) : v_(v) {}
  Value(FunctionRef v) : v_(std::move(v)) {}

  ValueKind kind() const { return static_cast<ValueKind>(v_.index()); }
  bool empty() const { return v_.index() == 0; }

  // Null when the value is of another kind.
  const double* number() const { return std::get_if<double>(&v_); }
  const bool* boolean() const { return std::get_if<bool>(&v_); }
  const std::string* string() const { return std::get_if<std::string>(&v_); }
  const DateTime* date_time() const { return std::get_if<DateTime>(&v_); }
  const Pattern* pattern() const { return std::get_if<Pattern>(&v_); }
  const List* list() const { return std::get_if<List>(&v_); }
  List* list() { return std::get_if<List>(&v_); }
  const CharCode* char_code() const { return std::get_if<CharCode>(&v_); }
  const FunctionRef* function() const { return std::get_if<FunctionRef>(&v_); }

  // The number, or an error naming the value that is not one.
  common::Result<double> ToNumber() const;

 private:
  std::variant<std::monostate, double, bool, std::string, DateTime, Pattern, List, CharCode,
               FunctionRef>
      v_;
};

// Same kind and equal content; lists element by element; NaN equals nothing.
bool DeepEqual(const Value& a, const Value& b);

// The plain default text form: numbers shortest round-trip ("1e+06", "0.0001"), the empty
// value "<nil>", lists "[1 a true]", dates "2024-03-05 14:07:09 +0300 MSK".
std::string FormatValue(const Value& v);
void AppendValue(std::string& out, const Value& v);

}  // namespace expressions
