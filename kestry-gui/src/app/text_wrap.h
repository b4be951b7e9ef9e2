#pragma once

// Where a text shown in a column breaks into lines. The window's toolkit breaks after a full
// stop or a comma as well as at a blank, which splits a number such as 1.000229 across two
// lines; here a line breaks only at white space, so a number, a code or a short path always
// reads whole.

#include <functional>
#include <string>
#include <string_view>

namespace kestry {

// The width of a piece of text as it would be drawn.
using TextMeasure = std::function<float(std::string_view)>;

// The text with a line feed where each line ends: lines hold as many whole words as fit within
// `width`, and the blanks at a break are dropped. A word wider than a whole line is cut at the
// last character that fits; line feeds already in the text are kept.
[[nodiscard]] std::string wrap_at_white_space(std::string_view text,
                                              float width,
                                              const TextMeasure& measure);

}  // namespace kestry
