#pragma once

// The one way a carrier puts bytes on disk, and the check of a path a carrier writes into a
// file as text.

#include "geo/tool_error.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace kestry {

// Creates the missing parent folders (Io naming the folder that could not be made), then
// writes the bytes atomically (Io naming the file). Returns the path.
[[nodiscard]] Result<std::filesystem::path> write_package_file(const std::filesystem::path& path,
                                                               std::string_view bytes);

// The path made absolute against the working folder, with "." and ".." folded (lexically: no
// link is followed), or only folded when the working folder cannot be read. A package file
// that names the export's photos holds this, so that it resolves from the package root, where
// its runbook has the consumer start, and from any other folder, not only from where kestry
// was started, also once a folder the typed path passed through is gone.
[[nodiscard]] std::filesystem::path absolute_path(const std::filesystem::path& path);

// The path as UTF-8 text with every '\' turned into '/'; Refused when its bytes are not UTF-8.
[[nodiscard]] Result<std::string> check_package_path(const std::filesystem::path& path);

}  // namespace kestry
