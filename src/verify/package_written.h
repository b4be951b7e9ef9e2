#pragma once

// Whether a run is writing the package that is to be checked.

#include "geo/tool_error.h"

#include <filesystem>
#include <string_view>

namespace kestry {

// What the refusal says right after the folder's name.
inline constexpr std::string_view PACKAGE_BEING_WRITTEN = " is being written by a Kestry run";

// Refuses a package folder that a prep run holds (the run's lock on its --out): it is being
// written now, and a check of it would judge a package half made. The text names the run's
// process where the system tells it.
[[nodiscard]] Result<void> check_package_not_being_written(const std::filesystem::path& package);

}  // namespace kestry
