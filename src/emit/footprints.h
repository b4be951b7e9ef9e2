#pragma once

// footprints.kml at the package root: per photo, the patch of flat ground 1.303 m below the
// camera that its fisheye usefully sees, as a 36-vertex ring at most 12 m out and never past
// the lens's cut angle.

#include "emit/carrier.h"
#include "emit/carrier_check.h"
#include "emit/expected_frames.h"

#include <array>
#include <filesystem>
#include <vector>

namespace kestry {

inline constexpr std::size_t FOOTPRINT_VERTICES = 36;

// The ring's radii in metres, vertex i at azimuth i x 10 degrees from grid north (before the
// convergence turn): 12 where the whole ray stays inside the cut, else the largest radius
// within it found by 24 halvings.
[[nodiscard]] std::array<double, FOOTPRINT_VERTICES> footprint_radii(const Mat3& cam_to_enu,
                                                                     double theta_max_rad);

[[nodiscard]] Result<std::vector<std::filesystem::path>> write_footprints_kml(
    const EmitContext& context, const std::filesystem::path& package_root);

[[nodiscard]] Result<CarrierCheck> reread_footprints_kml(const ExpectedFrames& expected,
                                                         const std::filesystem::path& path);

}  // namespace kestry
