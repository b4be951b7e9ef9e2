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

// Reads only a regular file: a FIFO, device or socket is refused before anything is read.
[[nodiscard]] std::expected<std::string, std::error_code> read_whole(
    const std::filesystem::path& p);
// Queries that follow links; a failed query is simply "no".
[[nodiscard]] bool is_regular_file(const std::filesystem::path& p);
[[nodiscard]] bool is_directory(const std::filesystem::path& p);
// Creates or truncates the file, writes the bytes and flushes them to disk. A link under
// the name is refused rather than followed, so a planted link cannot redirect the write.
[[nodiscard]] std::error_code write_synced(const std::filesystem::path& p, std::string_view bytes);

// A failed copy and the file it failed at: the source when it could not be opened or read,
// the destination when it could not be written (a full disk), created or renamed.
struct CopyFailure {
  std::filesystem::path path;
  std::error_code error;
};
// Copies a regular file (a FIFO, device or socket is refused) to `to`, replacing a file there:
// the bytes go into a temporary file beside `to`, which is renamed onto it when whole and
// removed on failure. Returns the number of bytes copied. Not forced to the disk.
[[nodiscard]] std::expected<std::uint64_t, CopyFailure> copy_file(
    const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace objmerge::files
