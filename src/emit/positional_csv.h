#pragma once

// The re-read shared by the CSV carriers whose columns are, by position, name, x, y, z and
// optionally omega, phi, kappa (Pix4D geolocation, gis/geodetic.csv, Global Mapper).

#include "emit/carrier_check.h"
#include "emit/expected_frames.h"
#include "emit/frame_rows.h"
#include "geo/tool_error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace kestry {

// What a file's format puts in its position columns.
enum class PositionColumns : std::uint8_t {
  ProjectGrid,     // the .PosC Easting, Northing and Height, digit for digit
  LatLonAltitude,  // latitude, longitude and the altitude the run chose, in metres
  Undeclared,      // a file no writer here names: read the way its numbers fit best
};

// `columns`: what the rows are held to; a file of another layout or height kind fails its
// position bar rather than being read the other way. `written`: the frames the file's writer puts
// in it, each of which must have one row; none when the file does not say which they are.
[[nodiscard]] Result<CarrierCheck> reread_positional_csv(
    const ExpectedFrames& expected,
    const std::filesystem::path& path,
    std::string_view label,
    PositionColumns columns,
    const std::optional<FrameSelection>& written);

}  // namespace kestry
