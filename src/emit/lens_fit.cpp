/*
 * Solves small dense linear systems and decides whether a camera's focal lengths may be written.
 * The solver takes its matrix and right-hand side by value and reduces them in place, so the
 * caller's data stay as they were. The focal-length check builds its refusal text with the
 * file-name helper, which turns the camera's index into the export file to look at.
 */
#include "emit/lens_fit.h"

#include "base/number_text.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

#include <fmt/format.h>

namespace kestry {

std::vector<double> solve_normal_equations(std::vector<std::vector<double>> a,
                                           std::vector<double> b) {
  const std::size_t n = b.size();
  std::vector<double> x(n, 0.0);
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t pivot = c;
    for (std::size_t r = c + 1; r < n; ++r) {
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    }
    // Also true for a NaN pivot: the system has no usable solution either way.
    if (!(std::fabs(a[pivot][c]) >= std::numeric_limits<double>::min())) return x;
    std::swap(a[c], a[pivot]);
    std::swap(b[c], b[pivot]);
    for (std::size_t r = c + 1; r < n; ++r) {
      const double f = a[r][c] / a[c][c];
      // f is taken before this loop because its first step, k = c, overwrites a[r][c].
      for (std::size_t k = c; k < n; ++k) a[r][k] -= f * a[c][k];
      b[r] -= f * b[c];
    }
  }
  // Back substitution, last unknown first. The test reads j before the decrement, so the final
  // pass has j = 0 and n = 0 runs none.
  for (std::size_t j = n; j-- > 0;) {
    double t = b[j];
    for (std::size_t k = j + 1; k < n; ++k) t -= a[j][k] * x[k];
    x[j] = t / a[j][j];
  }
  return x;
}

std::string_view calibration_file_name(CameraId camera) {
  return camera == CameraId::Camera1 ? "Camera1Param.txt" : "Camera2Param.txt";
}

Result<void> check_focal_lengths(std::string_view label, const Camera& camera) {
  const std::pair<std::string_view, double> focal[] = {{"fx", camera.calib.fx},
                                                       {"fy", camera.calib.fy}};
  for (const auto& [name, value] : focal) {
    // Stops at the first bad value, so fx is reported before fy.
    if (std::isfinite(value) && value > 0.0) continue;
    return fail(ToolError::Refused{fmt::format(
        "{}: {} gives {} the focal length {} = {}, which is not a positive finite number of "
        "pixels; a camera written from it would image nothing, so the file is not written. "
        "Check the export's calibration",
        label,
        calibration_file_name(camera.index),
        format_camera_id(camera.index),
        name,
        format_float_text(value))});
  }
  return {};
}

}  // namespace kestry
