#pragma once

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

// The whole file's bytes.
[[nodiscard]] std::expected<std::string, std::error_code> read_file_bytes(
    const std::filesystem::path& path);

// Reads a text file one line at a time through an 8 KiB buffer, never holding it whole. A
// line ends at a line feed; the line feed and one carriage return before it are removed; a
// last line without a line feed still counts.
class LineReader {
 public:
  LineReader() = default;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();

  [[nodiscard]] std::error_code open(const std::filesystem::path& path);
  // False at the end of the file or on an error (then `error()` is set). The view stays valid
  // until the next call.
  [[nodiscard]] bool next(std::string_view& line);
  [[nodiscard]] std::error_code error() const { return error_; }

 private:
  bool fill();

  int fd_ = -1;
  char buffer_[8192];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  std::string line_;
  std::error_code error_;
};

// `path` relative to `base` when it lies under it, else `path` itself.
[[nodiscard]] std::filesystem::path path_under(const std::filesystem::path& path,
                                               const std::filesystem::path& base);

// A text padded with blanks to `width` characters (code points), as "{:<N}" pads.
[[nodiscard]] std::string pad_right(std::string_view text, std::size_t width);

// The folder that holds `dir` (made absolute first); none for the root.
[[nodiscard]] std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& dir);

}  // namespace mesh_georef
