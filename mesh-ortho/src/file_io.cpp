#include "file_io.h"

#include "base/platform.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace mesh_ortho {
namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// Room for the block, the zero byte behind the last one and the padding.
std::unique_ptr<char[]> block_buffer(std::size_t capacity) {
  return std::unique_ptr<char[]>(new char[capacity + 1 + BlockReader::PADDING]);
}

}  // namespace

BlockReader::BlockReader(std::size_t block_size)
    : buffer_(block_buffer(block_size)), capacity_(block_size) {}

BlockReader::~BlockReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::error_code BlockReader::open(const std::filesystem::path& path) {
  auto opened = kestry::open_input_file(path);
  if (!opened) {
    error_ = opened.error();
    return error_;
  }
  fd_ = opened->release();
  struct stat info {};
  if (::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) {
    size_hint_ = static_cast<std::uint64_t>(info.st_size);
  }
  return error_;
}

bool BlockReader::next(std::string_view& lines) {
  if (error_ || fd_ < 0) return false;
  while (true) {
    // Keep the partial line, at the front of the buffer, doubling the buffer when it is full.
    if (begin_ > 0) {
      std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (end_ == capacity_) {
      std::unique_ptr<char[]> wider = block_buffer(capacity_ * 2);
      std::memcpy(wider.get(), buffer_.get(), end_);
      buffer_ = std::move(wider);
      capacity_ *= 2;
    }
    const std::size_t scanned = end_;
    while (!eof_ && end_ < capacity_) {
      const ssize_t n = ::read(fd_, buffer_.get() + end_, capacity_ - end_);
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = last_error();
        return false;
      }
      if (n == 0) eof_ = true;
      end_ += static_cast<std::size_t>(n);
    }
    if (end_ == 0) return false;
    // The zero byte and the padding behind what was read: a word loaded across the end of a
    // block then never reads bytes that were never written.
    std::memset(buffer_.get() + end_, 0, 1 + PADDING);
    if (eof_) {
      lines = std::string_view(buffer_.get(), end_);
      begin_ = end_ = 0;
      // The next call finds nothing left.
      return true;
    }
    // The last line feed; the bytes kept from before hold none.
    const char* base = buffer_.get();
    std::size_t cut = end_;
    while (cut > scanned && base[cut - 1] != '\n') --cut;
    if (cut > scanned) {
      lines = std::string_view(base, cut);
      begin_ = cut;
      return true;
    }
  }
}

}  // namespace mesh_ortho
