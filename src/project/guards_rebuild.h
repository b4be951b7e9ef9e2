#pragma once

// The guards that test the .PosC camera centres against the .PosL trajectory: the rebuild
// with the published lever and the six-parameter fit (G5), and how clearly the fit separates
// the two Euler conventions (G6).

#include "project/project.h"

#include <cstdint>
#include <vector>

namespace kestry {

struct CameraRebuild {
  CameraId camera = CameraId::Camera1;
  double median_m = 0.0;   // NaN with no epoch
  double largest_m = 0.0;  // 0 with no epoch
  std::uint64_t epochs = 0;
};

// C_cam(t) = C_PosL(t) - R_cam_to_ENU(t) t_ci for every frame inside the trajectory's span,
// against the .PosC centre; one entry per camera record, in list order.
[[nodiscard]] std::vector<CameraRebuild> rebuild_camera_centres(const Project& project);

[[nodiscard]] GuardVerdict camera_centre_verdict(const Project& project);
[[nodiscard]] GuardVerdict euler_convention_verdict(const PoslTrajectory& trajectory);

}  // namespace kestry
