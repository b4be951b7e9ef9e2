#pragma once

// Loading a scanner export (and optionally its raw capture folder) into a Project: every file
// read and hashed, the trajectory fitted, and the nine export verdicts attached.

#include "geo/tool_error.h"
#include "project/project.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace kestry {

[[nodiscard]] Result<Project> load_project(const std::filesystem::path& export_dir,
                                           const std::optional<std::filesystem::path>& raw_dir);

// The error of an export folder that is missing or not a folder; its text is
// "not a directory; kestry prep takes the AUTOSOLVE folder holding Camera1, Camera2 and
// Scanner1".
[[nodiscard]] std::error_code export_not_a_directory_error();

// Why a run refuses CoPre's Metashape.txt rows (their image names, in the files' order) against
// the .PosC rows (their Name texts, in order): their counts differ, or a row names another photo
// than its .PosC row. None where they pair row for row, or where there are no rows.
[[nodiscard]] std::optional<std::string> metashape_rows_refusal(
    const std::vector<std::string>& row_image_names, const std::vector<std::string>& frame_names);

}  // namespace kestry
