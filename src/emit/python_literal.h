#pragma once

// Outside text (names, paths) written into a generated Python script. Every such text goes
// through `python_string_body`, so a name holding quotes, backslashes, line breaks or bytes that
// are not UTF-8 stays a value and never becomes code.

#include <optional>
#include <string>
#include <string_view>

namespace kestry {

// The text escaped for the inside of a double-quoted Python literal: '\' and '"' get a
// backslash; LF, CR and tab are \n, \r, \t; every other character that does not print is
// \xNN, \uNNNN or \UNNNNNNNN; printable characters beyond ASCII stay as UTF-8. A byte that is
// not part of valid UTF-8 is \udcNN, which Python's file-system functions turn back into that
// byte, so a path keeps naming the same file. The result holds no bare '"' and no line break.
[[nodiscard]] std::string python_string_body(std::string_view text);

// "..." around `python_string_body`.
[[nodiscard]] std::string python_string_literal(std::string_view text);

// r"text" when the raw form reads back as the same text (valid UTF-8, printable, no '"', no
// trailing '\'), else `python_string_literal`.
[[nodiscard]] std::string python_raw_or_escaped(std::string_view text);

// r"""text""" on one line when that form reads back as the same text (valid UTF-8, printable,
// no '\' at all, no run of three '"', no '"' at the end), else `python_string_literal`.
[[nodiscard]] std::string python_raw_triple_or_escaped(std::string_view text);

// The value of `source` read as Python reads one string literal: an optional r, R, u or U
// prefix, then '...', "...", '''...''' or """...""", with blanks and a # comment allowed after
// it. A raw literal keeps every character; any other reads the escapes Python reads, \udcNN as
// the byte NN (as python_string_body writes a byte that is not UTF-8). None for anything else:
// bytes and f-strings, literals joined or in brackets, a line break in a one-quote literal, an
// escape Python refuses, text that is not UTF-8.
[[nodiscard]] std::optional<std::string> read_python_string_literal(std::string_view source);

}  // namespace kestry
