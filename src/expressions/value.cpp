/*
 * Implements the out-of-line parts of Value: conversion to a number, structural equality and the
 * text form. DeepEqual and AppendValue both dispatch on kind() and recurse into lists, so nested
 * lists compare and print element by element.
 */
#include "expressions/value.h"

#include "common/text.h"
#include "expressions/date.h"

namespace expressions {

bool operator==(const FunctionRef& a, const FunctionRef& b) {
  // Compares the shared function objects by address, so two refs with the same name but separately
  // created functions are unequal.
  return a.function.get() == b.function.get();
}

common::Result<double> Value::ToNumber() const {
  if (const double* d = number()) return *d;
  return common::Failf("Value '{}' is not a number", FormatValue(*this));
}

bool DeepEqual(const Value& a, const Value& b) {
  // Checking the kind first means the accessors below never return null for either side; for
  // example 1 and true differ without their contents being read.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case ValueKind::kEmpty:
      return true;
    case ValueKind::kNumber:
      return *a.number() == *b.number();
    case ValueKind::kBool:
      return *a.boolean() == *b.boolean();
    case ValueKind::kString:
      return *a.string() == *b.string();
    case ValueKind::kDateTime:
      return *a.date_time() == *b.date_time();
    case ValueKind::kPattern:
      return *a.pattern() == *b.pattern();
    case ValueKind::kList: {
      const List& x = *a.list();
      const List& y = *b.list();
      // Sizes are compared first so the element loop can index both lists with the same i.
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i)
        if (!DeepEqual(x[i], y[i])) return false;
      return true;
    }
    case ValueKind::kCharCode:
      return *a.char_code() == *b.char_code();
    case ValueKind::kFunction:
      return *a.function() == *b.function();
  }
  // Reached only for a kind outside the enumeration.
  return false;
}

void AppendValue(std::string& out, const Value& v) {
  switch (v.kind()) {
    case ValueKind::kEmpty:
      out += "<nil>";
      return;
    case ValueKind::kNumber:
      out += common::FormatFloatV(*v.number());
      return;
    case ValueKind::kBool:
      out += *v.boolean() ? "true" : "false";
      return;
    case ValueKind::kString:
      out += *v.string();
      return;
    case ValueKind::kDateTime:
      AppendDateTime(out, *v.date_time());
      return;
    case ValueKind::kPattern:
      out += v.pattern()->source();
      return;
    case ValueKind::kList: {
      out += '[';
      bool first = true;
      for (const Value& e : *v.list()) {
        // A space goes before every element but the first, so a list of 1 and "a" prints as "[1
        // a]".
        if (!first) out += ' ';
        first = false;
        AppendValue(out, e);
      }
      out += ']';
      return;
    }
    case ValueKind::kCharCode:
      // Printed as the decimal code, so "(" prints as 40.
      out += std::to_string(v.char_code()->code);
      return;
    case ValueKind::kFunction:
      // Only the name is printed; the function object has no text form.
      out += v.function()->name;
      return;
  }
}

std::string FormatValue(const Value& v) {
  std::string out;
  AppendValue(out, v);
  return out;
}

}  // namespace expressions
