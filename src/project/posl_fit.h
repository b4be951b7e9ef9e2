#pragma once

// Which Euler convention the .PosL attitude follows, decided by fitting the .PosC camera
// centres to the trajectory under each: one lever arm per camera plus one constant shift.

#include "geo/crs.h"
#include "geo/tool_error.h"
#include "project/project.h"

#include <span>
#include <vector>

namespace kestry {

// The body-to-ENU rotation of a convention from roll, pitch and heading in degrees, as three
// rows.
[[nodiscard]] Mat3 posl_body_to_enu_rows(PoslEulerConvention convention,
                                         double roll_deg,
                                         double pitch_deg,
                                         double heading_deg);

struct CameraCentreFit {
  std::vector<double> lever_lengths_m;  // one per camera, in the camera list's order
  double residual_median_m = 0.0;
  double shift_m = 0.0;
  double rejected_residual_median_m = 0.0;  // NaN until the convention is chosen
  PoslEulerConvention convention = PoslEulerConvention::RzNegHeadingRxPitchRyRoll;
};

[[nodiscard]] Result<CameraCentreFit> fit_camera_centres(std::span<const PoslSample> samples,
                                                         PoslEulerConvention convention,
                                                         std::span<const Camera> cameras,
                                                         std::span<const Frame> frames);

// Fits both conventions and keeps the one with the smaller residual median (the first on a
// tie or when the second fails); the other's median, or +inf when its fit failed, is kept
// beside it.
[[nodiscard]] Result<PoslTrajectory> choose_posl_convention(std::vector<PoslSample> samples,
                                                            std::span<const Camera> cameras,
                                                            std::span<const Frame> frames);

}  // namespace kestry
