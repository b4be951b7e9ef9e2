/*
 * Reads strings, booleans and lists of strings out of a parsed JSON value, and words the fault
 * when the type is another. Nothing is converted: a number is not taken for a string.
 */
#include "app/json_value_read.h"

#include "base/json_found_text.h"
#include "base/overload.h"

#include <cstdint>
#include <variant>

#include <fmt/format.h>

namespace kestry {

std::string json_value_found_text(const JsonValue& value) {
  // std::visit needs one return type from all the branches, hence the spelled-out std::string on
  // those that return literals. A new kind of value without a branch does not compile.
  return std::visit(
      Overload{
          [](std::nullptr_t) -> std::string { return "null"; },
          [](bool v) -> std::string { return v ? "boolean `true`" : "boolean `false`"; },
          [](std::uint64_t v) { return json_found_integer(v); },
          [](std::int64_t v) { return json_found_integer(v); },
          [](double v) { return json_found_float(v); },
          [](const std::string& v) { return "string " + json_found_string(v); },
          [](const JsonValue::Array&) -> std::string { return "sequence"; },
          [](const JsonValue::Object&) -> std::string { return "map"; },
      },
      value.data);
}

std::string invalid_type_text(const JsonValue& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", json_value_found_text(value), expected);
}

ValueRead<std::string> read_value_text(const JsonValue& value) {
  if (const auto* text = value.as_string()) return *text;
  return std::unexpected(invalid_type_text(value, "a string"));
}

ValueRead<bool> read_value_flag(const JsonValue& value) {
  if (const auto* flag = value.as_bool()) return *flag;
  return std::unexpected(invalid_type_text(value, "a boolean"));
}

ValueRead<std::vector<std::string>> read_value_text_list(const JsonValue& value) {
  const auto* array = value.as_array();
  if (array == nullptr) return std::unexpected(invalid_type_text(value, "a sequence"));
  std::vector<std::string> texts;
  texts.reserve(array->size());
  for (const JsonValue& element : *array) {
    auto text = read_value_text(element);
    // The first wrong element ends the read and the texts so far are dropped. ["gis", false] gives
    // "invalid type: boolean `false`, expected a string", with no word on its place.
    if (!text) return std::unexpected(std::move(text.error()));
    texts.push_back(std::move(*text));
  }
  return texts;
}

}  // namespace kestry
