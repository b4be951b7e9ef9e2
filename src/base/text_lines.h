#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kestry {

// The whole file's bytes. Both readers open only a regular file (open_input_file): a FIFO,
// device or socket is refused before anything is read. A file past WHOLE_FILE_LIMIT_BYTES is
// refused with file_too_large_error.
[[nodiscard]] std::expected<std::string, std::error_code> read_whole_file(
    const std::filesystem::path& path);

// Reads a text file one line at a time through an 8 KiB buffer, never holding it whole. A
// line ends at a line feed; the line feed and one carriage return before it are removed; a
// last line without a line feed still counts.
class FileLineReader {
 public:
  FileLineReader() = default;
  FileLineReader(const FileLineReader&) = delete;
  FileLineReader& operator=(const FileLineReader&) = delete;
  ~FileLineReader();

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

}  // namespace kestry
