#pragma once

#include "base/text_lines.h"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace mesh_georef {

// The error of a text file that is not UTF-8: "stream did not contain valid UTF-8".
[[nodiscard]] std::error_code invalid_utf8_error();

// The whole file's bytes, and a text file line by line (shared with the other readers).
using LineReader = kestry::FileLineReader;
[[nodiscard]] inline std::expected<std::string, std::error_code> read_file_bytes(
    const std::filesystem::path& path) {
  return kestry::read_whole_file(path);
}

// `path` relative to `base` when it lies under it, else `path` itself.
[[nodiscard]] std::filesystem::path path_under(const std::filesystem::path& path,
                                               const std::filesystem::path& base);

// A text padded with blanks to `width` characters (code points), as "{:<N}" pads.
[[nodiscard]] std::string pad_right(std::string_view text, std::size_t width);

// The folder that holds `dir` (made absolute first); none for the root.
[[nodiscard]] std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& dir);

}  // namespace mesh_georef
