/*
 * Builds, searches and compares JSON values held in the variant data. Objects are lists of key and
 * value pairs in insertion order, searched from the front, and set and push turn a null value into
 * the container they need. Equality looks members up by key through find, so it ignores the order
 * that set preserves.
 */
#include "base/json.h"

#include <cmath>

namespace kestry {

// JSON has no NaN or infinity, so these become null.
JsonValue JsonValue::number(double v) {
  if (!std::isfinite(v)) return JsonValue();
  return JsonValue(v);
}

// Integers beyond 2^53 may be rounded. When the value is not a number, out keeps its old content.
bool JsonValue::to_double(double& out) const {
  if (const auto* u = std::get_if<std::uint64_t>(&data)) {
    out = static_cast<double>(*u);
  } else if (const auto* i = std::get_if<std::int64_t>(&data)) {
    out = static_cast<double>(*i);
  } else if (const auto* f = std::get_if<double>(&data)) {
    out = *f;
  } else {
    return false;
  }
  return true;
}

// Null means no such member or not an object at all; a member that holds JSON null still yields a
// pointer.
const JsonValue* JsonValue::find(std::string_view key) const {
  const auto* object = as_object();
  if (object == nullptr) return nullptr;
  for (const auto& [k, v] : *object) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Replacing a key keeps its place in the order. On a value that is neither null nor an object,
// std::get throws std::bad_variant_access.
void JsonValue::set(std::string key, JsonValue value) {
  if (is_null()) data = Object{};
  auto& object = std::get<Object>(data);
  for (auto& [k, v] : object) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  object.emplace_back(std::move(key), std::move(value));
}

void JsonValue::push(JsonValue value) {
  if (is_null()) data = Array{};
  std::get<Array>(data).push_back(std::move(value));
}

bool json_values_equal(const JsonValue& a, const JsonValue& b) {
  const auto* ua = std::get_if<std::uint64_t>(&a.data);
  const auto* ia = std::get_if<std::int64_t>(&a.data);
  const auto* ub = std::get_if<std::uint64_t>(&b.data);
  const auto* ib = std::get_if<std::int64_t>(&b.data);
  if ((ua || ia) && (ub || ib)) {
    if (ua && ub) return *ua == *ub;
    if (ia && ib) return *ia == *ib;
    return false;  // a negative integer never equals a non-negative one
  }
  const auto* oa = a.as_object();
  const auto* ob = b.as_object();
  if (oa != nullptr && ob != nullptr) {
    // Equal sizes let one pass over a's keys suffice, provided keys are unique, as set keeps them.
    if (oa->size() != ob->size()) return false;
    for (const auto& [key, value] : *oa) {
      const JsonValue* other = b.find(key);
      if (other == nullptr || !json_values_equal(value, *other)) return false;
    }
    return true;
  }
  const auto* xa = a.as_array();
  const auto* xb = b.as_array();
  if (xa != nullptr && xb != nullptr) {
    if (xa->size() != xb->size()) return false;
    for (std::size_t i = 0; i < xa->size(); ++i) {
      if (!json_values_equal((*xa)[i], (*xb)[i])) return false;
    }
    return true;
  }
  // Pairs of objects and pairs of arrays are settled above. Different alternatives compare unequal
  // here, so integer 1 differs from double 1.0.
  return a.data == b.data;
}

}  // namespace kestry
