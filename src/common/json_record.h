#pragma once
// Decoding JSON objects into declared records. Keys match field names case-insensitively
// (an exact match wins over a folded one); a strict record rejects keys it does not
// declare. JSON null leaves a field at its default. Messages name the field by its path
// ("options.formatting.tables"), so a client can find the misspelt key.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace common {

using Json = nlohmann::json;

// The JSON type name used in decoding messages: "number", "string", "bool", "object",
// "array", "null".
std::string_view JsonKindName(const Json& v);

class JsonRecord {
 public:
  // `value` must outlive the record. A null value reads as an empty record.
  JsonRecord(const Json& value, std::string path);

  // Fails unless the value is an object (or null) and, when `strict`, every key matches one
  // of `declared`.
  Status Check(std::initializer_list<std::string_view> declared, bool strict) const;

  // The member matching `key`, or nullptr when absent.
  const Json* Find(std::string_view key) const;

  // Typed reads; an absent or null member leaves `out` unchanged.
  Status Text(std::string_view key, std::string& out) const;
  Status Bool(std::string_view key, bool& out) const;
  Status Unsigned(std::string_view key, uint64_t& out) const;
  // A nested record, or nullopt when absent or null; an error when not an object.
  Result<std::optional<JsonRecord>> Record(std::string_view key) const;

  const std::string& path() const { return path_; }
  std::string FieldPath(std::string_view key) const;

 private:
  Error TypeError(std::string_view key, const Json& v, std::string_view want) const;

  const Json* value_;
  std::string path_;
};

}  // namespace common
