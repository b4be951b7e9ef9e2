#pragma once

#include <charconv>
#include <concepts>
#include <expected>
#include <optional>
#include <string_view>

// Number parsing for every reader. The grammar is the plain decimal one that export files,
// options and carrier files use: no white space (trim first), no locale, no hexadecimal floats.
namespace kestry {

struct FloatSyntax {
  bool allow_plus = true;     // a leading "+" as well as "-"
  bool allow_special = true;  // "inf", "infinity" and "nan" in any letter case, after a sign
};

// The whole text as a decimal float: [sign] (digits [. [digits]] | . digits) [(e|E) [sign]
// digits], correctly rounded. A value beyond the double range is an infinity of its sign, one
// too small for the smallest subnormal is a zero of its sign. Anything else gives nothing.
[[nodiscard]] std::optional<double> parse_double(std::string_view text, FloatSyntax syntax = {});

enum class FloatParseError {
  NotANumber,  // the grammar refuses the text
  NonFinite,   // it reads as NaN or an infinity (overflow included)
};

// `parse_double`, refusing every value that is not finite.
[[nodiscard]] std::expected<double, FloatParseError> parse_finite_double(std::string_view text,
                                                                         FloatSyntax syntax = {});

struct IntSyntax {
  bool allow_plus = true;  // a leading "+"; "-" is read only for signed types
  int base = 10;           // digits of this base; for 16 both letter cases
};

// The whole text as an integer of type T: [sign] digits, at least one digit. Out of range,
// empty, a sign alone or any other character gives nothing.
template <std::integral T>
[[nodiscard]] std::optional<T> parse_integer(std::string_view text, IntSyntax syntax = {}) {
  if (!text.empty() && text.front() == '+') {
    if (!syntax.allow_plus) return std::nullopt;
    text.remove_prefix(1);
    // "+-5" must not read as -5.
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  T value{};
  auto res = std::from_chars(text.data(), text.data() + text.size(), value, syntax.base);
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace kestry
