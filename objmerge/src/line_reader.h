#pragma once

#include "streams.h"

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace objmerge {

// Physical lines of a byte source, without their line feeds. A view stays valid until the
// next call; `lf_follows` tells whether the byte after the view in memory is the line's own
// line feed, so a line copied as it is can be written with it in one piece.
class LineReader {
 public:
  static constexpr std::size_t READ_BUFFER = 262144;

  explicit LineReader(ByteSource& in);

  // The next line in `line`; false at the end of the source. A line that ends the source
  // without a line feed is a line too.
  [[nodiscard]] std::expected<bool, std::error_code> next(std::string_view& line);

 private:
  ByteSource& in_;
  std::unique_ptr<char[]> buf_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  std::string carry_;

 public:
  bool lf_follows = false;
};

}  // namespace objmerge
