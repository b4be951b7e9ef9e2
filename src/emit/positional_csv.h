#pragma once

// The re-read shared by the CSV carriers whose columns are, by position, name, x, y, z and
// optionally omega, phi, kappa (Pix4D geolocation, gis/geodetic.csv, Global Mapper).

#include "emit/carrier_check.h"
#include "emit/expected_frames.h"
#include "emit/frame_rows.h"
#include "geo/tool_error.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace kestry {

// `written`: the frames the file's writer puts in it, each of which must have one row; none when
// the file does not say which they are.
[[nodiscard]] Result<CarrierCheck> reread_positional_csv(
    const ExpectedFrames& expected,
    const std::filesystem::path& path,
    std::string_view label,
    const std::optional<FrameSelection>& written);

}  // namespace kestry
