#pragma once

#include "tag/exif_ifd.h"
#include "tag/tag_error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestry {

struct ExifPosition {
  double latitude_deg = 0.0;
  double longitude_deg = 0.0;
  double altitude_m = 0.0;
};

// The GGA fix nearest the photo in time of day.
struct ExifFix {
  double hdop = 0.0;  // NaN when the GGA field was empty
  std::uint8_t quality = 0;
  std::uint8_t satellites = 0;
};

// Everything the EXIF block of one photo says, gathered before any IFD is built.
struct ExifFacts {
  std::optional<ExifPosition> position;
  std::optional<ExifFix> nearest_fix;
  std::optional<std::string> map_datum;  // "WGS-84" with --datum wgs84
  std::string make = "CHCNAV";
  std::string model;                      // "ZO7 {serial or project} {C1|C2}"
  std::string software;                   // exif_software_text()
  std::optional<std::string> date_stamp;  // "YYYY:MM:DD"
  double seconds_of_day = 0.0;
  double horizontal_positioning_error_m = 0.02;
  std::uint32_t width = 0;  // pixels; 0 when the camera has no record
  std::uint32_t height = 0;
};

// "kestry " and the product version.
[[nodiscard]] std::string exif_software_text();

// The GPS IFD entries, sorted by tag; the facts must hold a position.
[[nodiscard]] Result<std::vector<IfdEntry>> build_gps_ifd(const ExifFacts& facts);

// The EXIF APP1 payload: "Exif\0\0", then a big-endian TIFF stream with IFD0, the Exif IFD
// and, with a position, the GPS IFD. Deterministic for the same facts.
[[nodiscard]] Result<std::vector<std::uint8_t>> build_exif_payload_from_facts(
    const ExifFacts& facts);

inline constexpr std::size_t APP1_PAYLOAD_LIMIT = 65533;

}  // namespace kestry
