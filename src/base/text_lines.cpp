/*
 * Reads files in two ways: whole into one string, or line by line through a fixed buffer. Both
 * open through open_input_file, take the raw descriptor out of its result and close it themselves.
 * In the line reader, begin_ and end_ bound the bytes not yet handed out; next() uses them up and
 * calls fill() only when the two meet.
 */
#include "base/text_lines.h"

#include "base/file_bytes.h"
#include "base/platform.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace kestry {
namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

}  // namespace

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  auto opened = open_input_file(path);
  if (!opened) return std::unexpected(opened.error());
  const int fd = opened->release();
  std::string bytes;
  struct stat info {};
  // The reported size serves only for an early refusal and a single reservation; the loop below
  // reads to the end whatever it says, so a size of 0 or a failed fstat does not cut the result
  // short.
  if (::fstat(fd, &info) == 0 && info.st_size > 0) {
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > WHOLE_FILE_LIMIT_BYTES) {
      ::close(fd);
      return std::unexpected(file_too_large_error(size, false));
    }
    bytes.reserve(static_cast<std::size_t>(size));
  }
  char chunk[1 << 16];
  while (true) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Taken before close, which may overwrite errno.
      const auto ec = last_error();
      ::close(fd);
      return std::unexpected(ec);
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
    // A file that grows while it is read is held to the same bound.
    if (bytes.size() > WHOLE_FILE_LIMIT_BYTES) {
      ::close(fd);
      return std::unexpected(file_too_large_error(bytes.size(), false));
    }
  }
  ::close(fd);
  return bytes;
}

FileLineReader::~FileLineReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::error_code FileLineReader::open(const std::filesystem::path& path) {
  auto opened = open_input_file(path);
  if (!opened) {
    error_ = opened.error();
    return error_;
  }
  fd_ = opened->release();
  return {};
}

bool FileLineReader::fill() {
  while (true) {
    const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = last_error();
      return false;
    }
    begin_ = 0;
    end_ = static_cast<std::size_t>(n);
    // Remembered, so that next() does not read again after the end was seen.
    if (n == 0) eof_ = true;
    return n > 0;
  }
}

bool FileLineReader::next(std::string_view& line) {
  if (error_ || fd_ < 0) return false;
  line_.clear();
  bool any = false;
  bool ended_with_lf = false;
  while (true) {
    if (begin_ == end_) {
      if (eof_ || !fill()) {
        // A read error in mid-line drops the part gathered so far.
        if (error_) return false;
        // "a\n" gives one line, with no empty one after it.
        if (!any) return false;
        break;  // last line without a line feed
      }
    }
    any = true;
    const char* start = buffer_ + begin_;
    const auto* lf = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
    if (lf != nullptr) {
      const auto len = static_cast<std::size_t>(lf - start);
      if (line_.empty()) {
        // The whole line is in the buffer: hand out a view without copying.
        begin_ += len + 1;
        std::string_view view(start, len);
        if (!view.empty() && view.back() == '\r') view.remove_suffix(1);
        line = view;
        return true;
      }
      // The line began in an earlier fill, so its rest joins it in line_. A carriage return that
      // closed one buffer is thus still found before a line feed that opens the next.
      line_.append(start, len);
      begin_ += len + 1;
      ended_with_lf = true;
      break;
    }
    line_.append(start, end_ - begin_);
    begin_ = end_;
  }
  std::string_view view(line_);
  // Only a carriage return directly before a line feed is removed.
  if (ended_with_lf && !view.empty() && view.back() == '\r') view.remove_suffix(1);
  line = view;
  return true;
}

}  // namespace kestry
