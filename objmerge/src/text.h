#pragma once

#include <string>
#include <string_view>

namespace objmerge::text {

// The quoted form of a text in the merger's messages: the shared quoted form, with the NUL
// character written \0.
[[nodiscard]] std::string quoted(std::string_view s);

// Whether UTF-8 text holds a control character (U+0000 to U+001F, U+007F to U+009F).
[[nodiscard]] bool has_control_character(std::string_view s);

// The refusal of an outside name (a material, group or object name) that holds one: "{what}
// names {quoted}, which holds a control character; a name in the merged model may not".
[[nodiscard]] std::string control_character_refusal(std::string_view what, std::string_view name);

// Equal when the bytes match with the ASCII letters compared without case.
[[nodiscard]] bool iequals_ascii(std::string_view a, std::string_view b);

}  // namespace objmerge::text
