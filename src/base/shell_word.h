#pragma once

// A text as one word of a POSIX shell's command line, as the texts that give a command to paste
// write it.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

// Bare when the text is non-empty and every byte is in [A-Za-z0-9_@%+=:,./-]; otherwise in
// single quotes, each ' inside written '\''. Python's shlex.quote gives the same text.
[[nodiscard]] std::string quote_shell_word(std::string_view text);

// The words, each quoted as above, joined by single blanks.
[[nodiscard]] std::string shell_command_text(std::span<const std::string> words);

// The same, written on one line: a word that holds a line feed or a tab is written as printf's
// output in backquotes, which a POSIX shell reads back byte for byte (but for line feeds at its
// very end, so a word that ends in one is quoted as above).
[[nodiscard]] std::string one_line_shell_command(std::span<const std::string> words);

// The words a POSIX shell reads from `text` as a simple command: blanks, tabs and line feeds
// part them; single quotes hold anything but '; a backslash outside quotes keeps the next
// character; double quotes hold anything, a backslash within them keeping $, `, ", \ and a
// line feed. Nothing is expanded. None when a quote is left open or the text ends in a lone
// backslash. It reads back every text that shell_command_text writes.
[[nodiscard]] std::optional<std::vector<std::string>> split_shell_words(std::string_view text);

}  // namespace kestry
