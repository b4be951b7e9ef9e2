#pragma once

// Loading a scanner export (and optionally its raw capture folder) into a Project: every file
// read and hashed, the trajectory fitted, and the nine export verdicts attached.

#include "geo/tool_error.h"
#include "project/project.h"

#include <filesystem>
#include <optional>
#include <system_error>

namespace kestry {

[[nodiscard]] Result<Project> load_project(const std::filesystem::path& export_dir,
                                           const std::optional<std::filesystem::path>& raw_dir);

// The error of an export folder that is missing or not a folder; its text is
// "not a directory; kestry prep takes the AUTOSOLVE folder holding Camera1, Camera2 and
// Scanner1".
[[nodiscard]] std::error_code export_not_a_directory_error();

}  // namespace kestry
