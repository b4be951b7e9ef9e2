#pragma once

// Stand-ins for what this version does not build yet: README.txt. Each says so in the run's
// output and claims nothing. Everything here goes once the real stage exists.

#include <string>
#include <string_view>

namespace kestry::not_built {

// "  {what}: not built yet in this version - nothing was {done}".
[[nodiscard]] std::string stage_line(std::string_view what, std::string_view done);

}  // namespace kestry::not_built
