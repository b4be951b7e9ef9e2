#pragma once

// The re-read shared by the CSV carriers whose columns are, by position, name, x, y, z and
// optionally omega, phi, kappa (Pix4D geolocation, gis/geodetic.csv, Global Mapper).

#include "emit/carrier_check.h"
#include "emit/expected_frames.h"
#include "geo/tool_error.h"

#include <filesystem>
#include <string_view>

namespace kestry {

[[nodiscard]] Result<CarrierCheck> reread_positional_csv(const ExpectedFrames& expected,
                                                         const std::filesystem::path& path,
                                                         std::string_view label);

}  // namespace kestry
