/*
 * Reads a whole regular file into a caller's buffer with POSIX calls. Both public overloads go
 * through one template, which opens the file, checks its size against the limit, sizes the buffer
 * once and fills it in a loop; an empty error code means success.
 */
#include "mask/photo_file.h"

#include "base/platform.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace kestry {

namespace {

template <class Buffer>
std::error_code read_whole(const std::filesystem::path& path, Buffer& bytes, std::uint64_t limit) {
  // Only a regular file is read: a FIFO could hold the worker, a device feed it without end.
  auto opened = open_input_file(path);
  if (!opened) return opened.error();
  const int fd = opened->get();
  std::error_code error;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = {errno, std::system_category()};
  } else if (static_cast<std::uint64_t>(st.st_size) > limit) {
    error = file_too_large_error(static_cast<std::uint64_t>(st.st_size), true);
  } else {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    // One read may return fewer bytes than asked, so the loop continues from `done`. An empty file
    // skips it and succeeds; bytes appended after fstat are not read.
    while (done < bytes.size()) {
      const ::ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // The buffer keeps its full size here, though only the first `done` bytes were read.
        error = {errno, std::system_category()};
        break;
      }
      if (n == 0) {
        bytes.resize(done);  // the file shrank while it was read
        break;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  return error;
}

}  // namespace

std::error_code read_file_into(const std::filesystem::path& path,
                               std::vector<std::uint8_t>& bytes,
                               std::uint64_t limit) {
  return read_whole(path, bytes, limit);
}

std::error_code read_file_into(const std::filesystem::path& path,
                               FileBytes& bytes,
                               std::uint64_t limit) {
  return read_whole(path, bytes, limit);
}

}  // namespace kestry
