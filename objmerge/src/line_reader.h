#pragma once

#include "streams.h"

#include <cstddef>
#include <expected>
#include <memory>
#include <string_view>
#include <system_error>

namespace objmerge {

// Physical lines of a byte source, read a block at a time. The unread part of the block is
// open to callers that scan lines in place (`cur`, `end`, `advance_to`); `next` hands out one
// line at a time, reading more when the block holds no complete line.
//
// The byte at `end()` is always a line feed that is not part of the data, followed by
// `SLACK` readable bytes, so a scan for a line's end needs no bounds check and a whole
// 8-byte word can be loaded from any position up to `end()`.
class LineReader {
 public:
  static constexpr std::size_t READ_BUFFER = std::size_t{1} << 20;
  static constexpr std::size_t SLACK = 16;

  explicit LineReader(ByteSource& in);

  // The next line in `line`, without its line feed; false at the end of the source. A line
  // that ends the source without a line feed is a line too. The view stays valid until the
  // next call to `next` or `fill`.
  [[nodiscard]] std::expected<bool, std::error_code> next(std::string_view& line);

  const char* cur() const { return buf_.get() + pos_; }
  const char* end() const { return buf_.get() + end_; }
  void advance_to(const char* p) {
    pos_ = static_cast<std::size_t>(p - buf_.get());
    scanned_ = 0;
  }

  // Whether the byte after the last line handed out by `next` is its own line feed, so a
  // line copied as it is can be written with it in one piece.
  bool lf_follows = false;

 private:
  // Moves the unread bytes to the front (growing the block when one line fills it) and reads
  // more after them; false at the end of the source.
  [[nodiscard]] std::expected<bool, std::error_code> fill();

  ByteSource& in_;
  std::unique_ptr<char[]> buf_;
  std::size_t cap_ = READ_BUFFER;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::size_t scanned_ = 0;  // bytes from pos_ on known to hold no line feed
  bool eof_ = false;
};

}  // namespace objmerge
