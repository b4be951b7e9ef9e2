#pragma once

// Reading the package's photos for the checks: a file whole, or only its leading bytes, straight
// into one buffer of the right size.

#include "base/uninitialised_allocator.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>
#include <vector>

namespace kestry {

// Left uninitialised when made: the read fills what it keeps.
using FileBytes = UninitialisedVector<std::uint8_t>;

// The whole file.
[[nodiscard]] std::expected<FileBytes, std::error_code> read_file_bytes_whole(
    const std::filesystem::path& path);

// The first `limit` bytes, or all of a shorter file.
[[nodiscard]] std::expected<FileBytes, std::error_code> read_file_prefix(
    const std::filesystem::path& path, std::size_t limit);

}  // namespace kestry
