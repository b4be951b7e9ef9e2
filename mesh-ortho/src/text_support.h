#pragma once

#include <optional>
#include <string>
#include <string_view>

// Text rules of the renderer's readers that the shared text modules do not cover.
namespace mesh_ortho {

// The blanks that separate OBJ and MTL tokens: space, tab, line feed, form feed, carriage
// return (other Unicode white space inside a line belongs to its token).
[[nodiscard]] constexpr bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// The UTF-8 byte-order mark, skipped at the start of an .obj or .mtl.
inline constexpr std::string_view BOM = "\xEF\xBB\xBF";

// Splits off the next token of ASCII-blank-separated text; false when none is left.
[[nodiscard]] bool next_token(std::string_view& rest, std::string_view& token);

// Trims a line of Unicode white space at both ends; the plain ASCII case costs two byte tests.
[[nodiscard]] std::string_view trim_line(std::string_view line);

// The tokens of `rest` joined with single blanks.
[[nodiscard]] std::string join_rest(std::string_view rest);

// UTF-8 validity with a fast path for ASCII text, which is what OBJ files nearly always are.
[[nodiscard]] bool is_valid_utf8_fast(std::string_view text);

// A vertex coordinate: the shared float grammar, with a shortcut for the plain form
// "[-]digits[.digits]" that OBJ writers use, which reads to the same double.
[[nodiscard]] std::optional<double> parse_obj_f64(std::string_view text);

// A texture coordinate: the decimal float grammar of the shared parser, rounded once, from
// the text, to the nearest 32-bit float (not through a double, which would round twice).
[[nodiscard]] std::optional<float> parse_f32(std::string_view text);

}  // namespace mesh_ortho
