#include "base/file_bytes.h"

#include "base/platform.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestry {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// The error's value carries the file's size in MiB (rounded up) above a bit that says whose
// bound it passed, so that the message can give both without a second look at the file.
class FileTooLargeCategory final : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "kestry.size"; }
  [[nodiscard]] std::string message(int value) const override {
    const bool photo = (value & 1) != 0;
    const unsigned mib = static_cast<unsigned>(value) >> 1;
    if (photo) {
      return fmt::format(
          "is {} MiB, more than a JPEG of the frame size its camera file declares can take up, "
          "so it is not a photo of that camera and is not read; put the camera's own photo in "
          "its place",
          mib);
    }
    return fmt::format(
        "is {} MiB, more than the {} MiB Kestry reads of any file whole, so it is not a file "
        "Kestry wrote or reads and is not read; put the right file in its place",
        mib,
        WHOLE_FILE_LIMIT_BYTES >> 20);
  }
};

const FileTooLargeCategory& file_too_large_category() {
  static const FileTooLargeCategory category;
  return category;
}

std::uint64_t padded(std::uint32_t n) { return (std::uint64_t{n} + 15) / 16 * 16; }

// Reads an opened file whole into `out`; a buffer that grows is given room for the next file.
std::error_code read_opened(WholeFileRead& file, FileBytes& out) {
  // One byte past the bound tells a file that grew past it since from one that ends there.
  if (auto error =
          read_open_file_into(file.fd.get(), static_cast<std::size_t>(file.limit + 1), out)) {
    return error;
  }
  if (out.size() > file.limit) return file_too_large_error(out.size(), file.photo);
  return {};
}

// Reads the whole file at `path` into `out` when it is a regular file of at most `limit`
// bytes; a longer one is refused rather than cut.
std::error_code read_whole_into(const std::filesystem::path& path,
                                std::uint64_t limit,
                                bool photo,
                                FileBytes& out,
                                OpenedFile* opened = nullptr) {
  auto file = open_whole_read(path, limit, photo);
  if (!file) return file.error();
  if (auto error = read_opened(*file, out)) return error;
  if (opened != nullptr) *opened = OpenedFile{std::move(file->fd), file->stamp};
  return {};
}

// Reads the file at `path` when it is a regular file. `whole`: a file longer than `limit` is
// refused rather than cut.
std::expected<FileBytes, std::error_code> read_from(const std::filesystem::path& path,
                                                    std::uint64_t limit,
                                                    bool whole,
                                                    bool photo) {
  if (!whole) {
    auto fd = open_input_file(path);
    if (!fd) return std::unexpected(fd.error());
    return read_open_file(fd->get(), static_cast<std::size_t>(limit));
  }
  FileBytes bytes;
  if (auto error = read_whole_into(path, limit, photo, bytes)) return std::unexpected(error);
  return bytes;
}

}  // namespace

std::uint64_t photo_read_limit(std::uint32_t width, std::uint32_t height) {
  return padded(width) * padded(height) * 6 + (std::uint64_t{16} << 20);
}

std::error_code file_too_large_error(std::uint64_t size, bool photo) {
  const std::uint64_t mib = std::min<std::uint64_t>((size + (1 << 20) - 1) >> 20, INT_MAX >> 1);
  return {static_cast<int>(mib << 1 | (photo ? 1 : 0)), file_too_large_category()};
}

bool is_file_too_large_error(std::error_code error) {
  return error.category() == file_too_large_category();
}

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
  // Only a regular file's length is known up front; anything else starts small and grows as it
  // is read, so a limit meant as a bound never becomes the size of an allocation.
  std::size_t expected = std::min<std::size_t>(limit, 65536);
  if (S_ISREG(st.st_mode)) {
    expected = std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), limit);
  }
  // What the buffer held is of no use: dropped first, a buffer that must grow copies none of it.
  out.clear();
  reserve_with_headroom(out, expected);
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

std::expected<WholeFileRead, std::error_code> open_whole_read(const std::filesystem::path& path,
                                                              std::uint64_t limit,
                                                              bool photo) {
  auto fd = open_input_file(path);
  if (!fd) return std::unexpected(fd.error());
  const auto stamp = file_stamp(fd->get());
  if (!stamp) return std::unexpected(stamp.error());
  if (stamp->size > limit) return std::unexpected(file_too_large_error(stamp->size, photo));
  return WholeFileRead{std::move(*fd), *stamp, limit, photo};
}

std::error_code read_opened_whole(WholeFileRead& file, FileBytes& out) {
  if (out.capacity() == 0) out.reserve(static_cast<std::size_t>(file.stamp.size));
  return read_opened(file, out);
}

std::expected<FileBytes, std::error_code> read_file_bytes_whole(const std::filesystem::path& path) {
  return read_from(path, WHOLE_FILE_LIMIT_BYTES, true, false);
}

std::error_code read_file_bytes_whole_into(const std::filesystem::path& path, FileBytes& out) {
  return read_whole_into(path, WHOLE_FILE_LIMIT_BYTES, false, out);
}

std::error_code read_file_bytes_whole_into(const std::filesystem::path& path,
                                           FileBytes& out,
                                           OpenedFile& opened) {
  return read_whole_into(path, WHOLE_FILE_LIMIT_BYTES, false, out, &opened);
}

std::expected<bool, std::error_code> file_holds(const std::filesystem::path& path,
                                                std::span<const std::uint8_t> expected,
                                                FileBytes& piece) {
  auto fd = open_input_file(path);
  if (!fd) return std::unexpected(fd.error());
  const auto stamp = file_stamp(fd->get());
  if (!stamp) return std::unexpected(stamp.error());
  if (stamp->size != expected.size()) return false;
  // A piece small enough to stay in the processor's cache between the read and the compare.
  constexpr std::size_t PIECE_BYTES = std::size_t{256} << 10;
  piece.clear();
  piece.resize(PIECE_BYTES);
  std::size_t held = 0;
  for (;;) {
    const ssize_t n = ::read(fd->get(), piece.data(), piece.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) return held == expected.size();
    const auto got = static_cast<std::size_t>(n);
    if (got > expected.size() - held ||
        std::memcmp(piece.data(), expected.data() + held, got) != 0) {
      return false;
    }
    held += got;
  }
}

std::expected<FileBytes, std::error_code> read_photo_bytes(const std::filesystem::path& path,
                                                           std::uint32_t width,
                                                           std::uint32_t height) {
  return read_from(path, photo_read_limit(width, height), true, true);
}

std::expected<FileBytes, std::error_code> read_file_prefix(const std::filesystem::path& path,
                                                           std::size_t limit) {
  return read_from(path, limit, false, false);
}

}  // namespace kestry
