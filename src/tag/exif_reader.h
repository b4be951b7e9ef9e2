#pragma once

#include "geo/tool_error.h"
#include "tag/jpeg_segments.h"

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kestry {

// The decoded value of one IFD entry.
struct ExifAscii {
  std::string text;  // up to the first NUL, invalid UTF-8 replaced by U+FFFD
};
struct ExifIntegers {
  std::vector<std::int64_t> values;  // BYTE, SHORT, LONG zero-extended; SLONG sign-extended
};
struct ExifRationals {
  std::vector<std::pair<std::int64_t, std::int64_t>> values;  // (numerator, denominator)
};
struct ExifUndefined {
  std::vector<std::uint8_t> bytes;
};
using ExifValue = std::variant<ExifAscii, ExifIntegers, ExifRationals, ExifUndefined>;

using ExifIfd = std::map<std::uint16_t, ExifValue>;

struct GpsPosition {
  double latitude_deg = 0.0;   // negative in the south
  double longitude_deg = 0.0;  // negative in the west
  double altitude_m = 0.0;     // negative below the reference
};

struct ExifTags {
  std::optional<GpsPosition> gps_position;
  std::string software;  // IFD0 Software; empty when absent
  std::string make;      // IFD0 Make; empty when absent
  std::string model;     // IFD0 Model; empty when absent
};

// IFD0 and the Exif and GPS IFDs its pointers name (each empty without a usable pointer); the
// pointers inside those are not followed.
struct ExifIfds {
  bool big_endian = false;
  ExifIfd ifd0;
  ExifIfd exif;
  ExifIfd gps;
};

// The IFDs of a whole JPEG, an EXIF APP1 payload or a bare TIFF stream, every entry decoded;
// fails as read_exif_tags does before it looks at the GPS position.
[[nodiscard]] std::expected<ExifIfds, std::string> read_exif_ifds(ByteSpan bytes);

// One IFD0 entry's value as a reader that keeps what it could read takes it (Pillow, and the
// viewers that turn a photo by its Orientation): IFD0's entries are read in order up to the first
// that is cut short or whose value lies past the stream, a later entry of the tag stands over an
// earlier one, and the IFDs its pointers name are not looked at, so a sub-IFD that does not parse
// takes nothing from it. None when no entry of the tag is read so.
[[nodiscard]] std::optional<ExifValue> read_ifd0_entry_as_kept(ByteSpan bytes, std::uint16_t tag);

// Reads a whole JPEG, an EXIF APP1 payload (with its "Exif\0\0" identifier) or a bare TIFF
// stream. The error is the whole text, beginning "EXIF: ".
[[nodiscard]] std::expected<ExifTags, std::string> read_exif_tags(ByteSpan bytes);

// The same, as the main library's error: Refused with that text.
[[nodiscard]] Result<ExifTags> read_exif(ByteSpan bytes);

// One IFD of a TIFF stream at an offset counted from the stream's first byte.
[[nodiscard]] std::expected<ExifIfd, std::string> read_exif_ifd(ByteSpan tiff,
                                                                bool big_endian,
                                                                std::uint32_t offset);

}  // namespace kestry
