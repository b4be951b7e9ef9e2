#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace objmerge {

// The group number an s statement names, its value already trimmed: 0 for no smoothing
// ("off" in any letter case, or 0 however it is spelled), nothing for a value that names no
// group. The rewriter and the statement counter read it the same way through this.
[[nodiscard]] std::optional<std::uint64_t> smoothing_group(std::string_view value);

}  // namespace objmerge
