/*
 * Turns the bytes of a LAS cloud into a checked header, a list of variable-length records and raw
 * point records fetched by index. Both ways of making a reader differ just in the Input they
 * build; they then run read_header and read_vlrs in that order, since the second walks a range the
 * first has checked, and a failure of either yields a text instead of a reader. Sequential reads
 * share a position and the input's buffer, while read_points_at uses neither. Later arithmetic on
 * counts and offsets has few checks of its own, because it leans on the limits set in read_header.
 */
#include "base/las.h"

#include "base/number_text.h"
#include "base/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestry {

namespace {

// Legacy header size (1.0 to 1.2), the 1.3 size and the 1.4 size.
constexpr std::uint16_t HEADER_SIZE_12 = 227;
constexpr std::uint16_t HEADER_SIZE_13 = 235;
// Also the size of the array read_header parses from, so its last field, the 64-bit point count at
// bytes 247 to 254, lies well inside.
constexpr std::uint16_t HEADER_SIZE_14 = 375;
// 2 bytes that are not looked at, 16 of user id, 2 of record id, 2 of payload length and 32 of
// description make 54. The extended form has an 8-byte length instead, which makes 60.
constexpr std::uint64_t VLR_HEADER_SIZE = 54;
constexpr std::uint64_t EVLR_HEADER_SIZE = 60;

// Copies instead of casting the pointer because fields lie at unaligned offsets, such as the
// record length at byte 105. The caller must make sure that sizeof(T) bytes are readable at p.
template <class T>
T load_le(const std::uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);  // the build targets little-endian machines only
  return value;
}

// A field filled to its full width has no NUL at all, so it must not be handled as a C string; all
// n characters are then kept. "laszip encoded" in a 16-byte field gives 14 characters, which is
// what read_vlrs compares with.
std::string trimmed_nul(const std::uint8_t* p, std::size_t n) {
  std::size_t len = n;
  // The text stops at its first NUL; what follows is padding.
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] == 0) {
      len = i;
      break;
    }
  }
  return std::string(reinterpret_cast<const char*>(p), len);
}

}  // namespace

// Reads bytes at absolute positions, small reads through a reusable buffer and large ones
// straight into the caller's memory.
class LasReader::Input {
 public:
  // The reader deletes its input through this base, and FileInput has a descriptor to close.
  virtual ~Input() = default;
  [[nodiscard]] std::uint64_t size() const { return size_; }
  // Exactly n bytes at pos, or the reason it could not.
  [[nodiscard]] virtual std::expected<void, std::string> read_at(std::uint64_t pos,
                                                                 std::uint8_t* dst,
                                                                 std::size_t n) = 0;
  // The same without the buffer: safe to call from several threads at once.
  [[nodiscard]] virtual std::expected<void, std::string> read_direct_at(std::uint64_t pos,
                                                                        std::uint8_t* dst,
                                                                        std::size_t n) const = 0;

 protected:
  // Set once by the derived constructor. The header and record checks measure against this value,
  // so a file that grows after opening is still judged by its size at that moment.
  std::uint64_t size_ = 0;
};

namespace {

class MemoryInput final : public LasReader::Input {
 public:
  // The size is taken from the member, since the parameter has already been moved from.
  explicit MemoryInput(std::string bytes) : bytes_(std::move(bytes)) { size_ = bytes_.size(); }
  std::expected<void, std::string> read_at(std::uint64_t pos,
                                           std::uint8_t* dst,
                                           std::size_t n) override {
    // Compares n with what is left instead of adding it to pos, which could wrap around. With 100
    // bytes and pos 90, n = 10 passes and n = 11 is refused; testing pos first keeps the
    // subtraction from going below zero.
    if (pos > size_ || n > size_ - pos) return std::unexpected(std::string("the file ends early"));
    std::memcpy(dst, bytes_.data() + pos, n);
    return {};
  }
  std::expected<void, std::string> read_direct_at(std::uint64_t pos,
                                                  std::uint8_t* dst,
                                                  std::size_t n) const override {
    if (pos > size_ || n > size_ - pos) return std::unexpected(std::string("the file ends early"));
    std::memcpy(dst, bytes_.data() + pos, n);
    return {};
  }

 private:
  std::string bytes_;
};

// Owns the descriptor and one window of the file held in buffer_. Reads give their position to
// pread, so no file offset is shared between callers; the window is the one thing that read_at
// changes, which is why read_at is not for concurrent use.
class FileInput final : public LasReader::Input {
 public:
  // The floor of 64 bytes keeps the 54-byte and 60-byte record headers going through the buffer
  // however small a size is asked for.
  FileInput(int fd, std::uint64_t size, std::size_t buffer_bytes)
      : fd_(fd), buffer_(std::max<std::size_t>(buffer_bytes, 64)) {
    size_ = size;
  }
  ~FileInput() override { ::close(fd_); }
  // A copy would close the same descriptor a second time.
  FileInput(const FileInput&) = delete;
  FileInput& operator=(const FileInput&) = delete;

  // Each pass copies what the window holds, hands a large remainder to read_direct_at, or refills
  // the window at pos. With a full 8192-byte window at 0, a read of 100 bytes at 8150 takes 42
  // from it, refills at 8192 and takes the other 58 from there.
  std::expected<void, std::string> read_at(std::uint64_t pos,
                                           std::uint8_t* dst,
                                           std::size_t n) override {
    while (n > 0) {
      if (pos >= window_pos_ && pos < window_pos_ + window_len_) {
        const std::size_t from = static_cast<std::size_t>(pos - window_pos_);
        const std::size_t take = std::min(n, window_len_ - from);
        std::memcpy(dst, buffer_.data() + from, take);
        dst += take;
        pos += take;
        n -= take;
        continue;
      }
      // A remainder at least as long as the buffer would gain nothing from an extra copy. The
      // window stays as it is and still matches its part of the file.
      if (n >= buffer_.size()) return read_direct_at(pos, dst, n);
      // Emptied before the buffer is overwritten: if the read fails, the window must not claim
      // bytes that are no longer there.
      window_len_ = 0;
      window_pos_ = pos;
      std::size_t got = 0;
      auto filled = pread_some(pos, buffer_.data(), buffer_.size(), got);
      if (!filled) return filled;
      if (got == 0) return std::unexpected(std::string("the file ends early"));
      // A short fill is fine, as the loop copies what came and refills from the next position.
      window_len_ = got;
    }
    return {};
  }

  std::expected<void, std::string> read_direct_at(std::uint64_t pos,
                                                  std::uint8_t* dst,
                                                  std::size_t n) const override {
    // One pread may return less than asked for; Linux, for one, caps a single transfer at just
    // under 2 GiB. Getting 0 bytes means the end of the file, and without that test the loop would
    // never finish. After an error, dst may be partly written.
    while (n > 0) {
      std::size_t got = 0;
      auto r = pread_some(pos, dst, n, got);
      if (!r) return r;
      if (got == 0) return std::unexpected(std::string("the file ends early"));
      dst += got;
      pos += got;
      n -= got;
    }
    return {};
  }

 private:
  // One successful pread, possibly short. `got` is written on success only, and 0 in it stands for
  // the end of the file, which the callers turn into an error.
  std::expected<void, std::string> pread_some(std::uint64_t pos,
                                              std::uint8_t* dst,
                                              std::size_t n,
                                              std::size_t& got) const {
    for (;;) {
      const ssize_t r = ::pread(fd_, dst, n, static_cast<off_t>(pos));
      if (r >= 0) {
        got = static_cast<std::size_t>(r);
        return {};
      }
      // A signal arrived before any byte was read, so the same call can simply be repeated.
      if (errno == EINTR) continue;
      return std::unexpected("read failed: " +
                             os_error_text(std::error_code(errno, std::generic_category())));
    }
  }

  int fd_;
  std::vector<std::uint8_t> buffer_;
  // The first window_len_ bytes of buffer_ equal the file's bytes from window_pos_ on. Length 0 is
  // an empty window, so the first read goes to the file.
  std::uint64_t window_pos_ = 0;
  std::size_t window_len_ = 0;
};

}  // namespace

std::expected<LasPointLayout, std::string> las_point_layout(std::uint8_t format,
                                                            std::uint16_t record_length) {
  LasPointLayout l;
  l.format = format;
  // The lengths of formats 0 to 5 add up from 20 common bytes, 8 for GPS time, 6 for colour and 29
  // for a waveform: format 5 has 20 + 8 + 6 + 29 = 63. Colour follows the GPS time where there is
  // one, hence offset 28 against 20 in format 2.
  switch (format) {
    case 0:
      l.core_length = 20;
      break;
    case 1:
      l.core_length = 28, l.gps_time = true;
      break;
    case 2:
      l.core_length = 26, l.colour = true, l.rgb_offset = 20;
      break;
    case 3:
      l.core_length = 34, l.gps_time = l.colour = true, l.rgb_offset = 28;
      break;
    case 4:
      l.core_length = 57, l.gps_time = l.waveform = true;
      break;
    case 5:
      l.core_length = 63, l.gps_time = l.colour = l.waveform = true, l.rgb_offset = 28;
      break;
    // From here on the common part is 30 bytes with GPS time included. Colour adds 6, near
    // infrared 2 and a waveform 29, so format 10 has 30 + 6 + 2 + 29 = 67.
    case 6:
      l.core_length = 30;
      break;
    case 7:
      l.core_length = 36, l.colour = true, l.rgb_offset = 30;
      break;
    case 8:
      l.core_length = 38, l.colour = l.near_infrared = true, l.rgb_offset = 30;
      break;
    case 9:
      l.core_length = 59, l.waveform = true;
      break;
    case 10:
      l.core_length = 67, l.colour = l.near_infrared = l.waveform = true, l.rgb_offset = 30;
      break;
    default:
      return std::unexpected(fmt::format(
          "point data format {} is not a LAS point format (0 to 10 are)", format_uint(format)));
  }
  // The cases for 6 to 10 leave out gps_time because it is set for all of them here.
  if (format >= 6) l.extended = l.gps_time = true;
  // A shorter record would let field reads run into the next one: format 3 in 30 bytes would have
  // its colour at 28 to 33. The check also makes record_length at least 20, so read_header can
  // divide by it.
  if (record_length < l.core_length) {
    return std::unexpected(fmt::format(
        "the header gives point records of {} bytes, shorter than the {} bytes point format {} "
        "needs",
        format_uint(record_length),
        format_uint(l.core_length),
        format_uint(format)));
  }
  l.record_length = record_length;
  // Cannot go negative after the check above. Format 3 with records of 38 bytes has 38 - 34 = 4
  // extra bytes.
  l.extra_bytes = static_cast<std::uint16_t>(record_length - l.core_length);
  return l;
}

LasReader::LasReader(std::unique_ptr<Input> input) : input_(std::move(input)) {}
// The move operations and the destructor are defined here because unique_ptr needs the complete
// Input to delete it, and the header only declares that class. A moved-from reader has no input
// left and must not be read from.
LasReader::LasReader(LasReader&&) noexcept = default;
LasReader& LasReader::operator=(LasReader&&) noexcept = default;
LasReader::~LasReader() = default;

std::expected<LasReader, std::string> LasReader::open(const std::filesystem::path& path,
                                                      std::size_t buffer_bytes) {
  // Only a regular file: a FIFO under a cloud's name must not stall the run.
  auto opened = open_input_file(path);
  if (!opened) {
    if (is_not_a_regular_file_error(opened.error())) {
      return std::unexpected(std::string("not a regular file"));
    }
    return std::unexpected("cannot open: " + os_error_text(opened.error()));
  }
  struct stat st {};
  // Asks the open descriptor and not the path, so the size belongs to the very file that is read
  // even if the path is replaced meanwhile.
  if (::fstat(opened->get(), &st) != 0) {
    return std::unexpected("cannot read its size: " +
                           os_error_text(std::error_code(errno, std::generic_category())));
  }
  const int fd = opened->release();
  // FileInput now has the descriptor, and its destructor closes it when one of the error returns
  // below drops the reader.
  LasReader reader(
      std::make_unique<FileInput>(fd, static_cast<std::uint64_t>(st.st_size), buffer_bytes));
  if (auto h = reader.read_header(); !h) return std::unexpected(std::move(h.error()));
  if (auto v = reader.read_vlrs(); !v) return std::unexpected(std::move(v.error()));
  return reader;
}

std::expected<LasReader, std::string> LasReader::from_bytes(std::string bytes) {
  LasReader reader(std::make_unique<MemoryInput>(std::move(bytes)));
  if (auto h = reader.read_header(); !h) return std::unexpected(std::move(h.error()));
  if (auto v = reader.read_vlrs(); !v) return std::unexpected(std::move(v.error()));
  return reader;
}

// Fills header_ field by field while checking, so after a failure it is half filled; both callers
// then discard the reader.
std::expected<void, std::string> LasReader::read_header() {
  const std::uint64_t file_size = input_->size();
  if (file_size < HEADER_SIZE_12) {
    // Lets a tiny file of another kind be named as such instead of as a truncated cloud. Under 4
    // bytes, or when this read fails, the truncation text is used.
    if (file_size >= 4) {
      std::uint8_t sig[4];
      if (input_->read_at(0, sig, 4) && std::memcmp(sig, "LASF", 4) != 0) {
        return std::unexpected(std::string("not a LAS file: it does not begin with LASF"));
      }
    }
    return std::unexpected(
        fmt::format("truncated: {} bytes cannot hold a LAS header of at least {} bytes",
                    format_uint(file_size),
                    format_uint(HEADER_SIZE_12)));
  }
  // A file of 227 to 374 bytes leaves the tail zero. Those zeros are not taken for 1.4 fields,
  // because a 1.4 header must declare at least 375 bytes and the file must hold as many as
  // declared.
  std::array<std::uint8_t, HEADER_SIZE_14> h{};
  const std::size_t want = static_cast<std::size_t>(
      std::min<std::uint64_t>(file_size, static_cast<std::uint64_t>(HEADER_SIZE_14)));
  if (auto r = input_->read_at(0, h.data(), want); !r) return r;
  if (std::memcmp(h.data(), "LASF", 4) != 0) {
    return std::unexpected(std::string("not a LAS file: it does not begin with LASF"));
  }
  LasHeader& hd = header_;
  hd.global_encoding = load_le<std::uint16_t>(&h[6]);
  hd.version_major = h[24];
  hd.version_minor = h[25];
  if (hd.version_major != 1 || hd.version_minor > 4) {
    return std::unexpected(fmt::format("LAS version {}.{} is not one of 1.0 to 1.4",
                                       format_uint(hd.version_major),
                                       format_uint(hd.version_minor)));
  }
  hd.header_size = load_le<std::uint16_t>(&h[94]);
  const std::uint16_t min_header = hd.version_minor >= 4   ? HEADER_SIZE_14
                                   : hd.version_minor == 3 ? HEADER_SIZE_13
                                                           : HEADER_SIZE_12;
  // Only a lower limit: a longer header is accepted, and the variable-length records are then
  // looked for after its declared size.
  if (hd.header_size < min_header) {
    return std::unexpected(fmt::format("the header size {} is below the {} bytes of LAS 1.{}",
                                       format_uint(hd.header_size),
                                       format_uint(min_header),
                                       format_uint(hd.version_minor)));
  }
  if (hd.header_size > file_size) {
    return std::unexpected(fmt::format("truncated: the header declares {} bytes, the file has {}",
                                       format_uint(hd.header_size),
                                       format_uint(file_size)));
  }
  hd.offset_to_points = load_le<std::uint32_t>(&h[96]);
  hd.vlr_count = load_le<std::uint32_t>(&h[100]);
  const std::uint8_t format_byte = h[104];
  const std::uint16_t record_length = load_le<std::uint16_t>(&h[105]);
  // LASzip marks its clouds with the top bits of the format byte.
  if ((format_byte & 0xC0) != 0) {
    return std::unexpected(
        fmt::format("{} (LAZ, point format byte {}); Kestry reads uncompressed LAS only, so "
                    "decompress the cloud to .las first",
                    LAS_COMPRESSED_RECORDS,
                    format_uint(format_byte)));
  }
  // Only bytes 0 to 63 get this far. Without the test above, a byte such as 131 (0x80 + 3) would
  // be refused here as an unknown format, and the caller would not learn that the cloud is
  // compressed.
  auto layout = las_point_layout(format_byte, record_length);
  if (!layout) return std::unexpected(std::move(layout.error()));
  hd.layout = *layout;
  // The legacy 32-bit count, widened so that the 64-bit one of 1.4 can take its place below.
  std::uint64_t count = load_le<std::uint32_t>(&h[107]);
  // Scales and offsets are stored as X, Y, Z in a row, but the bounds alternate maximum and
  // minimum for each axis, hence the step of 16: maximum X is at 179, minimum X at 187, maximum Y
  // at 195.
  for (int i = 0; i < 3; ++i) {
    hd.scale[i] = load_le<double>(&h[131 + 8 * i]);
    hd.offset[i] = load_le<double>(&h[155 + 8 * i]);
    hd.maximum[i] = load_le<double>(&h[179 + 16 * i]);
    hd.minimum[i] = load_le<double>(&h[187 + 16 * i]);
  }
  if (hd.version_minor >= 4) {
    hd.evlr_start = load_le<std::uint64_t>(&h[235]);
    hd.evlr_count = load_le<std::uint32_t>(&h[243]);
    const std::uint64_t count64 = load_le<std::uint64_t>(&h[247]);
    // 1.4 writers fill the 64-bit count; some older ones leave it 0 beside a legacy count.
    if (count64 != 0) count = count64;
    // A leftover start offset without any records is dropped, so callers see 0 and read_vlrs has
    // nothing to check.
    if (hd.evlr_count == 0) hd.evlr_start = 0;
  }
  hd.point_count = count;
  // Both ends are allowed: the points may follow the header directly when there are no records
  // between, and may start at the file's end when there are no points. The upper limit also keeps
  // the subtraction below from wrapping.
  if (hd.offset_to_points < hd.header_size || hd.offset_to_points > file_size) {
    return std::unexpected(fmt::format(
        "the point records are said to start at byte {}, which is not between the header's "
        "end (byte {}) and the file's end (byte {})",
        format_uint(hd.offset_to_points),
        format_uint(hd.header_size),
        format_uint(file_size)));
  }
  // Dividing avoids count * record_length, which could overflow for a made-up 64-bit count. A
  // partial last record does not count: 600 bytes hold 17 records of 34 bytes, with 22 left over.
  // Once count is within this room, later products of point index and record length stay within
  // the file size.
  const std::uint64_t room = (file_size - hd.offset_to_points) / hd.layout.record_length;
  if (count > room) {
    return std::unexpected(fmt::format(
        "truncated: the header declares {} point records of {} bytes from byte {}, but the file "
        "holds {} bytes, room for {}",
        format_uint(count),
        format_uint(hd.layout.record_length),
        format_uint(hd.offset_to_points),
        format_uint(file_size),
        format_uint(room)));
  }
  return {};
}

// Walks the records between the header and the points, then the extended ones after the points.
// `pos` is the next unread byte, and each header and payload is checked against its limit before
// it is read.
std::expected<void, std::string> LasReader::read_vlrs() {
  const std::uint64_t file_size = input_->size();
  std::uint64_t pos = header_.header_size;
  bool compressed_marker = false;
  for (std::uint32_t i = 0; i < header_.vlr_count; ++i) {
    // This also bounds a huge vlr_count, since each record uses up at least 54 bytes and the loop
    // stops at the first that does not fit. Bytes left between the last record and the points are
    // accepted.
    if (pos + VLR_HEADER_SIZE > header_.offset_to_points) {
      return std::unexpected(fmt::format(
          "variable-length record {} of {} runs past the start of the point records at byte {}",
          format_uint(i + 1),
          format_uint(header_.vlr_count),
          format_uint(header_.offset_to_points)));
    }
    std::array<std::uint8_t, VLR_HEADER_SIZE> vh{};
    if (auto r = input_->read_at(pos, vh.data(), vh.size()); !r) return r;
    LasVlr v;
    v.user_id = trimmed_nul(&vh[2], 16);
    v.record_id = load_le<std::uint16_t>(&vh[18]);
    const std::uint16_t length = load_le<std::uint16_t>(&vh[20]);
    v.description = trimmed_nul(&vh[22], 32);
    pos += VLR_HEADER_SIZE;
    // With a 227-byte header and points at byte 300, the first payload starts at 281 and may have
    // 19 bytes; 20 would end at 301 and is refused.
    if (pos + length > header_.offset_to_points) {
      return std::unexpected(fmt::format(
          "variable-length record {} of {} runs past the start of the point records at byte {}",
          format_uint(i + 1),
          format_uint(header_.vlr_count),
          format_uint(header_.offset_to_points)));
    }
    v.data.resize(length);
    if (auto r = input_->read_at(pos, reinterpret_cast<std::uint8_t*>(v.data.data()), length); !r) {
      return r;
    }
    pos += length;
    // Only noted here and refused after the loop, so a damaged record further on is reported
    // first.
    if (v.user_id == "laszip encoded") compressed_marker = true;
    vlrs_.push_back(std::move(v));
  }
  // Catches a compressed cloud whose format byte has its top bits clear and so passed read_header.
  if (compressed_marker) {
    return std::unexpected(
        fmt::format("{} (LAZ, a laszip record is present); Kestry reads uncompressed LAS only, so "
                    "decompress the cloud to .las first",
                    LAS_COMPRESSED_RECORDS));
  }
  // Versions before 1.4 end here too, as read_header leaves their count at 0.
  if (header_.evlr_count == 0) return {};
  const std::uint64_t points_end =
      header_.offset_to_points + header_.point_count * header_.layout.record_length;
  // The records may not overlap the points, and a start within the file keeps file_size - pos
  // below from wrapping. From here on pos never exceeds file_size.
  if (header_.evlr_start < points_end || header_.evlr_start > file_size) {
    return std::unexpected(fmt::format(
        "the extended variable-length records are said to start at byte {}, but the point "
        "records end at byte {} and the file at byte {}",
        format_uint(header_.evlr_start),
        format_uint(points_end),
        format_uint(file_size)));
  }
  pos = header_.evlr_start;
  for (std::uint32_t i = 0; i < header_.evlr_count; ++i) {
    if (file_size - pos < EVLR_HEADER_SIZE) {
      return std::unexpected(fmt::format(
          "truncated: extended variable-length record {} of {} runs past the end of the file",
          format_uint(i + 1),
          format_uint(header_.evlr_count)));
    }
    std::array<std::uint8_t, EVLR_HEADER_SIZE> vh{};
    if (auto r = input_->read_at(pos, vh.data(), vh.size()); !r) return r;
    LasVlr v;
    v.extended = true;
    v.user_id = trimmed_nul(&vh[2], 16);
    v.record_id = load_le<std::uint16_t>(&vh[18]);
    // Eight bytes wide here, which moves the description from byte 22 to byte 28.
    const std::uint64_t length = load_le<std::uint64_t>(&vh[20]);
    v.description = trimmed_nul(&vh[28], 32);
    pos += EVLR_HEADER_SIZE;
    // Compared with what is left because pos + length could wrap for a 64-bit length. It also
    // limits the allocation below to bytes the file really has.
    if (length > file_size - pos) {
      return std::unexpected(fmt::format(
          "truncated: extended variable-length record {} of {} declares {} bytes, the file "
          "holds {} more",
          format_uint(i + 1),
          format_uint(header_.evlr_count),
          format_uint(length),
          format_uint(file_size - pos)));
    }
    v.data.resize(static_cast<std::size_t>(length));
    if (auto r =
            input_->read_at(pos, reinterpret_cast<std::uint8_t*>(v.data.data()), v.data.size());
        !r) {
      return r;
    }
    pos += length;
    vlrs_.push_back(std::move(v));
  }
  return {};
}

// point_count itself is allowed and means the end, where read_points returns 0. Refusing anything
// larger keeps next_point_ within the count, on which the subtraction in read_points relies; a
// refused call leaves the position alone.
std::expected<void, std::string> LasReader::seek(std::uint64_t point_index) {
  if (point_index > header_.point_count) {
    return std::unexpected(fmt::format("point {} is beyond the {} point records",
                                       format_uint(point_index),
                                       format_uint(header_.point_count)));
  }
  next_point_ = point_index;
  return {};
}

std::expected<std::uint64_t, std::string> LasReader::read_points(
    std::uint64_t max_points, std::vector<std::uint8_t>& records) {
  // With 1000 points, position 900 and max_points 250 this gives 100, and the call after that gets
  // 0.
  const std::uint64_t n = std::min(max_points, header_.point_count - next_point_);
  const std::size_t rec = header_.layout.record_length;
  // The count was checked against the file size when the header was read, so n * rec fits.
  records.resize(static_cast<std::size_t>(n) * rec);
  if (n == 0) return 0;
  const std::uint64_t pos = header_.offset_to_points + next_point_ * rec;
  if (auto r = input_->read_at(pos, records.data(), records.size()); !r) {
    // No half-read records are left for the caller, and the position has not moved, so the same
    // range can be asked for again.
    records.clear();
    return std::unexpected(fmt::format("reading point records {} to {} failed: {}",
                                       format_uint(next_point_),
                                       format_uint(next_point_ + n - 1),
                                       r.error()));
  }
  next_point_ += n;
  return n;
}

std::expected<std::uint64_t, std::string> LasReader::read_points_at(
    std::uint64_t first, std::uint64_t max_points, std::vector<std::uint8_t>& records) const {
  if (first > header_.point_count) {
    return std::unexpected(fmt::format("point {} is beyond the {} point records",
                                       format_uint(first),
                                       format_uint(header_.point_count)));
  }
  // The check above keeps this from wrapping, since `first` comes straight from the caller and not
  // through seek.
  const std::uint64_t n = std::min(max_points, header_.point_count - first);
  const std::size_t rec = header_.layout.record_length;
  // The count was checked against the file size when the header was read, so n * rec fits.
  records.resize(static_cast<std::size_t>(n) * rec);
  if (n == 0) return 0;
  const std::uint64_t pos = header_.offset_to_points + first * rec;
  // Bypasses the window that read_at changes, so calls on several threads do not disturb each
  // other as long as each passes its own `records`.
  if (auto r = input_->read_direct_at(pos, records.data(), records.size()); !r) {
    records.clear();
    return std::unexpected(fmt::format("reading point records {} to {} failed: {}",
                                       format_uint(first),
                                       format_uint(first + n - 1),
                                       r.error()));
  }
  return n;
}

// Call it only when layout.colour is set, which is not checked here: otherwise rgb_offset is 0 and
// the result would be bytes of the X and Y coordinates. In format 3 red, green and blue are at 28,
// 30 and 32.
std::array<std::uint16_t, 3> las_rgb(const LasPointLayout& layout, const std::uint8_t* record) {
  const std::uint8_t* p = record + layout.rgb_offset;
  return {load_le<std::uint16_t>(p), load_le<std::uint16_t>(p + 2), load_le<std::uint16_t>(p + 4)};
}

}  // namespace kestry
