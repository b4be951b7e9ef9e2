#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Text rules the renderer shares between its readers, its options and its messages.
namespace mesh_ortho {

// Shortest text that reads back to the same value, positional, no fraction when integral
// (1.0 shows as 1); "NaN", "inf", "-inf".
[[nodiscard]] std::string number_text(double value);
// Fixed notation with `decimals` digits after the point, exact (ties to even).
[[nodiscard]] std::string fixed_text(double value, int decimals);
// Fixed notation with the sign always shown.
[[nodiscard]] std::string signed_fixed_text(double value, int decimals);
// Always with a point (1.0, -12.5); exponent form below 1e-4 and from 1e16 in magnitude.
[[nodiscard]] std::string debug_float_text(double value);

// Path bytes shown as UTF-8, invalid sequences replaced by U+FFFD.
[[nodiscard]] std::string display_path(const std::filesystem::path& path);

[[nodiscard]] bool is_valid_utf8(std::string_view text);
// Unicode White_Space trimmed from both ends; `text` must be valid UTF-8.
[[nodiscard]] std::string_view trim_unicode(std::string_view text);
[[nodiscard]] constexpr bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// The quoted form of a text: double quotes, backslash escapes for quote, backslash, tab,
// carriage return, line feed and NUL, \u{h} for other control characters.
[[nodiscard]] std::string quoted_text(std::string_view text);

// Standard decimal float text: optional sign, digits with an optional point, optional
// exponent; inf, infinity and nan in any letter case. Nothing else (no blanks, no hex).
[[nodiscard]] std::optional<double> parse_f64(std::string_view text);
[[nodiscard]] std::optional<float> parse_f32(std::string_view text);
// An optional "+" or "-" then ASCII digits only, within the signed 64-bit range.
[[nodiscard]] std::optional<std::int64_t> parse_i64(std::string_view text);
// An optional "+" then ASCII digits only, within the unsigned 64-bit range.
[[nodiscard]] std::optional<std::uint64_t> parse_u64(std::string_view text);

}  // namespace mesh_ortho
