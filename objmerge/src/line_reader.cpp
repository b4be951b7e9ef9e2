/*
 * Cuts a byte source into lines without copying each one: next() searches the unread part of the
 * block and calls fill() when it holds no line feed. Offsets rather than pointers mark the unread
 * part, so they survive the block being replaced by a larger one.
 */
#include "line_reader.h"

#include <cstring>

namespace objmerge {

LineReader::LineReader(ByteSource& in)
    : in_(in), buf_(std::make_unique<char[]>(READ_BUFFER + 1 + SLACK)) {
  buf_[0] = '\n';
}

std::expected<bool, std::error_code> LineReader::fill() {
  if (eof_) return false;
  const std::size_t unread = end_ - pos_;
  if (pos_ > 0) {
    std::memmove(buf_.get(), buf_.get() + pos_, unread);
    pos_ = 0;
    end_ = unread;
  } else if (end_ == cap_) {
    // One line longer than the block: it needs all of it, as it would in any line reader.
    auto bigger = std::make_unique<char[]>(2 * cap_ + 1 + SLACK);
    std::memcpy(bigger.get(), buf_.get(), end_);
    buf_ = std::move(bigger);
    cap_ *= 2;
  }
  // There is room here in each case, after moving or doubling, so a result of 0 means the end of
  // the source and not a full block.
  auto got = in_.read(buf_.get() + end_, cap_ - end_);
  if (!got) return std::unexpected(got.error());
  end_ += *got;
  buf_[end_] = '\n';
  if (*got == 0) eof_ = true;
  return *got != 0;
}

std::expected<bool, std::error_code> LineReader::next(std::string_view& line) {
  lf_follows = false;
  while (true) {
    const char* start = buf_.get() + pos_;
    const auto* nl = static_cast<const char*>(
        std::memchr(start + scanned_, '\n', end_ - pos_ - scanned_));
    if (nl != nullptr) {
      const auto len = static_cast<std::size_t>(nl - start);
      line = std::string_view(start, len);
      pos_ += len + 1;
      scanned_ = 0;
      lf_follows = true;
      return true;
    }
    // Remembered so that a long line is not searched again from its start after each fill.
    scanned_ = end_ - pos_;
    auto more = fill();
    if (!more) return std::unexpected(more.error());
    if (!*more) {
      if (pos_ == end_) return false;
      line = std::string_view(buf_.get() + pos_, end_ - pos_);
      pos_ = end_;
      scanned_ = 0;
      return true;
    }
  }
}

}  // namespace objmerge
