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
// Creates or truncates the file, writes the bytes and flushes them to disk. A link under
// the name is refused rather than followed, so a planted link cannot redirect the write.
[[nodiscard]] std::error_code write_synced(const std::filesystem::path& p, std::string_view bytes);

}  // namespace objmerge::files
