/*
 * Derives the manifest's calibration figures from a camera: a table of image radius against ray
 * angle, two mask radii and the principal point in two conventions. The table ends where the
 * radius stops growing, at 90 degrees at most.
 */
#include "manifest/calibration_section.h"

#include <algorithm>

namespace kestry {

namespace {

constexpr double DEG_TO_RAD = 0.017453292519943295;
constexpr double TENTH_DEG_RAD = 0.0017453292519943296;
constexpr double RAD_TO_DEG = 57.29577951308232;
constexpr double RAD_89 = 1.5533430342749532;
constexpr double RAD_88 = 1.53588974175501;

// d r / d t divided by fx: positive while the radius still grows with the angle.
double slope(const Kb4& c, double t) {
  const double t2 = t * t;
  return 1.0 + t2 * (3.0 * c.k[0] + t2 * (5.0 * c.k[1] + t2 * (7.0 * c.k[2] + 9.0 * c.k[3] * t2)));
}

}  // namespace

double kb4_radius_px(const Kb4& c, double t) {
  const double t2 = t * t;
  return c.fx * t * (1.0 + t2 * (c.k[0] + t2 * (c.k[1] + t2 * (c.k[2] + c.k[3] * t2))));
}

double kb4_table_limit_deg(const Kb4& c) {
  double previous = 0.0;
  // Steps by 0.1 degree to the first angle whose slope is not positive, then halves that step 80
  // times. The slope is 1 at angle 0, so `lo` starts on the growing side.
  for (int i = 1; i <= 1800; ++i) {
    const double t = i * TENTH_DEG_RAD;
    if (slope(c, t) <= 0.0) {
      double lo = previous;
      double hi = t;
      for (int k = 0; k < 80; ++k) {
        const double mid = (lo + hi) * 0.5;
        if (slope(c, mid) > 0.0) {
          lo = mid;
        } else {
          hi = mid;
        }
      }
      // The small excess keeps a whole degree that rounding left just below the limit; a full
      // table runs from 0 to 90, 91 rows.
      return std::min(lo * RAD_TO_DEG, 90.0) + 1e-9;
    }
    previous = t;
  }
  return 90.000000001;
}

CalibrationSection build_calibration_section(const Camera& camera) {
  CalibrationSection s;
  s.as_read = camera;
  s.untrusted_fields = {"focalLength", "sensorWidth", "sensorHeight"};
  const Kb4& c = camera.calib;
  const double limit = kb4_table_limit_deg(c);
  for (int theta = 0; theta <= limit; ++theta) {
    s.r_of_theta_table.push_back(
        {static_cast<double>(theta), kb4_radius_px(c, theta * DEG_TO_RAD)});
  }
  s.mask_radii_px = {kb4_radius_px(c, RAD_89), kb4_radius_px(c, RAD_88)};
  const double half_w = static_cast<double>(camera.width) / 2.0;
  const double half_h = static_cast<double>(camera.height) / 2.0;
  // With width 4000 and cx 1999.5, the emitted x is 0 and the alternative -0.5.
  s.principal_point_emitted = {c.cx + 0.5 - half_w, c.cy + 0.5 - half_h};
  s.principal_point_alternative = {c.cx - half_w, c.cy - half_h};
  return s;
}

}  // namespace kestry
