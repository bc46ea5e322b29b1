/*
 * Builds the missing-name error and looks names up in the map by string_view, without building a
 * string.
 */
#include "expressions/parameters.h"

namespace expressions {

common::Error MissingParameter(std::string_view name) {
  return common::Error{"No parameter '" + std::string(name) + "' found."};
}

common::Result<Value> MapParameters::Get(std::string_view name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::unexpected(MissingParameter(name));
  return it->second;
}

}  // namespace expressions
