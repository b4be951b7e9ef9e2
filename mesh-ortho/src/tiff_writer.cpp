/*
 * Writes a raster as an LZW-compressed GeoTIFF: an eight-byte header, the strips, then the
 * directory that describes them. A three-stage pipeline hands out strip numbers in order,
 * compresses strips in parallel and appends them in order, recording each strip's offset and byte
 * count. The directory needs those two lists, so it is built after the pipeline has ended, and the
 * header is pointed at it last. File offsets are tracked in 64 bits and checked against the 32-bit
 * limit before they are narrowed.
 */
#include "tiff_writer.h"

#include "base/platform.h"
#include "geo_keys.h"
#include "lzw.h"

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>
#include <unistd.h>

namespace mesh_ortho {
namespace {

// Float strips go to the compressor byte for byte under an 'II' header, which declares
// little-endian data, so the host must share that order.
static_assert(std::endian::native == std::endian::little,
              "the DSM's floats are written as the machine holds them");

// Written bytes are sent on to the disk in steps of this size while the encoding goes on.
constexpr std::uint64_t WRITEBACK_BYTES = std::uint64_t{32} << 20;

constexpr const char* TOO_LARGE =
    "the image passes 4 GiB, beyond the 32-bit offsets of a classic TIFF; render a coarser grid "
    "or a smaller --bbox";

enum Type : std::uint16_t { ASCII = 2, SHORT = 3, LONG = 4, RATIONAL = 5, DOUBLE = 12 };

// Bytes per value, used to check each entry's length before the directory is written. A RATIONAL
// takes 8 because it is two 32-bit numbers; ASCII falls to the default of 1.
std::uint32_t type_size(std::uint16_t type) {
  switch (type) {
    case SHORT:
      return 2;
    case LONG:
      return 4;
    case RATIONAL:
    case DOUBLE:
      return 8;
    default:
      return 1;
  }
}

// A directory entry before layout. The count is in values, not bytes: three SHORTs have count 3
// and six bytes of value.
struct Entry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  std::vector<std::uint8_t> value;  // count values, little-endian
};

// The shifts emit the low byte first whatever the host's order: 0x1234 becomes 34 12. put32 and
// put64 work the same way.
void put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}
void put64(std::vector<std::uint8_t>& b, std::uint64_t v) {
  for (int k = 0; k < 8; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

Entry shorts(std::uint16_t tag, std::initializer_list<std::uint16_t> values) {
  Entry e{tag, SHORT, static_cast<std::uint32_t>(values.size()), {}};
  for (auto v : values) put16(e.value, v);
  return e;
}
Entry longs(std::uint16_t tag, const std::vector<std::uint32_t>& values) {
  Entry e{tag, LONG, static_cast<std::uint32_t>(values.size()), {}};
  for (auto v : values) put32(e.value, v);
  return e;
}
Entry doubles(std::uint16_t tag, std::initializer_list<double> values) {
  Entry e{tag, DOUBLE, static_cast<std::uint32_t>(values.size()), {}};
  for (double v : values) put64(e.value, std::bit_cast<std::uint64_t>(v));
  return e;
}
// The fraction 1/1, stored as numerator and then denominator.
Entry rational_one(std::uint16_t tag) {
  Entry e{tag, RATIONAL, 1, {}};
  put32(e.value, 1);
  put32(e.value, 1);
  return e;
}

// The image file directory, laid out to start at `offset` (even).
std::vector<std::uint8_t> directory(std::vector<Entry> entries, std::uint32_t offset) {
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> extra;
  // Values too long for their entry follow the fixed part: 2 bytes of entry count, 12 per entry
  // and 4 for the next-directory offset. With offset 1000 and 20 entries they start at 1000 + 2 +
  // 240 + 4 = 1246.
  const std::uint32_t extra_start = offset + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
  put16(out, static_cast<std::uint16_t>(entries.size()));
  for (const auto& e : entries) {
    put16(out, e.tag);
    put16(out, e.type);
    put32(out, e.count);
    // TIFF keeps a value of up to four bytes in the entry itself, left-aligned, so a single SHORT
    // 5 becomes 05 00 00 00. A longer value is replaced by its file offset.
    if (e.value.size() <= 4) {
      std::vector<std::uint8_t> inline_value = e.value;
      inline_value.resize(4, 0);
      out.insert(out.end(), inline_value.begin(), inline_value.end());
    } else {
      // TIFF wants values at even offsets. The directory's start and its fixed part are both even,
      // so an even length here is enough.
      if (extra.size() % 2) extra.push_back(0);
      put32(out, extra_start + static_cast<std::uint32_t>(extra.size()));
      extra.insert(extra.end(), e.value.begin(), e.value.end());
    }
  }
  put32(out, 0);  // no next directory
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// Owns the descriptor from create() on. The destructor closes it on early returns without flushing
// or reporting; only close() tells whether the data reached the disk.
class File {
 public:
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::error_code create(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd_ < 0 ? std::error_code(errno, std::generic_category()) : std::error_code();
  }
  std::error_code write_at(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
    // pwrite may take fewer bytes than asked, so the loop goes on from where it stopped, and an
    // interrupted call is repeated. Explicit offsets leave no file position to restore when the
    // header is patched later.
    while (size > 0) {
      const ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::error_code(errno, std::generic_category());
      }
      data += n;
      size -= static_cast<std::size_t>(n);
      offset += static_cast<std::uint64_t>(n);
    }
    return {};
  }
  // Starts writing the range to the disk without waiting for it, so that the flush at the
  // end finds little left to do. Only advice: a failure shows in that flush.
  void start_writeback(std::uint64_t offset, std::uint64_t size) {
    (void)::sync_file_range(
        fd_, static_cast<off_t>(offset), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
  }
  std::error_code close() {
    const int fd = fd_;
    // Cleared first, so the destructor cannot close the same number a second time, whichever way
    // this returns.
    fd_ = -1;
    if (::fsync(fd) != 0) {
      // The error is saved before the close below, which may overwrite errno.
      const std::error_code ec(errno, std::generic_category());
      ::close(fd);
      return ec;
    }
    if (::close(fd) != 0) return std::error_code(errno, std::generic_category());
    return {};
  }

 private:
  int fd_ = -1;
};

// One strip's rows, LZW-compressed. Every non-finite height (nothing drawn is negative
// infinity) becomes the one NaN the no-data tag names; finite heights keep their bits. Done per
// strip, so the height raster is never copied whole.
std::vector<std::uint8_t> compress_strip(TiffKind kind,
                                         std::span<const std::uint8_t> pixels,
                                         std::uint32_t index,
                                         std::uint32_t strip_rows,
                                         std::uint64_t row_bytes,
                                         const OrthoGrid& grid) {
  const std::uint64_t row = std::uint64_t{index} * strip_rows;
  // The last strip may be shorter. With 1000 rows in strips of 334, strip 2 starts at row 668 and
  // holds 332.
  const std::uint64_t rows = std::min<std::uint64_t>(strip_rows, grid.height - row);
  const auto strip = pixels.subspan(row * row_bytes, rows * row_bytes);
  // Colour bytes need no change, so they are compressed straight from the raster without a copy.
  if (kind == TiffKind::Rgb8) return lzw_compress(strip);
  std::vector<std::uint8_t> converted(strip.begin(), strip.end());
  constexpr std::uint32_t QUIET_NAN = 0x7FC00000;
  for (std::size_t at = 0; at + 4 <= converted.size(); at += 4) {
    std::uint32_t bits;
    std::memcpy(&bits, converted.data() + at, 4);
    // An exponent of all ones marks both infinities and every NaN: negative infinity is
    // 0xFF800000, which masks to 0x7F800000. memcpy reads the float's bits without alignment or
    // aliasing trouble.
    if ((bits & 0x7F800000u) == 0x7F800000u) std::memcpy(converted.data() + at, &QUIET_NAN, 4);
  }
  return lzw_compress(converted);
}

}  // namespace

// The division rounds up, so a row longer than the target still gets a strip of its own. A float
// row of 1000 pixels is 4000 bytes, giving 250 rows. The width must not be zero, as it is part of
// the divisor.
std::uint32_t rows_per_strip(TiffKind kind, std::uint32_t width) {
  const std::uint64_t row_bytes = std::uint64_t{width} * (kind == TiffKind::Rgb8 ? 3 : 4);
  return static_cast<std::uint32_t>((1'000'000 + row_bytes - 1) / row_bytes);
}

std::expected<void, TiffFailure> write_geotiff(const std::filesystem::path& path,
                                               TiffKind kind,
                                               std::span<const std::uint8_t> pixels,
                                               const OrthoGrid& grid,
                                               const ProductCrs& crs,
                                               const std::function<bool()>& stop) {
  File file;
  if (auto ec = file.create(path)) {
    // The one failure with `creating` set; later ones go through `fail` or the stop return, when
    // the file already exists.
    return std::unexpected(TiffFailure{true, kestry::os_error_text(ec)});
  }
  const auto fail = [](std::string text) { return std::unexpected(TiffFailure{false, std::move(text)}); };
  const std::uint64_t row_bytes = std::uint64_t{grid.width} * (kind == TiffKind::Rgb8 ? 3 : 4);
  const std::uint32_t strip_rows = rows_per_strip(kind, grid.width);
  const std::uint32_t strips = (grid.height + strip_rows - 1) / strip_rows;
  // Sized up front and filled by strip number in the serial writing stage, so they need no lock.
  std::vector<std::uint32_t> offsets(strips);
  std::vector<std::uint32_t> counts(strips);

  // Header now, with the directory's offset filled in at the end.
  std::vector<std::uint8_t> header = {'I', 'I', 42, 0, 0, 0, 0, 0};
  if (auto ec = file.write_at(0, header.data(), header.size())) {
    return fail(kestry::os_error_text(ec));
  }
  std::uint64_t offset = header.size();
  constexpr std::uint64_t LIMIT = std::uint64_t{1} << 32;

  // Strips are compressed in parallel and written in order as they come: the writing of one
  // strip overlaps the compression of the ones after it, so no worker waits for the disk. A
  // bounded number of strips is in flight, a few per thread.
  // The failure is set by the writing stage and seen by the stage that hands out strips; those
  // two run on different threads, so the flag between them is atomic.
  std::optional<std::string> failure;
  // Relaxed order is enough, since the flag only ends the handing out early. The failure text
  // itself is read by the writing stage and, after the pipeline has returned, by this function.
  std::atomic<bool> failed{false};
  bool stopped = false;  // only the stage that hands out strips touches it
  std::uint32_t next_strip = 0;
  std::uint64_t flushed = 0;  // bytes before this offset are on their way to the disk
  // Caps the compressed strips held in memory when the disk is slower than the encoding.
  const auto tokens = static_cast<std::size_t>(4 * tbb::this_task_arena::max_concurrency());
  tbb::parallel_pipeline(
      tokens,
      tbb::make_filter<void, std::uint32_t>(
          tbb::filter_mode::serial_in_order,
          [&](tbb::flow_control& control) -> std::uint32_t {
            if (next_strip == strips || failed.load(std::memory_order_relaxed)) {
              control.stop();
              return 0;
            }
            // Asked only while strips remain, so a request made after the last one was handed out
            // does not stop the write.
            if (stop && stop()) {
              stopped = true;
              control.stop();
              return 0;
            }
            return next_strip++;
          }) &
          tbb::make_filter<std::uint32_t, std::pair<std::uint32_t, std::vector<std::uint8_t>>>(
              tbb::filter_mode::parallel,
              [&](std::uint32_t s) {
                return std::pair{s, compress_strip(kind, pixels, s, strip_rows, row_bytes, grid)};
              }) &
          tbb::make_filter<std::pair<std::uint32_t, std::vector<std::uint8_t>>, void>(
              tbb::filter_mode::serial_in_order,
              [&](const std::pair<std::uint32_t, std::vector<std::uint8_t>>& packed) {
                // Strips already in flight when a write fails still arrive here and are dropped.
                if (failure) return;
                const auto& [s, strip] = packed;
                // The first two tests bound both terms, so the sum in the third cannot wrap.
                // Passing them keeps the two casts below lossless.
                if (offset >= LIMIT || strip.size() >= LIMIT || offset + strip.size() >= LIMIT) {
                  failure = TOO_LARGE;
                  failed = true;
                  return;
                }
                offsets[s] = static_cast<std::uint32_t>(offset);
                counts[s] = static_cast<std::uint32_t>(strip.size());
                if (auto ec = file.write_at(offset, strip.data(), strip.size())) {
                  failure = kestry::os_error_text(ec);
                  failed = true;
                  return;
                }
                offset += strip.size();
                // Asks for writeback once 32 MiB have gathered; a smaller remainder is left to the
                // fsync in close().
                if (offset - flushed >= WRITEBACK_BYTES) {
                  file.start_writeback(flushed, offset - flushed);
                  flushed = offset;
                }
              }));
  // Tested before `stopped`, so a write error is reported even when a stop was requested as well.
  if (failure) return fail(std::move(*failure));
  if (stopped) return std::unexpected(TiffFailure{false, "stopped", true});
  // The last strip can end at an odd offset, while directory() relies on an even start.
  if (offset % 2) {
    const std::uint8_t pad = 0;
    if (auto ec = file.write_at(offset, &pad, 1)) return fail(kestry::os_error_text(ec));
    ++offset;
  }

  const bool rgb = kind == TiffKind::Rgb8;
  std::vector<Entry> entries;
  // TIFF requires entries in ascending tag order and directory() keeps the order it is given, so a
  // new tag must be pushed at its sorted place.
  entries.push_back(longs(256, {grid.width}));
  entries.push_back(longs(257, {grid.height}));
  entries.push_back(rgb ? shorts(258, {8, 8, 8}) : shorts(258, {32}));
  entries.push_back(shorts(259, {5}));
  entries.push_back(shorts(262, {static_cast<std::uint16_t>(rgb ? 2 : 1)}));
  entries.push_back(longs(273, offsets));
  entries.push_back(shorts(277, {static_cast<std::uint16_t>(rgb ? 3 : 1)}));
  entries.push_back(longs(278, {strip_rows}));
  entries.push_back(longs(279, counts));
  entries.push_back(rational_one(282));
  entries.push_back(rational_one(283));
  entries.push_back(shorts(296, {1}));
  entries.push_back(shorts(317, {1}));
  entries.push_back(rgb ? shorts(339, {1, 1, 1}) : shorts(339, {3}));
  entries.push_back(doubles(33550, {grid.gsd, grid.gsd, 0.0}));
  // Ties raster point (0, 0, 0) to (x0, y1), the outer corner of the top-left pixel;
  // transform_vertices puts that pixel's centre half a cell inside it.
  entries.push_back(doubles(33922, {0.0, 0.0, 0.0, grid.x0, grid.y1, 0.0}));
  const GeoKeys geo = geo_keys(crs.epsg, crs.parts, crs.unit, crs.heights, crs.unit_code);
  Entry keys{34735, SHORT, 0, {}};
  const std::vector<std::uint16_t> key_values = key_directory(geo);
  for (auto v : key_values) put16(keys.value, v);
  keys.count = static_cast<std::uint32_t>(key_values.size());
  entries.push_back(std::move(keys));
  if (!geo.doubles.empty()) {
    Entry params{34736, DOUBLE, static_cast<std::uint32_t>(geo.doubles.size()), {}};
    for (double v : geo.doubles) put64(params.value, std::bit_cast<std::uint64_t>(v));
    entries.push_back(std::move(params));
  }
  if (!geo.ascii.empty()) {
    // The count includes the terminating zero, which is appended below.
    Entry text{34737, ASCII, static_cast<std::uint32_t>(geo.ascii.size() + 1), {}};
    text.value.assign(geo.ascii.begin(), geo.ascii.end());
    text.value.push_back(0);
    entries.push_back(std::move(text));
  }
  if (!rgb) entries.push_back(Entry{42113, ASCII, 4, {'n', 'a', 'n', 0}});

  if (offset + 4096 >= LIMIT) {
    return fail(TOO_LARGE);
  }
  for (const auto& e : entries) {
    // A count that disagrees with its bytes would make readers take the wrong span, so a mistake
    // in building the entries aborts here and writes no directory.
    if (e.value.size() != std::size_t{e.count} * type_size(e.type)) std::abort();
  }
  const auto ifd = directory(std::move(entries), static_cast<std::uint32_t>(offset));
  if (auto ec = file.write_at(offset, ifd.data(), ifd.size())) {
    return fail(kestry::os_error_text(ec));
  }
  std::vector<std::uint8_t> ifd_offset;
  put32(ifd_offset, static_cast<std::uint32_t>(offset));
  // Fills bytes 4 to 7 of the header, zero until now, once the directory they point to has been
  // written.
  if (auto ec = file.write_at(4, ifd_offset.data(), 4)) {
    return fail(kestry::os_error_text(ec));
  }
  // Closed explicitly because fsync may be the first call to report a failed disk write; the
  // destructor would lose that error.
  if (auto ec = file.close()) return fail(kestry::os_error_text(ec));
  return {};
}

}  // namespace mesh_ortho
