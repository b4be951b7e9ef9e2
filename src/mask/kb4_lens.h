#pragma once

// The Kannala-Brandt radius of a fisheye calibration and its inverse, as the mask design uses
// them. fy never enters a mask.

#include "project/project.h"

namespace kestry {

// fx t (1 + t^2 (k1 + t^2 (k2 + t^2 (k3 + k4 t^2)))), t in radians, pixels out.
[[nodiscard]] double kb_radius(const Kb4& calib, double t);

// dr/dt divided by fx: 1 + t^2 (3 k1 + t^2 (5 k2 + t^2 (7 k3 + 9 k4 t^2))).
[[nodiscard]] double kb_slope_over_fx(const Kb4& calib, double t);

// Where dr/dt first stops being positive, in radians: scanned in 0.1 degree steps up to 180
// degrees, then bisected 80 times. Pi when it stays positive; `found` tells which.
struct MonotonicLimit {
  double radians = 0.0;
  bool found = false;
};
[[nodiscard]] MonotonicLimit monotonic_limit(const Kb4& calib);

// The angle (radians) whose image radius is rho pixels: Newton steps kept inside a bracket,
// with bisection where a step would leave it. pi/2 for a radius past r(limit) or an infinite
// one, 0 for rho <= 0.
[[nodiscard]] double invert_radius(const Kb4& calib, double rho, double limit);

}  // namespace kestry
