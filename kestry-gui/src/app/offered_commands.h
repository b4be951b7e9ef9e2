#pragma once

// The commands a run's text offers to paste into a shell ("kestry prep EXPORT --out DIR
// --images none"), found in the text so that the window, which says the run's texts in its own
// words, leaves them as the program wrote them: a command reworded is refused when pasted.

#include <cstddef>
#include <string_view>
#include <vector>

namespace kestry {

// Where a command stands in a text: from `begin` (the "kestry" that starts it) up to `end`.
struct TextSpan {
  std::size_t begin = 0;
  std::size_t end = 0;

  friend bool operator==(const TextSpan&, const TextSpan&) = default;
};

// The `kestry prep` commands in `text`, in order: from "kestry prep" through the longest run of
// shell words after it that `kestry` itself reads as a prep run (an export, --out and its
// folder, then the options and their values). A full stop, comma, semicolon or colon that ends
// a word outside quotes ends the sentence, not the command. Prose about kestry prep ("run
// kestry prep again into ...") reads as no command.
[[nodiscard]] std::vector<TextSpan> offered_command_spans(std::string_view text);

}  // namespace kestry
