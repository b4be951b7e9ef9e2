#pragma once

// What the lens carriers share: the small linear solver behind their least-squares refits of
// the unit's Kannala-Brandt curve, and the check that a calibration can be written as a camera.

#include "geo/tool_error.h"
#include "project/project.h"

#include <string_view>
#include <vector>

namespace kestry {

// Solves A x = b (A is n x n, b has n values) by Gaussian elimination with partial pivoting;
// on a tie the upper row stays the pivot. A pivot below the smallest normal double makes every
// coefficient 0.
[[nodiscard]] std::vector<double> solve_normal_equations(std::vector<std::vector<double>> a,
                                                         std::vector<double> b);

// "Camera1Param.txt" or "Camera2Param.txt": the export file a calibration was read from.
[[nodiscard]] std::string_view calibration_file_name(CameraId camera);

// Refused, naming the camera and the value, when fx or fy is zero, negative or not finite: such
// a calibration would be written as a camera that images nothing.
[[nodiscard]] Result<void> check_focal_lengths(std::string_view label, const Camera& camera);

}  // namespace kestry
