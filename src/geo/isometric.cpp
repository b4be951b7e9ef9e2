#include "geo/isometric.h"

#include "geo/geo_errors.h"

#include <cmath>
#include <limits>

namespace kestry {

double isometric_latitude(double phi_rad, double e) {
  const double s = std::sin(phi_rad);
  return 0.5 * std::log1p(2.0 * s / (1.0 - s)) -
         e * (0.5 * std::log1p(2.0 * e * s / (1.0 - e * s)));
}

Result<double> latitude_from_isometric(double psi, double e) {
  const double e2 = e * e;
  double phi = std::asin(std::tanh(psi));
  double previous = std::numeric_limits<double>::infinity();
  for (int i = 0; i < 20; ++i) {
    const double s = std::sin(phi);
    const double delta =
        ((1.0 - e2 * s * s) * (std::cos(phi) * (-(isometric_latitude(phi, e) - psi)))) / (1.0 - e2);
    phi = phi + delta;
    const double size = std::fabs(delta);
    // A step that grew means rounding noise has taken over; it is still applied.
    if (size < 1e-15 || size >= previous) return phi;
    previous = size;
  }
  return std::unexpected(geo_errors::out_of_range(
      "isometric latitude did not converge to a geodetic latitude", psi, -20.0, 20.0));
}

double wrap180(double deg) {
  // fmod is exact, so below 360 in magnitude it returns its argument: skipping the call
  // there changes no bit and saves most of the cost for the usual longitudes.
  const double shifted = deg + 180.0;
  double w = std::fabs(shifted) < 360.0 ? shifted : std::fmod(shifted, 360.0);
  if (w < 0.0) w = w + 360.0;
  w = w - 180.0;
  if (w <= -180.0 && deg > 0.0) return 180.0;
  return w;
}

double wrap180_rad(double deg) {
  const double w = wrap180(deg);
  if (w == 180.0) return 3.141592653589793;
  return w * DEG_TO_RAD;
}

}  // namespace kestry
