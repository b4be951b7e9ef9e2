#pragma once

#include "manifest/manifest.h"
#include "project/project.h"

namespace kestry {

// The Kannala-Brandt image radius in pixels of a ray t radians off the axis (fx for both axes).
[[nodiscard]] double kb4_radius_px(const Kb4& calib, double t);

// The ray angle in degrees up to which the table of radii runs: where the radius stops rising
// (below 90 degrees), plus 1e-9; 90.000000001 when it rises up to 180 degrees.
[[nodiscard]] double kb4_table_limit_deg(const Kb4& calib);

// The manifest's record of one camera: the calibration as read and the figures derived from it.
[[nodiscard]] CalibrationSection build_calibration_section(const Camera& camera);

}  // namespace kestry
