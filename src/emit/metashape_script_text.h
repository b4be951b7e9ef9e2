#pragma once

// The fixed text of packages/metashape/zo7_prep.py. Placeholders are <@N@> for the header's
// values 0 to 18 and <@B0@>, <@B1@> for the body's two; metashape_script.cpp fills them.

#include <string_view>

namespace kestry::zo7_prep_text {

[[nodiscard]] std::string_view header_template();
[[nodiscard]] std::string_view body_template();

}  // namespace kestry::zo7_prep_text
