#pragma once

// Whether a run is writing the package that is to be checked.

#include "geo/tool_error.h"

#include <filesystem>

namespace kestry {

// Refuses a package folder that a prep run holds (the run's lock on its --out): it is being
// written now, and a check of it would judge a package half made. The text names the run's
// process where the system tells it.
[[nodiscard]] Result<void> check_package_not_being_written(const std::filesystem::path& package);

}  // namespace kestry
