#pragma once

#include "georef_error.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace mesh_georef {

// One accepted $GPGGA sentence.
struct GgaFix {
  double tod = 0.0;  // time of day, seconds
  double lat = 0.0;  // radians, south negative
  double lon = 0.0;  // radians, west negative
  std::uint8_t quality = 0;
  std::uint8_t satellites = 0;  // 0 when the field does not parse
};

struct GgaLog {
  std::vector<GgaFix> fixes;            // by time of day, one per instant
  std::size_t checksum_mismatches = 0;  // sentences skipped because their checksum was wrong
};

// The fixes of a raw receiver log, which may hold binary records between the sentences.
[[nodiscard]] GgaLog parse_gga_log(std::string_view bytes);

// One sentence body (the text between "$GPGGA," and "*"); none when it is not a usable fix.
[[nodiscard]] std::optional<GgaFix> parse_gga_body(std::string_view body);

// The GNSS log at the location: the file itself, or the first file in path order whose name
// ends with "_T.gps" (any letter case) in the folder or any folder below it. Links to folders
// are not followed.
[[nodiscard]] std::expected<std::filesystem::path, ExportError> find_gnss_log(
    const std::filesystem::path& location);

}  // namespace mesh_georef
