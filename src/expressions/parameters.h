#pragma once
// Where the values of named variables come from at evaluation time.

#include <string>
#include <string_view>
#include <unordered_map>

#include "common/error.h"
#include "expressions/value.h"

namespace expressions {

class Parameters {
 public:
  virtual ~Parameters() = default;
  // The value of `name`, or an error when there is none. A missing name is an error, not an
  // empty value.
  virtual common::Result<Value> Get(std::string_view name) const = 0;
};

class MapParameters final : public Parameters {
 public:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Map = std::unordered_map<std::string, Value, Hash, std::equal_to<>>;

  MapParameters() = default;
  explicit MapParameters(Map values) : values_(std::move(values)) {}
  MapParameters(std::initializer_list<Map::value_type> values) : values_(values) {}

  void Set(std::string name, Value value) { values_.insert_or_assign(std::move(name), std::move(value)); }

  // Fails with "No parameter 'name' found.".
  common::Result<Value> Get(std::string_view name) const override;

 private:
  Map values_;
};

// The error every missing name gives.
common::Error MissingParameter(std::string_view name);

}  // namespace expressions
