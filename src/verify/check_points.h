#pragma once

// LiDAR check points: up to 24 points of the cloud spread over the site, each with the six
// frames that see it best and the pixel where it should appear, predicted through the project's
// own Kannala-Brandt calibration. Anyone can test the package's poses with an image viewer.

#include "geo/tool_error.h"
#include "mask/mask_design.h"
#include "project/project.h"
#include "surface/surface.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kestry {

inline constexpr std::string_view CHECK_POINTS_FILE = "verify/las_check_points.csv";

struct CheckPointView {
  std::string image;  // "C1_<Name>.jpg"
  CameraId camera = CameraId::Camera1;
  double u_px = 0.0;
  double v_px = 0.0;
  double theta_deg = 0.0;
  double range_m = 0.0;
  double ground_m_per_px = 0.0;
};

// Smallest ground metres per pixel first; equal or unordered scores by image name, byte by
// byte. Stable.
void sort_by_score_then_name(std::vector<CheckPointView>& views);

// The cell positions chosen among `filled` filled cells: all of them up to 24, else 24 spread
// from the first to the last.
[[nodiscard]] std::vector<std::size_t> chosen_cells(std::size_t filled);

// Writes verify/las_check_points.csv under the package and returns its path. `masks` is null
// when the run has none. Nothing is written unless every step succeeded.
[[nodiscard]] Result<std::filesystem::path> write_las_check_points(
    const Project& project,
    const Masks* masks,
    const Surface& surface,
    const std::filesystem::path& package);

}  // namespace kestry
