#pragma once

#include <string>
#include <string_view>

namespace kestry {

// A name or path for one line of a plain-text file: the text itself (invalid UTF-8 as U+FFFD)
// when every character prints or is a tab, else its quoted form (quote_text), so that a line
// break in a name shows as \n instead of ending the line and splitting the file.
[[nodiscard]] std::string one_line_text(std::string_view text);

}  // namespace kestry
