#pragma once

// Typed reads of a parsed JSON value, for the settings file. The file is parsed whole first
// (a name written twice keeps its later value) and its records are then read from the value,
// so these report type faults without a position: "invalid type: {found}, expected {what}".

#include "base/json.h"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

template <class T>
using ValueRead = std::expected<T, std::string>;

// How a fault names the value it found: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence" or "map".
[[nodiscard]] std::string json_value_found_text(const JsonValue& value);

// "invalid type: {found}, expected {expected}".
[[nodiscard]] std::string invalid_type_text(const JsonValue& value, std::string_view expected);

[[nodiscard]] ValueRead<std::string> read_value_text(const JsonValue& value);
[[nodiscard]] ValueRead<bool> read_value_flag(const JsonValue& value);
// An array of strings of any length, in order.
[[nodiscard]] ValueRead<std::vector<std::string>> read_value_text_list(const JsonValue& value);

}  // namespace kestry
