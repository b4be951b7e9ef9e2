/*
 * Reads bytes from memory or a file descriptor and writes them to a file through a block buffer.
 * Written bytes wait in the buffer until a piece does not fit or is large, then go to the
 * descriptor through one function that also counts them. A writer ends through finish, which
 * reports errors, or through its destructor, which discards them; a negative descriptor marks it
 * as finished.
 */
#include "streams.h"

#include "base/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace objmerge {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

std::error_code BufferedFileWriter::write_out(const char* p, std::size_t n) {
  if (auto ec = kestry::write_all(fd_, p, n)) return ec;
  written_ += n;
#ifdef __linux__
  // Start the disk writes of what is written so far, so the flush at the end waits for the
  // last stretch only instead of the whole file. Failures show up at that flush.
  if (written_ - kicked_ >= WRITEBACK_STEP) {
    (void)::sync_file_range(fd_,
                            static_cast<off_t>(kicked_),
                            static_cast<off_t>(written_ - kicked_),
                            SYNC_FILE_RANGE_WRITE);
    kicked_ = written_;
  }
#endif
  return {};
}

std::expected<std::size_t, std::error_code> StringSource::read(char* buf, std::size_t n) {
  // The smallest of the three bounds wins: 10 bytes of text with a chunk of 4 come out as 4, 4, 2
  // and then 0, the end.
  const std::size_t take = std::min({n, chunk_, text_.size() - pos_});
  std::memcpy(buf, text_.data() + pos_, take);
  pos_ += take;
  return take;
}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::unique_ptr<FileSource>, std::error_code> FileSource::open(
    const std::filesystem::path& path) {
  auto fd = kestry::open_input_file(path);
  if (!fd) return std::unexpected(fd.error());
  return std::unique_ptr<FileSource>(new FileSource(fd->release()));
}

std::expected<std::size_t, std::error_code> FileSource::read(char* buf, std::size_t n) {
  while (true) {
    const ssize_t r = ::read(fd_, buf, n);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

BufferedFileWriter::BufferedFileWriter(int fd) : fd_(fd), buf_(new char[CAPACITY]) {}

BufferedFileWriter::~BufferedFileWriter() {
  if (fd_ >= 0) {
    (void)drain();
    ::close(fd_);
  }
}

std::expected<std::unique_ptr<BufferedFileWriter>, std::error_code> BufferedFileWriter::create(
    const std::filesystem::path& path) {
  // An existing file is emptied, but O_NOFOLLOW makes the open fail when the last path component
  // is a symbolic link.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return std::unexpected(last_error());
  return std::unique_ptr<BufferedFileWriter>(new BufferedFileWriter(fd));
}

std::error_code BufferedFileWriter::drain() {
  const std::size_t n = used_;
  // Emptied even if the write fails, so the destructor does not write the same bytes again after
  // an error.
  used_ = 0;
  return write_out(buf_.get(), n);
}

std::error_code BufferedFileWriter::write(std::string_view bytes) {
  if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  // A large piece goes out as it is, after what is buffered: copying it first gains nothing.
  if (bytes.size() > CAPACITY - used_ || bytes.size() >= DIRECT) {
    // Draining first keeps the order of the bytes and leaves the whole buffer free, so a piece
    // shorter than DIRECT fits below.
    if (auto ec = drain()) return ec;
    if (bytes.size() >= DIRECT) return write_out(bytes.data(), bytes.size());
  }
  std::memcpy(buf_.get() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
  return {};
}

std::error_code BufferedFileWriter::finish() {
  if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  std::error_code ec = drain();
  // The flush is skipped after a failed drain, and the first error is the one returned; the
  // descriptor is closed either way.
  if (!ec && ::fsync(fd_) != 0) ec = last_error();
  const int fd = fd_;
  // Cleared so that the destructor does not close it a second time and later writes are refused.
  fd_ = -1;
  if (::close(fd) != 0 && !ec) ec = last_error();
  return ec;
}

}  // namespace objmerge
