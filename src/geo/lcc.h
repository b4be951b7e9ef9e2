#pragma once

#include "geo/crs.h"
#include "geo/tmerc.h"
#include "geo/tool_error.h"

namespace kestry {

struct LccConstants {
  double n = 0.0;             // cone constant
  double radius_scale = 0.0;  // a * F
  double rho0 = 0.0;          // radius at the latitude of origin
  double e = 0.0;
  double a = 0.0;
};

[[nodiscard]] Result<LccConstants> lcc2sp_setup(const Lcc2spParams& params);
[[nodiscard]] Result<LccConstants> lcc1sp_setup(const Lcc1spParams& params);

[[nodiscard]] Result<GridPoint> lcc_forward(const LccConstants& constants,
                                            double central_meridian_deg,
                                            Length false_easting,
                                            Length false_northing,
                                            double lat_deg,
                                            double lon_deg);

[[nodiscard]] Result<GeodeticPoint> lcc_inverse(const LccConstants& constants,
                                                double central_meridian_deg,
                                                Length false_easting,
                                                Length false_northing,
                                                Length easting,
                                                Length northing);

// e2 is the ellipsoid's (2 - f) * f.
[[nodiscard]] Result<double> lcc_point_scale(const LccConstants& constants,
                                             double e2,
                                             double lat_deg);

// Checks only the latitude; the caller has set up the constants.
[[nodiscard]] Result<double> lcc_convergence(const LccConstants& constants,
                                             double central_meridian_deg,
                                             double lat_deg,
                                             double lon_deg);

// The latitude test that comes before everything else in a Lambert convergence.
[[nodiscard]] Result<void> lcc_check_latitude(double lat_deg);

}  // namespace kestry
