#include "base/file_bytes.h"

#include "base/platform.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestry {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::expected<FileBytes, std::error_code> read_from(const std::filesystem::path& path,
                                                    std::size_t limit) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(last_error());
  return read_open_file(fd.get(), limit);
}

}  // namespace

std::expected<FileBytes, std::error_code> read_open_file(int fd, std::size_t limit) {
  FileBytes out;
  if (const std::error_code error = read_open_file_into(fd, limit, out)) {
    return std::unexpected(error);
  }
  return out;
}

std::error_code read_open_file_into(int fd, std::size_t limit, FileBytes& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return last_error();
  if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  std::size_t expected = limit;
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) < limit) {
    expected = static_cast<std::size_t>(st.st_size);
  }
  out.resize(expected);
  std::size_t held = 0;
  for (;;) {
    if (held == out.size()) {
      // The size taken above is reached: a small read tells the end from a file that grew.
      if (held >= limit) break;
      std::uint8_t more[4096];
      const ssize_t n = ::read(fd, more, std::min(sizeof more, limit - held));
      if (n < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      if (n == 0) break;
      out.insert(out.end(), more, more + n);
      held += static_cast<std::size_t>(n);
      continue;
    }
    const ssize_t n = ::read(fd, out.data() + held, out.size() - held);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) break;
    held += static_cast<std::size_t>(n);
  }
  out.resize(held);
  return {};
}

std::expected<FileBytes, std::error_code> read_file_bytes_whole(const std::filesystem::path& path) {
  return read_from(path, static_cast<std::size_t>(-1));
}

std::expected<FileBytes, std::error_code> read_file_prefix(const std::filesystem::path& path,
                                                           std::size_t limit) {
  return read_from(path, limit);
}

}  // namespace kestry
