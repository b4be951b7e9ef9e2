/*
 * Runs the file readers against files built on the spot in a test folder and checks both what they
 * accept and the exact error they refuse with. Oversized files, a device link and FIFOs must be
 * turned away, while small files must come back whole. The comparing reader is tried with
 * single-bit and length differences, and the photo bound is checked by arithmetic alone. Readers
 * with different return types are wrapped in lambdas of one signature, so that one table of cases
 * can drive them all.
 */
#include "base/file_bytes.h"

#include "base/fifo_test_support.h"
#include "base/platform.h"
#include "base/test_support.h"
#include "base/text_lines.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// A file of `bytes` that takes no room on disk.
void make_sparse(const fs::path& path, std::uint64_t bytes) {
  // The temporary stream is closed at the end of this statement, so the file exists with its byte
  // written before resize_file, which needs an existing file, extends it.
  std::ofstream(path, std::ios::binary).put('x');
  fs::resize_file(path, bytes);
}

// The oversized cases leave out the prefix reader, which cuts at its limit instead of refusing.
// The photo reader has its own oversized case because its message differs.
TEST(FileBytes, HostileFilesAreRefusedBeforeTheyCostAnything) {
  testing::TestFolder folder("file-bytes");
  // The size travels inside the error's value: 600 MiB becomes 600 << 1 = 1200 and the message
  // shifts it back. For the photo bound below, 17 MiB becomes 17 << 1 | 1 = 35, whose low bit
  // picks the other wording.
  const std::string whole_bound =
      "is 600 MiB, more than the 512 MiB Kestry reads of any file whole, so it is not a file "
      "Kestry wrote or reads and is not read; put the right file in its place";
  const std::string photo_bound =
      "is 17 MiB, more than a JPEG of the frame size its camera file declares can take up, so it "
      "is not a photo of that camera and is not read; put the camera's own photo in its place";
  using Read = std::function<std::optional<std::error_code>(const fs::path&)>;
  const Read whole = [](const fs::path& p) -> std::optional<std::error_code> {
    auto read = read_file_bytes_whole(p);
    if (read) return std::nullopt;
    return read.error();
  };
  // A 40 x 24 frame pads to 48 x 32, so the bound is 9216 bytes over 16 MiB and a 17 MiB file is
  // just past it.
  const Read photo = [](const fs::path& p) -> std::optional<std::error_code> {
    auto read = read_photo_bytes(p, 40, 24);
    if (read) return std::nullopt;
    return read.error();
  };
  // Into a buffer a larger file filled before, as a worker reads photo after photo.
  const Read whole_into = [](const fs::path& p) -> std::optional<std::error_code> {
    FileBytes kept(1 << 20, 0xAB);
    if (auto error = read_file_bytes_whole_into(p, kept)) return error;
    // The buffer holds the file and nothing of what it held before.
    auto fresh = read_file_bytes_whole(p);
    // A mismatch is returned as an error so that it fails the case that expects none.
    if (!fresh || !std::ranges::equal(kept, *fresh))
      return std::make_error_code(std::errc::io_error);
    return std::nullopt;
  };
  const Read prefix = [](const fs::path& p) -> std::optional<std::error_code> {
    auto read = read_file_prefix(p, 4096);
    if (read) return std::nullopt;
    return read.error();
  };
  const Read text = [](const fs::path& p) -> std::optional<std::error_code> {
    auto read = read_whole_file(p);
    if (read) return std::nullopt;
    return read.error();
  };
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::vector<std::pair<const char*, Read>> readers;
    std::string error;  // empty: read
  } cases[] = {
      {"a small regular file",
       [](const fs::path& p) { make_sparse(p, 100); },
       {{"whole", whole},
        {"whole into", whole_into},
        {"photo", photo},
        {"prefix", prefix},
        {"text", text}},
       ""},
      {"a link to /dev/zero",
       [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       {{"whole", whole},
        {"whole into", whole_into},
        {"photo", photo},
        {"prefix", prefix},
        {"text", text}},
       "is a character device, not a regular file, and is refused: Kestry reads only regular "
       "files as input, because a FIFO, a device or a socket can stall a run or feed it without "
       "end"},
      {"a sparse file past the whole-file bound",
       [](const fs::path& p) { make_sparse(p, std::uint64_t{600} << 20); },
       {{"whole", whole}, {"whole into", whole_into}, {"text", text}},
       whole_bound},
      {"a sparse photo past its camera's bound",
       [](const fs::path& p) { make_sparse(p, std::uint64_t{17} << 20); },
       {{"photo", photo}},
       photo_bound},
  };
  // Counts across all cases and readers, giving each run a fresh path; create_symlink would fail
  // on one that exists.
  int n = 0;
  for (const auto& c : cases) {
    for (const auto& [name, read] : c.readers) {
      SCOPED_TRACE(std::string(c.what) + " through " + name);
      const fs::path path = folder / ("file-" + std::to_string(n++));
      c.make(path);
      const auto error = read(path);
      if (c.error.empty()) {
        // The streamed text is evaluated only when the check fails, so the empty optional is not
        // dereferenced on success.
        EXPECT_FALSE(error) << os_error_text(*error);
      } else {
        ASSERT_TRUE(error);
        EXPECT_EQ(os_error_text(*error), c.error);
      }
    }
  }
}

TEST(FileBytes, AFifoIsRefusedWithoutWaitingForAWriter) {
  testing::TestFolder folder("file-bytes-fifo");
  const struct {
    const char* what;
    std::function<bool(const fs::path&)> refused;
  } cases[] = {
      {"whole", [](const fs::path& p) { return !read_file_bytes_whole(p); }},
      {"whole into",
       [](const fs::path& p) {
         FileBytes kept;
         return static_cast<bool>(read_file_bytes_whole_into(p, kept));
       }},
      {"photo", [](const fs::path& p) { return !read_photo_bytes(p, 40, 24); }},
      {"prefix", [](const fs::path& p) { return !read_file_prefix(p, 4096); }},
      {"holds",
       [](const fs::path& p) {
         FileBytes piece;
         // The negation is true for an error only, not for an answer of false. Expecting no bytes
         // means a size of zero would match, so the refusal has to come from the file's type.
         return !file_holds(p, {}, piece);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FifoGuard fifo(folder / (std::string("fifo-") + c.what));
    EXPECT_TRUE(c.refused(fifo.path()));
    // A refusal alone proves too little: a reader that blocked until the guard released it could
    // still return an error.
    EXPECT_FALSE(fifo.reader_waited());
  }
}

TEST(FileBytes, FileHoldsOnlyTheExactBytes) {
  // Read back in pieces smaller than the file, so a difference in any piece, and a file longer
  // or shorter than the bytes, must each be seen.
  testing::TestFolder folder("file-bytes-holds");
  // That is 1060921 bytes: four pieces of 256 KiB and a tail of 12345.
  std::string expected((std::size_t{1} << 20) + 12345, '\0');
  // The pattern repeats every 251 bytes, which does not divide the piece size, so a piece compared
  // at another piece's offset would not match.
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<char>(i * 131 % 251);
  // Flipping one bit keeps the length, so the size check passes and only the byte comparison can
  // notice. Offset 700000 lies in the third piece.
  const auto flipped = [&](std::size_t at) {
    std::string other = expected;
    other[at] = static_cast<char>(other[at] ^ 1);
    return other;
  };
  const struct {
    const char* what;
    std::string file;
    bool holds;
  } cases[] = {
      {"same", expected, true},
      {"first byte differs", flipped(0), false},
      {"a byte in a later piece differs", flipped(700000), false},
      {"last byte differs", flipped(expected.size() - 1), false},
      {"one byte longer", expected + "x", false},
      {"one byte shorter", expected.substr(0, expected.size() - 1), false},
      {"empty", "", false},
  };
  FileBytes piece(3 << 20, 0xCD);  // a worker's buffer, larger than any piece
  const auto bytes =
      std::span(reinterpret_cast<const std::uint8_t*>(expected.data()), expected.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = folder / "photo.jpg";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.file;
    const auto held = file_holds(file, bytes, piece);
    // A difference is a value of false, not an error, so every case here must yield a value.
    ASSERT_TRUE(held.has_value()) << held.error().message();
    EXPECT_EQ(*held, c.holds);
  }
  FileBytes piece_for_empty;
  const fs::path empty = folder / "empty.jpg";
  std::ofstream(empty, std::ios::binary | std::ios::trunc);
  // Sizes of zero agree and the first read meets the end with nothing held, which counts as a
  // match.
  EXPECT_EQ(file_holds(empty, {}, piece_for_empty), true);
  EXPECT_EQ(file_holds(folder / "missing.jpg", bytes, piece).error(),
            std::errc::no_such_file_or_directory);
}

TEST(FileBytes, PhotoBoundFollowsTheFrameSize) {
  // Six bytes a pixel of the frame padded to 16, and 16 MiB for the tags.
  EXPECT_EQ(photo_read_limit(40, 24), std::uint64_t{48} * 32 * 6 + (std::uint64_t{16} << 20));
  // 4000 is already a multiple of 16 and stays, while 3000 rounds up to 3008.
  EXPECT_EQ(photo_read_limit(4000, 3000), std::uint64_t{4000} * 3008 * 6 + (16u << 20));
}

}  // namespace
}  // namespace kestry
