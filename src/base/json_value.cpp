#include "base/json.h"

#include <cmath>

namespace kestry {

JsonValue JsonValue::number(double v) {
  if (!std::isfinite(v)) return JsonValue();
  return JsonValue(v);
}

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

const JsonValue* JsonValue::find(std::string_view key) const {
  const auto* object = as_object();
  if (object == nullptr) return nullptr;
  for (const auto& [k, v] : *object) {
    if (k == key) return &v;
  }
  return nullptr;
}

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

}  // namespace kestry
