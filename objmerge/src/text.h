#pragma once

#include <string>
#include <string_view>

namespace objmerge::text {

// The quoted form of a text in the merger's messages: the shared quoted form, with the NUL
// character written \0.
[[nodiscard]] std::string quoted(std::string_view s);

// Equal when the bytes match with the ASCII letters compared without case.
[[nodiscard]] bool iequals_ascii(std::string_view a, std::string_view b);

}  // namespace objmerge::text
