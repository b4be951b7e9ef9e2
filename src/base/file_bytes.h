#pragma once

// Reading photos: a file whole, or only its leading bytes, straight into one buffer of the
// right size that nothing clears first.

#include "base/platform.h"
#include "base/uninitialised_allocator.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

namespace kestry {

// Left uninitialised when made: the read fills what it keeps.
using FileBytes = UninitialisedVector<std::uint8_t>;

// The most a whole-file read holds: 512 MiB. The manifest, a carrier, frames.csv, the settings
// and an export's text files are a few megabytes even for the longest capture, so a file past
// this is not one Kestry wrote or reads, and reading it whole would only exhaust memory.
inline constexpr std::uint64_t WHOLE_FILE_LIMIT_BYTES = std::uint64_t{512} << 20;

// The most a photo of a `width` x `height` frame can take up: libjpeg-turbo's worst case for
// the pixels (six bytes a pixel, rows and columns padded to 16) plus 16 MiB for the tag segments
// the camera and the tagger add. A file past it is not a photo of that camera.
[[nodiscard]] std::uint64_t photo_read_limit(std::uint32_t width, std::uint32_t height);

// The error of a file past the bound of its read; its message gives the file's size and says
// what to do. `photo`: the bound was a photo's (photo_read_limit), else the whole-file bound.
[[nodiscard]] std::error_code file_too_large_error(std::uint64_t size, bool photo);
// Whether the error is one of file_too_large_error's.
[[nodiscard]] bool is_file_too_large_error(std::error_code error);

// Reads from an open file until `limit` bytes are held or the file ends; a file that grew since
// its size was taken is read on, one that shrank ends early.
[[nodiscard]] std::expected<FileBytes, std::error_code> read_open_file(int fd, std::size_t limit);

// The same into `out`, whose storage is kept: a worker reading photo after photo into one
// buffer pays for its pages once. On failure `out` holds no meaningful bytes.
[[nodiscard]] std::error_code read_open_file_into(int fd, std::size_t limit, FileBytes& out);

// The whole file, opened only when it is a regular file (open_input_file), and refused with
// file_too_large_error when it holds more than WHOLE_FILE_LIMIT_BYTES.
[[nodiscard]] std::expected<FileBytes, std::error_code> read_file_bytes_whole(
    const std::filesystem::path& path);

// The same into `out`, whose storage is kept for the next file. On failure `out` holds no
// meaningful bytes.
[[nodiscard]] std::error_code read_file_bytes_whole_into(const std::filesystem::path& path,
                                                         FileBytes& out);

// A file left open after it was read whole, with its stamp from before the read.
struct OpenedFile {
  UniqueFd fd;
  FileStamp stamp;
};

// read_file_bytes_whole_into, leaving the file open in `opened`: the caller can copy from it
// inside the kernel (TailInFile) what it holds in `out`.
[[nodiscard]] std::error_code read_file_bytes_whole_into(const std::filesystem::path& path,
                                                         FileBytes& out,
                                                         OpenedFile& opened);

// A regular file opened to be read whole, with its stamp as opened: its size is known before any
// memory is taken for it, so that a reader can first ask a ByteBudget for the bytes.
struct WholeFileRead {
  UniqueFd fd;
  FileStamp stamp;
  std::uint64_t limit = WHOLE_FILE_LIMIT_BYTES;
  bool photo = false;  // the bound is a photo's, for file_too_large_error
};

// Opens the file at `path` for read_opened_whole when it is a regular file (open_input_file)
// of at most `limit` bytes; a larger one is refused with file_too_large_error.
[[nodiscard]] std::expected<WholeFileRead, std::error_code> open_whole_read(
    const std::filesystem::path& path,
    std::uint64_t limit = WHOLE_FILE_LIMIT_BYTES,
    bool photo = false);

// Reads the opened file whole into `out`, as read_file_bytes_whole_into does. A buffer that
// holds nothing yet is made the file's size exactly, so that it takes no more memory than the
// bytes asked for it.
[[nodiscard]] std::error_code read_opened_whole(WholeFileRead& file, FileBytes& out);

// Whether the regular file at `path` holds `expected` and nothing more, read a piece at a time
// into `piece` (kept for the next file): a copy just written is proven without a second whole
// copy in memory. Errors: the file cannot be opened (anything but a regular file is refused as
// by open_input_file) or read.
[[nodiscard]] std::expected<bool, std::error_code> file_holds(
    const std::filesystem::path& path, std::span<const std::uint8_t> expected, FileBytes& piece);

// The whole photo of a camera whose frame is `width` x `height`, as read_file_bytes_whole but
// bounded by photo_read_limit.
[[nodiscard]] std::expected<FileBytes, std::error_code> read_photo_bytes(
    const std::filesystem::path& path, std::uint32_t width, std::uint32_t height);

// The first `limit` bytes, or all of a shorter file; a regular file only.
[[nodiscard]] std::expected<FileBytes, std::error_code> read_file_prefix(
    const std::filesystem::path& path, std::size_t limit);

}  // namespace kestry
