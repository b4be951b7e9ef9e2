#pragma once

// The gis target: packages/gis/geodetic.csv (every photo's latitude, longitude, altitude and
// angles) and packages/gis/cameras.kml (one point per photo). crs.wkt and crs.prj come from
// `emit::emit` after these two.

#include "emit/carrier.h"
#include "emit/carrier_check.h"
#include "emit/expected_frames.h"

#include <filesystem>
#include <vector>

namespace kestry {

[[nodiscard]] Result<std::vector<std::filesystem::path>> write_gis_geodetic(
    const EmitContext& context, const std::filesystem::path& package_root);

[[nodiscard]] Result<std::vector<std::filesystem::path>> write_gis_cameras_kml(
    const EmitContext& context, const std::filesystem::path& package_root);

[[nodiscard]] Result<CarrierCheck> reread_gis_geodetic(const ExpectedFrames& expected,
                                                       const std::filesystem::path& path);

[[nodiscard]] Result<CarrierCheck> reread_gis_cameras_kml(const ExpectedFrames& expected,
                                                          const std::filesystem::path& path);

}  // namespace kestry
