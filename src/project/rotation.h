#pragma once

// The camera-to-ENU rotation of a .PosC row and the body's heading rate at an epoch.

#include "project/project.h"

#include <optional>
#include <span>

namespace kestry {

// R with Rx(omega) Ry(phi) Rz(kappa) = R diag(1, -1, -1) (degrees in; the camera looks along
// minus its third axis). Triple c of the result is column c of R.
[[nodiscard]] Mat3 cam_to_enu_from_opk(double omega_deg, double phi_deg, double kappa_deg);

// The least-squares slope of heading against time over the samples within 0.05 s of the epoch
// (degrees per second, headings unwrapped inside that window only); none with fewer than two
// samples there.
[[nodiscard]] std::optional<double> heading_rate_at(std::span<const PoslSample> samples,
                                                    double epoch_s);

// The radius in metres within which a 0.02 m positioning error still holds while the camera
// turns at this rate; 12.0 at most.
[[nodiscard]] double usable_radius_m(double turn_rate_deg_per_s);

}  // namespace kestry
