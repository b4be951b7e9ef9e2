#pragma once

// Reading photos: a file whole, or only its leading bytes, straight into one buffer of the
// right size that nothing clears first.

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

// Reads from an open file until `limit` bytes are held or the file ends; a file that grew since
// its size was taken is read on, one that shrank ends early.
[[nodiscard]] std::expected<FileBytes, std::error_code> read_open_file(int fd, std::size_t limit);

// The same into `out`, whose storage is kept: a worker reading photo after photo into one
// buffer pays for its pages once. On failure `out` holds no meaningful bytes.
[[nodiscard]] std::error_code read_open_file_into(int fd, std::size_t limit, FileBytes& out);

// The whole file.
[[nodiscard]] std::expected<FileBytes, std::error_code> read_file_bytes_whole(
    const std::filesystem::path& path);

// The first `limit` bytes, or all of a shorter file.
[[nodiscard]] std::expected<FileBytes, std::error_code> read_file_prefix(
    const std::filesystem::path& path, std::size_t limit);

}  // namespace kestry
