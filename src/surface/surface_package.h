#pragma once

// Writing the folder surface of a package: trajectory.txt, the Scanner1 cloud and, for a surface
// built with its ground model, confidence.csv.

#include "geo/tool_error.h"
#include "surface/surface.h"

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace kestry {

// Writes surface/ under `package_dir` and returns the paths written, in writing order.
// With `own_cloud` the cloud is the package's own file, a copy-on-write clone where the file
// system makes one, else a copy, so that nothing written into the export's cloud afterwards
// changes it. Without, it is a hard link to the export's cloud, one file under two names, and a
// note is appended to the surface when it had to be copied.
[[nodiscard]] Result<std::vector<std::filesystem::path>> write_surface_package(
    Surface& surface, const std::filesystem::path& package_dir, bool own_cloud);

// Stores the bytes at the path through a temporary file beside it that is forced to the disk
// and renamed over it, so a failure (a full disk) leaves the earlier file whole and no cut one;
// Io with the path on failure.
[[nodiscard]] Result<void> write_file_at(const std::filesystem::path& path,
                                         std::span<const char> bytes);

// The text of confidence.csv: the header line and one line per band.
[[nodiscard]] std::string confidence_csv_text(const std::vector<ConfidenceBand>& bands);

}  // namespace kestry
