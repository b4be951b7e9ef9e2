/*
 * Computes the Lambert Conformal Conic projection on an ellipsoid, in both directions, with its
 * point scale and convergence. Either setup function reduces its parameters to the same
 * LccConstants, and the other functions work from those without knowing which one made them. The
 * cone radius at isometric latitude psi is exp(-n * psi) * radius_scale throughout. Lengths are
 * metres inside and are converted to or from the caller's unit at the edges. Bad input comes back
 * as an error in the Result.
 */
#include "geo/lcc.h"

#include "geo/geo_errors.h"
#include "geo/isometric.h"

#include <cmath>
#include <limits>

namespace kestry {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

struct EllipsoidTerms {
  double a;
  double e2;
  double e;
};

EllipsoidTerms ellipsoid_terms(const Ellipsoid& ellipsoid) {
  const double f = 1.0 / ellipsoid.inverse_flattening;
  // Eccentricity squared from the flattening: 1/298.257222101 gives about 0.00669438.
  const double e2 = (2.0 - f) * f;
  return {ellipsoid.semi_major_axis_m, e2, std::sqrt(e2)};
}

// A NaN fails the comparison, so it is refused along with angles out of range.
bool within_90(double x) { return std::fabs(x) <= 90.0; }

// sin(phi), refused when the conformal latitude would be infinite.
Result<double> conformal_sine(double phi) {
  const double s = std::sin(phi);
  // The sine is tested and not the angle, because it already rounds to 1 within about 1e-8 radian
  // of the pole, and isometric_latitude would then divide by 1 - s = 0.
  if (std::fabs(s) >= 1.0) {
    return std::unexpected(geo_errors::out_of_range(
        "latitude for a conformal projection", phi * RAD_TO_DEG, -90.0, 90.0));
  }
  return s;
}

}  // namespace

// Builds the cone from two standard parallels. The cone constant n comes from the ratio of the
// parallels' radii, and radius_scale is then fixed so that the scale is true on parallel 1.
Result<LccConstants> lcc2sp_setup(const Lcc2spParams& params) {
  if (!within_90(params.standard_parallel_1_deg)) {
    return std::unexpected(geo_errors::out_of_range(
        "standard parallel 1", params.standard_parallel_1_deg, -90.0, 90.0));
  }
  if (!within_90(params.standard_parallel_2_deg)) {
    return std::unexpected(geo_errors::out_of_range(
        "standard parallel 2", params.standard_parallel_2_deg, -90.0, 90.0));
  }
  if (!within_90(params.latitude_of_origin_deg)) {
    return std::unexpected(geo_errors::out_of_range(
        "latitude of false origin", params.latitude_of_origin_deg, -90.0, 90.0));
  }
  const EllipsoidTerms el = ellipsoid_terms(params.ellipsoid);
  const double phi1 = params.standard_parallel_1_deg * DEG_TO_RAD;
  auto s1 = conformal_sine(phi1);
  if (!s1) return std::unexpected(std::move(s1.error()));
  const double phi2 = params.standard_parallel_2_deg * DEG_TO_RAD;
  auto s2 = conformal_sine(phi2);
  if (!s2) return std::unexpected(std::move(s2.error()));
  const double psi1 = isometric_latitude(phi1, el.e);
  const double psi2 = isometric_latitude(phi2, el.e);
  const double m1 = std::cos(phi1) / std::sqrt(1.0 - el.e2 * *s1 * *s1);
  double n = 0.0;
  // With equal parallels the quotient below would be 0/0; its limit is the sine of the parallel.
  if (std::fabs(psi2 - psi1) < 1e-12) {
    n = *s1;  // one standard parallel in effect: the tangent cone
  } else {
    const double m2 = std::cos(phi2) / std::sqrt(1.0 - el.e2 * *s2 * *s2);
    n = std::log(m1 / m2) / (psi2 - psi1);
  }
  // Parallels mirrored about the equator, such as 30 and -30, give m1 = m2 and so n = 0. The cone
  // has then opened into a cylinder, and the division by n below would fail.
  if (std::fabs(n) < 1e-12) {
    return std::unexpected(geo_errors::out_of_range("Lambert cone constant n", n, 1e-12, 1.0));
  }
  const double phi0 = params.latitude_of_origin_deg * DEG_TO_RAD;
  auto s0 = conformal_sine(phi0);
  if (!s0) return std::unexpected(std::move(s0.error()));
  const double psi0 = isometric_latitude(phi0, el.e);
  LccConstants c;
  c.n = n;
  // At psi1 the radius becomes a * m1 / n. A southern cone has a negative n, which makes
  // radius_scale and rho0 negative too; lcc_inverse depends on that sign.
  c.radius_scale = std::exp(n * psi1) * (el.a * m1) / n;
  c.rho0 = std::exp(-n * psi0) * c.radius_scale;
  c.e = el.e;
  c.a = el.a;
  return c;
}

// Builds the cone from one parallel, where n is simply the sine of the origin latitude. The scale
// factor is folded into radius_scale, so later calls need no separate factor.
Result<LccConstants> lcc1sp_setup(const Lcc1spParams& params) {
  if (!within_90(params.latitude_of_origin_deg)) {
    return std::unexpected(geo_errors::out_of_range(
        "latitude of natural origin", params.latitude_of_origin_deg, -90.0, 90.0));
  }
  const EllipsoidTerms el = ellipsoid_terms(params.ellipsoid);
  const double phi0 = params.latitude_of_origin_deg * DEG_TO_RAD;
  const double s0 = std::sin(phi0);
  if (std::fabs(s0) < 1e-12) {
    return std::unexpected(geo_errors::out_of_range("Lambert cone constant n", s0, 1e-12, 1.0));
  }
  if (std::fabs(s0) >= 1.0) {
    return std::unexpected(geo_errors::out_of_range(
        "latitude for a conformal projection", phi0 * RAD_TO_DEG, -90.0, 90.0));
  }
  const double n = s0;
  const double psi0 = isometric_latitude(phi0, el.e);
  const double m0 = std::cos(phi0) / std::sqrt(1.0 - el.e2 * s0 * s0);
  LccConstants c;
  c.n = n;
  c.radius_scale = std::exp(n * psi0) * (params.scale_factor * el.a * m0) / n;
  c.rho0 = std::exp(-n * psi0) * c.radius_scale;
  c.e = el.e;
  c.a = el.a;
  return c;
}

Result<void> lcc_check_latitude(double lat_deg) {
  // Written as a negated test so that NaN is refused too. Both poles are excluded.
  if (!(std::isfinite(lat_deg) && std::fabs(lat_deg) < 90.0)) {
    return std::unexpected(geo_errors::out_of_range(
        "latitude for a Lambert Conformal Conic projection", lat_deg, -90.0, 90.0));
  }
  return {};
}

Result<GridPoint> lcc_forward(const LccConstants& constants,
                              double central_meridian_deg,
                              Length false_easting,
                              Length false_northing,
                              double lat_deg,
                              double lon_deg) {
  if (auto ok = lcc_check_latitude(lat_deg); !ok) return std::unexpected(std::move(ok.error()));
  const double phi = lat_deg * DEG_TO_RAD;
  // A latitude such as 89.9999999999 passes the check above, yet its sine rounds to 1.
  if (auto s = conformal_sine(phi); !s) return std::unexpected(std::move(s.error()));
  const double psi = isometric_latitude(phi, constants.e);
  const LinearUnit unit = false_easting.unit;
  // Both results are given in one unit, so the two offsets must agree.
  if (false_northing.unit != unit) {
    return std::unexpected(geo_errors::unit_mismatch(unit, false_northing.unit));
  }
  const double rho = std::exp(-constants.n * psi) * constants.radius_scale;
  // The difference is wrapped before scaling by n. For longitude 179 and central meridian -176 it
  // is 355, which becomes -5; unwrapped, the point would land on the wrong side of the cone.
  const double theta = constants.n * wrap180_rad(lon_deg - central_meridian_deg);
  double y = constants.rho0 - rho * std::cos(theta);
  double x = rho * std::sin(theta);
  return GridPoint{{false_easting.value + from_metres(x, unit), unit},
                   {false_northing.value + from_metres(y, unit), unit}};
}

Result<GeodeticPoint> lcc_inverse(const LccConstants& constants,
                                  double central_meridian_deg,
                                  Length false_easting,
                                  Length false_northing,
                                  Length easting,
                                  Length northing) {
  // Each coordinate must match its own offset, because they are subtracted before conversion to
  // metres.
  if (easting.unit != false_easting.unit) {
    return std::unexpected(geo_errors::unit_mismatch(easting.unit, false_easting.unit));
  }
  if (northing.unit != false_northing.unit) {
    return std::unexpected(geo_errors::unit_mismatch(northing.unit, false_northing.unit));
  }
  const double x = to_metres(easting.value - false_easting.value, easting.unit);
  const double y = to_metres(northing.value - false_northing.value, northing.unit);
  const double big_y = constants.rho0 - y;
  const double n = constants.n;
  // Takes the sign of n, and lets a NaN through to the later checks.
  const double sigma = std::isnan(n) ? n : (std::signbit(n) ? -1.0 : 1.0);
  // Giving rho the sign of n matches it to radius_scale, so the logarithm below gets a positive
  // ratio.
  const double rho = std::hypot(x, big_y) * sigma;
  if (std::fabs(rho) < SMALLEST_NORMAL) {
    return std::unexpected(geo_errors::out_of_range(
        "grid point at the Lambert cone apex, where longitude is undefined",
        rho,
        SMALLEST_NORMAL,
        INF));
  }
  // On a southern cone big_y is negative near the central meridian. Flipping both arguments keeps
  // theta near 0 there instead of near pi.
  const double theta = std::atan2(x * sigma, big_y * sigma);
  const double psi = -std::log(rho / constants.radius_scale) / n;
  // Stops infinite or NaN coordinates before the iteration in latitude_from_isometric.
  if (!std::isfinite(psi)) {
    return std::unexpected(geo_errors::out_of_range("isometric latitude", psi, -20.0, 20.0));
  }
  const double lon = wrap180(central_meridian_deg + (theta / n) * RAD_TO_DEG);
  auto phi = latitude_from_isometric(psi, constants.e);
  if (!phi) return std::unexpected(std::move(phi.error()));
  return GeodeticPoint{*phi * RAD_TO_DEG, lon};
}

// Divides the cone's radius times n by the parallel's true radius, m * a. On standard parallel 1
// this gives 1, and at a one-parallel origin it gives the scale factor. The e2 passed in must
// belong to the same ellipsoid as the constants.
Result<double> lcc_point_scale(const LccConstants& constants, double e2, double lat_deg) {
  if (auto ok = lcc_check_latitude(lat_deg); !ok) return std::unexpected(std::move(ok.error()));
  const double phi = lat_deg * DEG_TO_RAD;
  auto s = conformal_sine(phi);
  if (!s) return std::unexpected(std::move(s.error()));
  const double psi = isometric_latitude(phi, constants.e);
  const double m = std::cos(phi) / std::sqrt(1.0 - e2 * *s * *s);
  if (m <= 0.0) {
    return std::unexpected(geo_errors::out_of_range(
        "point scale at a pole, where the parallel has zero radius", lat_deg, -90.0, 90.0));
  }
  return std::exp(-constants.n * psi) * constants.radius_scale * constants.n / (m * constants.a);
}

Result<double> lcc_convergence(const LccConstants& constants,
                               double central_meridian_deg,
                               double lat_deg,
                               double lon_deg) {
  if (auto ok = lcc_check_latitude(lat_deg); !ok) return std::unexpected(std::move(ok.error()));
  // The result is in degrees: with n = 0.5, a point 10 degrees east of the central meridian gives
  // 5.
  return constants.n * wrap180(lon_deg - central_meridian_deg);
}

}  // namespace kestry
