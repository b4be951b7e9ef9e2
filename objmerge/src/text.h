#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The text services the merger's messages and lines are built from: UTF-8 checks, Unicode
// white space, the quoted form of a text, path display and number texts. They forward to the
// shared base helpers where those exist, so every message of the merger spells them one way.
namespace objmerge::text {

[[nodiscard]] bool is_utf8(std::string_view bytes);
// The bytes as UTF-8, every invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string lossy(std::string_view bytes);
[[nodiscard]] bool is_unicode_space(char32_t c);
// Trims Unicode White_Space (decoded as UTF-8) at both ends, or at the end only.
[[nodiscard]] std::string_view trim(std::string_view s);
[[nodiscard]] std::string_view trim_end(std::string_view s);
// The text in double quotes: backslash before " and \, escapes \t \r \n \0, and \u{h} for any
// other character that is not printable. Invalid UTF-8 shows as U+FFFD.
[[nodiscard]] std::string quoted(std::string_view s);
// A path as shown in messages: its bytes as UTF-8, invalid sequences replaced.
[[nodiscard]] std::string display(const std::filesystem::path& p);

[[nodiscard]] std::string uint_text(std::uint64_t n);
[[nodiscard]] std::string int_text(std::int64_t n);
// Shortest round-trip decimal, positional, never an exponent ("NaN", "inf", "-inf", "-0").
[[nodiscard]] std::string shortest(double x);
[[nodiscard]] std::string fixed(double x, int decimals);
// A decimal 64-bit float in the standard text form: optional sign, digits with optional
// fraction and exponent, or inf / infinity / nan in any letter case. The whole text must match.
[[nodiscard]] std::optional<double> parse_float(std::string_view s);

}  // namespace objmerge::text
