#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestry {

// How the JSON reader's messages describe a value it found: "integer `{}`" holds the digits,
// "floating point `{}`" the shortest round-trip digits (plain from 1e-5 to below 1e16, with
// ".0" when whole, else d.ddde±x without "+"), "string {}" the text quoted with escapes.
[[nodiscard]] std::string json_found_integer(std::uint64_t v);
[[nodiscard]] std::string json_found_integer(std::int64_t v);
[[nodiscard]] std::string json_found_float(double v);
[[nodiscard]] std::string json_found_string(std::string_view text);

}  // namespace kestry
