/*
 * Implements the case-folding record reader. Find prefers an exact key and otherwise takes the
 * first folded match in iteration order. Each typed read leaves the output untouched for an absent
 * or null member, and a wrong type yields a message that names the field through FieldPath. Record
 * wraps a nested object with the extended path, so errors deep inside read like
 * "options.formatting.tables".
 */
#include "common/json_record.h"

#include <cmath>

#include "common/text.h"

namespace common {

std::string_view JsonKindName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::binary: return "binary";
    case Json::value_t::discarded: return "discarded";
    // Signed, unsigned and floating numbers all report as "number".
    default: return "number";
  }
}

JsonRecord::JsonRecord(const Json& value, std::string path) : value_(&value), path_(std::move(path)) {}

std::string JsonRecord::FieldPath(std::string_view key) const {
  return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

Error JsonRecord::TypeError(std::string_view key, const Json& v, std::string_view want) const {
  return Error{fmt::format("json: cannot unmarshal {} into field {} of type {}", JsonKindName(v),
                           FieldPath(key), want)};
}

Status JsonRecord::Check(std::initializer_list<std::string_view> declared, bool strict) const {
  // Null passes even in strict mode, because it reads as an empty record.
  if (value_->is_null()) return {};
  if (!value_->is_object())
    return Failf("json: cannot unmarshal {} into {} of type object", JsonKindName(*value_),
                 path_.empty() ? std::string("the request") : path_);
  if (!strict) return {};
  for (const auto& [key, _] : value_->items()) {
    bool known = false;
    for (std::string_view d : declared)
      if (EqualFoldAscii(key, d)) known = true;
    // At top level the unknown key is quoted bare; in a nested record it is quoted with its path,
    // such as "options.x".
    if (!known) return Failf("json: unknown field \"{}\"", path_.empty() ? key : FieldPath(key));
  }
  return {};
}

const Json* JsonRecord::Find(std::string_view key) const {
  if (!value_->is_object()) return nullptr;
  auto exact = value_->find(key);
  if (exact != value_->end()) return &*exact;
  for (const auto& [k, v] : value_->items())
    if (EqualFoldAscii(k, key)) return &v;
  return nullptr;
}

Status JsonRecord::Text(std::string_view key, std::string& out) const {
  const Json* v = Find(key);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return std::unexpected(TypeError(key, *v, "string"));
  out = v->get_ref<const std::string&>();
  return {};
}

Status JsonRecord::Bool(std::string_view key, bool& out) const {
  const Json* v = Find(key);
  if (!v || v->is_null()) return {};
  if (!v->is_boolean()) return std::unexpected(TypeError(key, *v, "bool"));
  out = v->get<bool>();
  return {};
}

Status JsonRecord::Unsigned(std::string_view key, uint64_t& out) const {
  const Json* v = Find(key);
  if (!v || v->is_null()) return {};
  if (v->is_number_unsigned()) {
    out = v->get<uint64_t>();
    return {};
  }
  // Negative integers fall through to the type error.
  if (v->is_number_integer() && v->get<int64_t>() >= 0) {
    out = static_cast<uint64_t>(v->get<int64_t>());
    return {};
  }
  if (v->is_number_float()) {
    double d = v->get<double>();
    // Whole floats such as 3.0 or 1e3 are accepted, while 1.5 and -1.0 are not. The 1.8e19 bound
    // stays below 2^64 ≈ 1.845e19, so the cast cannot overflow.
    if (d >= 0 && d < 1.8e19 && std::floor(d) == d) {
      out = static_cast<uint64_t>(d);
      return {};
    }
  }
  return std::unexpected(TypeError(key, *v, "unsigned integer"));
}

Result<std::optional<JsonRecord>> JsonRecord::Record(std::string_view key) const {
  const Json* v = Find(key);
  if (!v || v->is_null()) return std::optional<JsonRecord>();
  if (!v->is_object()) return std::unexpected(TypeError(key, *v, "object"));
  // The nested record points into the same Json, so the parent's value must still outlive it.
  return std::optional<JsonRecord>(JsonRecord(*v, FieldPath(key)));
}

}  // namespace common
