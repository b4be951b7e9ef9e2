#pragma once

// A text as one word of a POSIX shell's command line, as the texts that give a command to paste
// write it.

#include <string>
#include <string_view>

namespace kestry {

// Bare when the text is non-empty and every byte is in [A-Za-z0-9_@%+=:,./-]; otherwise in
// single quotes, each ' inside written '\''. Python's shlex.quote gives the same text.
[[nodiscard]] std::string quote_shell_word(std::string_view text);

}  // namespace kestry
