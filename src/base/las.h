#pragma once

// The one LAS point-cloud reader of the product: LAS 1.0 to 1.4 headers, variable-length and
// extended variable-length records, point formats 0 to 10, and raw point records read in
// chunks through a small buffer. Every header field that sizes or places a read is checked
// against the file before it is used; compressed (LAZ) clouds and truncated files are refused
// with a text that says so.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

// Where the fields of one point record lie, from the format number and the record length.
struct LasPointLayout {
  std::uint8_t format = 0;          // 0 to 10
  std::uint16_t record_length = 0;  // as the header gives it, at least core_length
  std::uint16_t core_length = 0;    // the format's own fields
  std::uint16_t extra_bytes = 0;    // record_length - core_length
  bool gps_time = false;
  bool colour = false;
  bool near_infrared = false;
  bool waveform = false;
  bool extended = false;         // formats 6 to 10
  std::uint16_t rgb_offset = 0;  // byte offset of red, green, blue (u16 each) when colour
};

// How every refusal of a compressed (LAZ) cloud begins, so that a caller can tell it from a
// cloud that is damaged and say how to decompress it.
inline constexpr std::string_view LAS_COMPRESSED_RECORDS = "the point records are compressed";

// The layout of a point format (0 to 10) with its bare record length; none for other numbers.
[[nodiscard]] std::expected<LasPointLayout, std::string> las_point_layout(
    std::uint8_t format, std::uint16_t record_length);

struct LasHeader {
  std::uint8_t version_major = 1;
  std::uint8_t version_minor = 0;
  std::uint16_t global_encoding = 0;
  std::uint16_t header_size = 0;
  std::uint32_t offset_to_points = 0;
  std::uint32_t vlr_count = 0;
  std::uint64_t point_count = 0;
  LasPointLayout layout;
  std::array<double, 3> scale{};
  std::array<double, 3> offset{};
  std::array<double, 3> minimum{};
  std::array<double, 3> maximum{};
  std::uint64_t evlr_start = 0;  // 1.4 only; 0 when there are none
  std::uint32_t evlr_count = 0;
};

struct LasVlr {
  std::string user_id;  // trailing NUL characters removed
  std::uint16_t record_id = 0;
  std::string description;  // trailing NUL characters removed
  std::string data;
  bool extended = false;  // an extended variable-length record (after the points)
};

class LasReader {
 public:
  // Opens the file, reads and checks the header and every (extended) variable-length record.
  // `buffer_bytes` is the size of the read buffer for small reads.
  [[nodiscard]] static std::expected<LasReader, std::string> open(const std::filesystem::path& path,
                                                                  std::size_t buffer_bytes = 8192);
  // The same over bytes held in memory (kept alive by the reader).
  [[nodiscard]] static std::expected<LasReader, std::string> from_bytes(std::string bytes);

  LasReader(LasReader&&) noexcept;
  LasReader& operator=(LasReader&&) noexcept;
  ~LasReader();

  [[nodiscard]] const LasHeader& header() const { return header_; }
  // The variable-length records in file order, then the extended ones in file order.
  [[nodiscard]] const std::vector<LasVlr>& vlrs() const { return vlrs_; }

  // Index of the next point record that `read_points` returns.
  [[nodiscard]] std::uint64_t position() const { return next_point_; }
  // Moves to a point index (0 to point_count).
  [[nodiscard]] std::expected<void, std::string> seek(std::uint64_t point_index);
  // Replaces `records` with up to `max_points` consecutive raw records from the current
  // position and returns how many it holds: 0 at the end of the points.
  [[nodiscard]] std::expected<std::uint64_t, std::string> read_points(
      std::uint64_t max_points, std::vector<std::uint8_t>& records);
  // The same from point index `first` (0 to point_count) without moving the position: reads
  // straight from the file, so several threads may call it on one reader at once.
  [[nodiscard]] std::expected<std::uint64_t, std::string> read_points_at(
      std::uint64_t first, std::uint64_t max_points, std::vector<std::uint8_t>& records) const;

  class Input;

 private:
  explicit LasReader(std::unique_ptr<Input> input);
  [[nodiscard]] std::expected<void, std::string> read_header();
  [[nodiscard]] std::expected<void, std::string> read_vlrs();

  std::unique_ptr<Input> input_;
  LasHeader header_;
  std::vector<LasVlr> vlrs_;
  std::uint64_t next_point_ = 0;
};

// Red, green and blue of a record of a colour layout (little-endian u16 each).
[[nodiscard]] std::array<std::uint16_t, 3> las_rgb(const LasPointLayout& layout,
                                                   const std::uint8_t* record);
// X, Y and Z of a record with the header's scale and offset applied. Inline: the passes over a
// cloud call it for every point.
[[nodiscard]] inline std::array<double, 3> las_xyz(const LasHeader& header,
                                                   const std::uint8_t* record) {
  std::array<double, 3> xyz{};
  for (int i = 0; i < 3; ++i) {
    std::int32_t raw;
    std::memcpy(&raw, record + 4 * i, sizeof raw);  // the build targets little-endian machines
    xyz[i] = static_cast<double>(raw) * header.scale[i] + header.offset[i];
  }
  return xyz;
}

}  // namespace kestry
