#include "line_reader.h"

#include <cstring>

namespace objmerge {

LineReader::LineReader(ByteSource& in) : in_(in), buf_(new char[READ_BUFFER]) {}

std::expected<bool, std::error_code> LineReader::next(std::string_view& line) {
  lf_follows = false;
  bool carrying = false;
  carry_.clear();
  while (true) {
    if (pos_ < end_) {
      const char* start = buf_.get() + pos_;
      const auto* nl = static_cast<const char*>(std::memchr(start, '\n', end_ - pos_));
      if (nl != nullptr) {
        const auto len = static_cast<std::size_t>(nl - start);
        pos_ += len + 1;
        lf_follows = true;
        if (!carrying) {
          line = std::string_view(start, len);
          return true;
        }
        carry_.append(start, len + 1);
        line = std::string_view(carry_.data(), carry_.size() - 1);
        return true;
      }
      carry_.append(start, end_ - pos_);
      carrying = true;
      pos_ = end_;
    }
    if (eof_) {
      if (!carrying) return false;
      line = carry_;
      return true;
    }
    auto got = in_.read(buf_.get(), READ_BUFFER);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) {
      eof_ = true;
    } else {
      pos_ = 0;
      end_ = *got;
    }
  }
}

}  // namespace objmerge
