#pragma once

// Which heights a package carries, as the Result tab names them: orthometric or ellipsoidal, and
// from what, as the package's manifest records them.

#include "manifest/manifest.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kestry {

// The line for the heights a manifest records: the kind, then the column they come from and
// what was taken off it, or why nothing was, as the run said it; then that frames.csv's X, Y and
// Z carry the export's Height column as given. None for a manifest that records neither kind.
[[nodiscard]] std::optional<std::string> package_heights_text(const Manifest& manifest);

// The line for the package in `package`: none when its manifest does not read, or records a Check
// only run or a run that did not finish, which leave no package.
[[nodiscard]] std::optional<std::string> package_heights(const std::filesystem::path& package);

}  // namespace kestry
