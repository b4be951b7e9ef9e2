#pragma once

namespace kestry {

// Whether a code point prints as itself in a message. Controls, format characters,
// separators other than the plain space, private-use, surrogate and unassigned code points
// do not; the quoted form of a text escapes them.
[[nodiscard]] bool is_printable(char32_t cp);

}  // namespace kestry
