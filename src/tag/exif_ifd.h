#pragma once

// The TIFF pieces of the EXIF block: typed IFD values, rationals, time texts and the
// serialiser of one IFD block.

#include "tag/tag_error.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kestry {

struct IfdByte {
  std::vector<std::uint8_t> values;
};  // type 1
struct IfdAscii {
  std::string text;
};  // type 2, NUL added
struct IfdShort {
  std::vector<std::uint16_t> values;
};  // type 3
struct IfdLong {
  std::vector<std::uint32_t> values;
};  // type 4
struct IfdRational {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> values;
};  // type 5
struct IfdUndefined {
  std::vector<std::uint8_t> bytes;
};  // type 7
using IfdValue = std::variant<IfdByte, IfdAscii, IfdShort, IfdLong, IfdRational, IfdUndefined>;

struct IfdEntry {
  std::uint16_t tag = 0;
  IfdValue value;
};

using Urational = std::pair<std::uint32_t, std::uint32_t>;

// An ASCII value of the text, refused unless every byte is 7-bit and none is NUL. The name
// (the tag's EXIF name) serves the message only.
[[nodiscard]] Result<IfdValue> exif_ascii_entry(std::string_view name, std::string_view text);

// The magnitude of x as (numerator, denominator) with the finest of the denominators 10^6,
// 10^5, 10^4, 10^3 whose numerator fits in 32 bits.
[[nodiscard]] Result<Urational> encode_rational(double x, std::string_view name);

struct DayTime {
  std::uint32_t hours = 0;
  std::uint32_t minutes = 0;
  double seconds = 0.0;  // with its fraction, below 60
};
[[nodiscard]] Result<DayTime> split_seconds_of_day(double seconds_of_day);

[[nodiscard]] Result<void> check_date_stamp(std::string_view date_stamp);

// "YYYY:MM:DD HH:MM:SS", the seconds truncated and never above 59.
[[nodiscard]] std::string exif_date_time(std::string_view date_stamp, const DayTime& time);
// Six digits of microseconds, rounded half away from zero and capped at 999999.
[[nodiscard]] std::string exif_sub_seconds(const DayTime& time);
// (hours, 1), (minutes, 1), seconds as a rational that never reaches 60.
[[nodiscard]] Result<std::vector<Urational>> exif_gps_time_stamp(const DayTime& time);

// (degrees, 1), (minutes, 1), (seconds x 10^7, 10^7) of |v|.
[[nodiscard]] std::vector<Urational> degrees_minutes_seconds(double v);

void sort_ifd_entries(std::vector<IfdEntry>& entries);
[[nodiscard]] std::size_t ifd_byte_size(const std::vector<IfdEntry>& entries);
[[nodiscard]] std::vector<std::uint8_t> encode_ifd_value(const IfdValue& value);
[[nodiscard]] std::uint16_t ifd_type_code(const IfdValue& value);
[[nodiscard]] std::uint64_t ifd_count(const IfdValue& value);

// Appends one big-endian IFD block at the end of the stream (whose length is the block's own
// offset): entries, a zero next-IFD offset, then the data area.
[[nodiscard]] Result<void> serialize_ifd(std::vector<std::uint8_t>& stream,
                                         const std::vector<IfdEntry>& entries);

}  // namespace kestry
