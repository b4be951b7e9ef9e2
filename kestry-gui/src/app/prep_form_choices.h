#pragma once

// The choices of the Prep form that are more than a text: the target ticks.

#include <string>
#include <string_view>
#include <vector>

namespace kestry {

// The option names of the targets this build can write, in option order.
[[nodiscard]] std::vector<std::string> available_target_names();

// A tick toggled to `on`: every entry of the name goes, and a ticked name comes back once at
// the end, so the list keeps the order of ticking.
void set_target_ticked(std::vector<std::string>& targets, std::string_view name, bool on);

}  // namespace kestry
