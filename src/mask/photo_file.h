#pragma once

#include "base/file_bytes.h"

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

namespace kestry {

// Reads a whole file into `bytes` (resized to the file's length), reusing its storage.
[[nodiscard]] std::error_code read_file_into(const std::filesystem::path& path,
                                             std::vector<std::uint8_t>& bytes);

// The same into a buffer that is not cleared when it grows.
[[nodiscard]] std::error_code read_file_into(const std::filesystem::path& path, FileBytes& bytes);

}  // namespace kestry
