#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

// Where a byte string stops being UTF-8. `valid_up_to` bytes from the start are valid; then
// either `error_len` bytes (1 to 3) form an invalid sequence, or (no `error_len`) the input
// ends inside a sequence that could still have become valid.
struct Utf8Error {
  std::size_t valid_up_to = 0;
  std::optional<std::uint8_t> error_len;
};

// The first fault of the bytes, or nothing when they are valid UTF-8 (overlong forms,
// surrogates and code points above U+10FFFF are faults).
[[nodiscard]] std::optional<Utf8Error> find_utf8_error(std::string_view bytes);

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// "invalid utf-8 sequence of {} bytes from index {}" or
// "incomplete utf-8 byte sequence from index {}".
[[nodiscard]] std::string format_utf8_error(const Utf8Error& error);

// The bytes as UTF-8, each maximal invalid subpart replaced by one U+FFFD.
[[nodiscard]] std::string decode_utf8_lossy(std::string_view bytes);

// The next code point of `text` at `pos`, advancing `pos`; an invalid sequence reads as one
// U+FFFD over its maximal subpart. `pos` must be below text.size().
[[nodiscard]] char32_t next_code_point(std::string_view text, std::size_t& pos);

// Appends the UTF-8 encoding of `cp` (1 to 4 bytes; the caller passes a Unicode scalar value).
void append_code_point(std::string& out, char32_t cp);

// Unicode's White_Space property.
[[nodiscard]] bool is_unicode_white_space(char32_t cp);

// The text without Unicode white space at the start, the end, or both.
[[nodiscard]] std::string_view trim_white_space_start(std::string_view text);
[[nodiscard]] std::string_view trim_white_space_end(std::string_view text);
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// The non-empty pieces of the text between runs of Unicode white space.
[[nodiscard]] std::vector<std::string_view> split_white_space(std::string_view text);

// The quoted form of a text in messages: double quotes around it; a backslash before every
// '"' and '\'; tab, carriage return and line feed as \t, \r, \n; every other character that
// does not print as \u{hex} (lower case). Invalid UTF-8 reads as U+FFFD.
[[nodiscard]] std::string quote_text(std::string_view text);

// A path as shown to users: its bytes as UTF-8, invalid sequences replaced by U+FFFD; a path
// holding a control character (a line break, a tab) or a Unicode line or paragraph separator
// is shown in its quoted form.
[[nodiscard]] std::string display_path(const std::filesystem::path& path);

}  // namespace kestry
