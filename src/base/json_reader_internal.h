#pragma once

// Shared by the two halves of the JSON reader (syntax and typed reads); not for other users.

#include "base/json_found_text.h"
#include "base/json_reader.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

namespace kestry {

struct JsonReader::Number {
  enum class Kind { Unsigned, Signed, Float } kind;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
};

namespace json_detail {

inline constexpr std::string_view EOF_VALUE = "EOF while parsing a value";
inline constexpr std::string_view EOF_OBJECT = "EOF while parsing an object";
inline constexpr std::string_view EOF_LIST = "EOF while parsing a list";
inline constexpr std::string_view EOF_STRING = "EOF while parsing a string";

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

inline std::unexpected<JsonError> fail(JsonError e) { return std::unexpected(std::move(e)); }

// A template so that it need not name the reader's private number type.
template <class N>
std::string number_found_text(const N& n) {
  using Kind = std::remove_cvref_t<decltype(n.kind)>;
  switch (n.kind) {
    case Kind::Unsigned:
      return json_found_integer(n.u);
    case Kind::Signed:
      return json_found_integer(n.i);
    case Kind::Float:
      return json_found_float(n.f);
  }
  return {};
}

inline std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

inline std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

}  // namespace json_detail
}  // namespace kestry
