#pragma once

#include "base/file_bytes.h"

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

namespace kestry {

// Reads a whole file into `bytes` (resized to the file's length), reusing its storage. A file
// longer than `limit` is refused with file_too_large_error before anything is allocated.
[[nodiscard]] std::error_code read_file_into(const std::filesystem::path& path,
                                             std::vector<std::uint8_t>& bytes,
                                             std::uint64_t limit);

// The same into a buffer that is not cleared when it grows.
[[nodiscard]] std::error_code read_file_into(const std::filesystem::path& path,
                                             FileBytes& bytes,
                                             std::uint64_t limit);

}  // namespace kestry
