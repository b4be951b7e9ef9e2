#pragma once

// The SHA-256 of every file the export reader reads, and the one digest over them that
// identifies a run's input.

#include "geo/tool_error.h"
#include "project/project.h"

#include <filesystem>
#include <string>

namespace kestry {

// Hashes the file and enters it under its path, unless the path is already a key (the file is
// then not read again). Io naming the file when it cannot be opened or read.
[[nodiscard]] Result<void> record_input_file(FilesRead& files_read,
                                             const std::filesystem::path& path);

// SHA-256 over one line "<path>\t<hex>\n" per entry in key order, photos (.jpg, .jpeg in any
// case) left out, as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string compute_input_digest(const FilesRead& files_read);

}  // namespace kestry
