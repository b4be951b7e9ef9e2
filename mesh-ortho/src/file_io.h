#pragma once

#include "base/text_lines.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace mesh_ortho {

// The whole file's bytes, and a text file line by line (shared with the other readers).
using kestry::read_whole_file;
using LineReader = kestry::FileLineReader;
[[nodiscard]] inline std::expected<std::string, std::error_code> read_file_bytes(
    const std::filesystem::path& path) {
  return kestry::read_whole_file(path);
}

// Reads a text file in large blocks of whole lines, for readers that walk the lines of a big
// file themselves: one read call and one scan per block instead of per line. A block ends
// just after its last line feed; the partial line behind it starts the next block, and the
// buffer grows when one line does not fit. The last block may end without a line feed.
// A block that does not end with a line feed is followed by a zero byte, so the byte after
// every line is readable and ends a scan for digits or letters; and at least PADDING more
// bytes behind every block are readable, so that a scan may load whole words.
class BlockReader {
 public:
  static constexpr std::size_t PADDING = 64;

  explicit BlockReader(std::size_t block_size = std::size_t{1} << 20);
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;
  ~BlockReader();

  [[nodiscard]] std::error_code open(const std::filesystem::path& path);
  // False at the end of the file or on an error (then `error()` is set). The view is never
  // empty and stays valid until the next call.
  [[nodiscard]] bool next(std::string_view& lines);
  [[nodiscard]] std::error_code error() const { return error_; }
  // The file's size when it was opened (0 when unknown): a hint for sizing what is read.
  [[nodiscard]] std::uint64_t size_hint() const { return size_hint_; }

 private:
  int fd_ = -1;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;  // the unread bytes are [begin_, end_)
  std::size_t end_ = 0;
  std::uint64_t size_hint_ = 0;
  bool eof_ = false;
  std::error_code error_;
};

}  // namespace mesh_ortho
