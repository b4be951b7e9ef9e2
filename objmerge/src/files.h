#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

// File-system services of the merger. Failures come back as std::error_code; callers name the
// path in their own error.
namespace objmerge::files {

[[nodiscard]] std::expected<std::string, std::error_code> read_whole(
    const std::filesystem::path& p);
// Queries that follow links; a failed query is simply "no".
[[nodiscard]] bool is_regular_file(const std::filesystem::path& p);
[[nodiscard]] bool is_directory(const std::filesystem::path& p);
// True when both paths name one file (same device and inode).
[[nodiscard]] bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);
// Writes the bytes through a temporary file in the same folder, flushed to disk, then renamed
// over the target, so a reader never sees a half-written file under the final name.
[[nodiscard]] std::error_code write_atomic(const std::filesystem::path& p, std::string_view bytes);
// Creates or truncates the file, writes the bytes and flushes them to disk.
[[nodiscard]] std::error_code write_synced(const std::filesystem::path& p, std::string_view bytes);
// Copies a regular file with the kernel's copy; returns the number of bytes copied. The
// destination is created or truncated.
[[nodiscard]] std::expected<std::uint64_t, std::error_code> copy_file(
    const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace objmerge::files
