/*
 * Projects latitude and longitude to a Transverse Mercator grid and back, using Krueger series to
 * sixth order in the third flattening n. tm_setup derives the series coefficients and the arc to
 * the origin, and the later steps read them without changing them. A forward point goes from the
 * ellipsoid to the conformal sphere, through the alpha series to metres, and last to the grid's
 * unit; the inverse retraces that path with beta. Point scale and convergence start from the same
 * spherical terms as the projection and use the derivative that tm_series sums alongside the
 * series.
 */
#include "geo/tmerc.h"

#include "geo/geo_errors.h"
#include "geo/isometric.h"

#include <cmath>
#include <limits>

namespace kestry {
namespace {

// Stands in error texts as the upper bound of a quantity that has only a lower one.
constexpr double INF = std::numeric_limits<double>::infinity();

// The cosine of the double nearest 90 degrees is 6.1e-17, not 0, so a test against the
// smallest normal double never fires on the equator 90 degrees out. Below this r the point
// lies within nanometres of that singular point and eta' exceeds 35, an easting past
// 2e8 m: no answer, so it is refused.
constexpr double TM_SINGULAR_R = 1e-15;

// sinh of the ellipsoidal correction that turns tan(phi) into tan of the conformal latitude.
double conformal_sigma(double s, double e) {
  // With x = e * s, the half log1p is atanh(x), because 1 + 2x / (1 - x) equals (1 + x) / (1 - x).
  // log1p keeps the digits of a small x that adding it to 1 first would lose.
  return std::sinh(e * (0.5 * std::log1p(2.0 * e * s / (1.0 - e * s))));
}

}  // namespace

Result<TmConstants> tm_setup(const TmParams& params) {
  const double lat0 = params.latitude_of_origin_deg;
  // Written as a negated test so that NaN, which fails every comparison, is refused too.
  if (!(std::fabs(lat0) <= 90.0)) {
    return std::unexpected(
        geo_errors::out_of_range("latitude of natural origin", lat0, -90.0, 90.0));
  }
  const double k0 = params.scale_factor;
  // tm_inverse divides by k0, so zero must not get past here.
  if (!(std::isfinite(k0) && k0 > 0.0)) {
    return std::unexpected(
        geo_errors::out_of_range("scale factor at natural origin", k0, SMALLEST_NORMAL, INF));
  }
  const double a = params.ellipsoid.semi_major_axis_m;
  const double f = 1.0 / params.ellipsoid.inverse_flattening;
  const double e2 = (2.0 - f) * f;
  const double e = std::sqrt(e2);
  // At an inverse flattening of 298.257, n is about 0.00168 and n^7 about 4e-20, so near the
  // central meridian the terms dropped after n^6 are lost in rounding.
  const double n = f / (2.0 - f);
  const double n2 = n * n;
  const double n3 = n2 * n;
  const double n4 = n3 * n;
  const double n5 = n4 * n;
  const double n6 = n5 * n;

  TmConstants c;
  c.e = e;
  // Radius of the circle as long as the whole meridian ellipse: about 6367449 m for a semi-major
  // axis of 6378137 m and the n above.
  c.rectifying_radius = (a / (1.0 + n)) * (1.0 + n2 / 4.0 + n4 / 64.0 + n6 / 256.0);
  // Entry j - 1 belongs to the harmonic 2j and starts at the power n^j, so the order of the
  // entries matters to tm_series.
  c.alpha = {
      n / 2.0 - 2.0 * n2 / 3.0 + 5.0 * n3 / 16.0 + 41.0 * n4 / 180.0 - 127.0 * n5 / 288.0 +
          7891.0 * n6 / 37800.0,
      13.0 * n2 / 48.0 - 3.0 * n3 / 5.0 + 557.0 * n4 / 1440.0 + 281.0 * n5 / 630.0 -
          1983433.0 * n6 / 1935360.0,
      61.0 * n3 / 240.0 - 103.0 * n4 / 140.0 + 15061.0 * n5 / 26880.0 + 167603.0 * n6 / 181440.0,
      49561.0 * n4 / 161280.0 - 179.0 * n5 / 168.0 + 6601661.0 * n6 / 7257600.0,
      34729.0 * n5 / 80640.0 - 3418889.0 * n6 / 1995840.0,
      212378941.0 * n6 / 319334400.0,
  };
  // The signs suit tm_inverse, which subtracts these sums where tm_forward adds those of alpha.
  c.beta = {
      n / 2.0 - 2.0 * n2 / 3.0 + 37.0 * n3 / 96.0 - n4 / 360.0 - 81.0 * n5 / 512.0 +
          96199.0 * n6 / 604800.0,
      n2 / 48.0 + n3 / 15.0 - 437.0 * n4 / 1440.0 + 46.0 * n5 / 105.0 - 1118711.0 * n6 / 3870720.0,
      17.0 * n3 / 480.0 - 37.0 * n4 / 840.0 - 209.0 * n5 / 4480.0 + 5569.0 * n6 / 90720.0,
      4397.0 * n4 / 161280.0 - 11.0 * n5 / 504.0 - 830251.0 * n6 / 7257600.0,
      4583.0 * n5 / 161280.0 - 108847.0 * n6 / 3991680.0,
      20648693.0 * n6 / 638668800.0,
  };
  if (lat0 == 0.0) {
    c.origin_arc = 0.0;
  } else {
    const double phi0 = lat0 * DEG_TO_RAD;
    const double t = std::tan(phi0);
    const double sigma = conformal_sigma(std::sin(phi0), e);
    // Tangent of the conformal latitude. forward_terms uses the same formula, and the two must
    // stay alike for a point at the origin to land on the false northing.
    const double tau = t * std::sqrt(1.0 + sigma * sigma) - sigma * std::sqrt(1.0 + t * t);
    const double chi = std::atan(tau);
    double sum = 0.0;
    // This is the xi sum of tm_series on the central meridian, where eta' is 0 and each cosh is 1.
    for (int j = 1; j <= 6; ++j) sum += c.alpha[j - 1] * std::sin(2.0 * j * chi);
    c.origin_arc = c.rectifying_radius * (chi + sum);
  }
  return c;
}

// Sums c_j * sin(2j * zeta) for the complex zeta = xi + i * eta, split into its real part sum_xi
// and imaginary part sum_eta, so one routine serves both directions. The derivative comes from the
// same sines and cosines.
TmSeries tm_series(const std::array<double, 6>& c, double xi, double eta) {
  TmSeries out;
  double p = 0.0;
  double q = 0.0;
  for (int j = 1; j <= 6; ++j) {
    const double cj = c[j - 1];
    const double two_j = 2.0 * j;
    const double sin_x = std::sin(two_j * xi);
    const double cos_x = std::cos(two_j * xi);
    const double cosh_y = std::cosh(two_j * eta);
    const double sinh_y = std::sinh(two_j * eta);
    out.sum_xi += cj * sin_x * cosh_y;
    out.sum_eta += cj * cos_x * sinh_y;
    p += two_j * cj * cos_x * cosh_y;
    q += two_j * cj * sin_x * sinh_y;
  }
  // p + i * q is the derivative of zeta plus the series: the 1 comes from zeta itself, and the
  // minus from cos(x + iy) = cos x cosh y - i sin x sinh y. It holds for sums that are added, as
  // with alpha; tm_inverse subtracts its sums and leaves p and q unread.
  out.p = 1.0 + p;
  out.q = -q;
  return out;
}

namespace {

// The forward projection needs only xi' and eta'; the convergence and the point scale also
// need gamma' and the parallel's radius.
Result<TmTerms> forward_terms(double a,
                              double central_meridian_deg,
                              double lat_deg,
                              double lon_deg,
                              double e,
                              bool with_scale_terms) {
  if (!(std::isfinite(lat_deg) && std::fabs(lat_deg) <= 90.0)) {
    return std::unexpected(geo_errors::out_of_range(
        "latitude for a Transverse Mercator projection", lat_deg, -90.0, 90.0));
  }
  const double phi = lat_deg * DEG_TO_RAD;
  const double dlambda = wrap180_rad(lon_deg - central_meridian_deg);
  const double t = std::tan(phi);
  const double s = std::sin(phi);
  const double sigma = conformal_sigma(s, e);
  const double tau = t * std::sqrt(1.0 + sigma * sigma) - sigma * std::sqrt(1.0 + t * t);
  const double cos_l = std::cos(dlambda);
  const double sin_l = std::sin(dlambda);
  TmTerms terms;
  // On the equator tau is 0 and r is |cos dlambda|. At 60 degrees out r is 0.5, and eta' is
  // asinh(0.866 / 0.5), about 1.317.
  terms.r = std::hypot(tau, cos_l);
  if (terms.r < TM_SINGULAR_R) {
    return std::unexpected(
        geo_errors::out_of_range("point 90 degrees from the central meridian on the equator",
                                 lon_deg,
                                 central_meridian_deg - 90.0,
                                 central_meridian_deg + 90.0));
  }
  // atan2 keeps the quadrant for points more than 90 degrees from the central meridian. With tau =
  // 1.732 and dlambda = 180 degrees, xi' is 120 degrees, 30 past the pole; a plain atan would give
  // -60.
  terms.xi_prime = std::atan2(tau, cos_l);
  terms.eta_prime = std::asinh(sin_l / terms.r);
  // Leaves gamma_prime and parallel_radius_m at 0, so a caller that passes false must not read
  // them.
  if (!with_scale_terms) return terms;
  // The tangent of this angle is sin(chi) * tan(dlambda), with sin(chi) = tau / sqrt(1 + tau^2).
  // Multiplying through by the root and by cos_l avoids the division and keeps the quadrant.
  terms.gamma_prime = std::atan2(tau * sin_l, std::sqrt(1.0 + tau * tau) * cos_l);
  terms.parallel_radius_m = a * std::cos(phi) / std::sqrt(1.0 - e * e * s * s);
  return terms;
}

}  // namespace

Result<TmTerms> tm_forward_terms(
    double a, double central_meridian_deg, double lat_deg, double lon_deg, double e) {
  return forward_terms(a, central_meridian_deg, lat_deg, lon_deg, e, true);
}

Result<GridPoint> tm_forward(const TmParams& params,
                             const TmConstants& constants,
                             double lat_deg,
                             double lon_deg) {
  auto terms = forward_terms(params.ellipsoid.semi_major_axis_m,
                             params.central_meridian_deg,
                             lat_deg,
                             lon_deg,
                             constants.e,
                             false);
  if (!terms) return std::unexpected(std::move(terms.error()));
  const TmSeries series = tm_series(constants.alpha, terms->xi_prime, terms->eta_prime);
  const double a_k0 = constants.rectifying_radius * params.scale_factor;
  const double east = (terms->eta_prime + series.sum_eta) * a_k0;
  // origin_arc carries no scale factor, so it comes off before the multiplication. At the origin
  // latitude on the central meridian the bracket is zero and the false northing is returned.
  const double north =
      ((terms->xi_prime + series.sum_xi) * constants.rectifying_radius - constants.origin_arc) *
      params.scale_factor;
  const LinearUnit unit = params.false_easting.unit;
  // Both coordinates are returned in one unit, taken from the false easting, so the false northing
  // has to share it.
  if (params.false_northing.unit != unit) {
    return std::unexpected(geo_errors::unit_mismatch(unit, params.false_northing.unit));
  }
  // The false offsets are already in the grid's unit; only the projected metres are converted.
  return GridPoint{{params.false_easting.value + from_metres(east, unit), unit},
                   {params.false_northing.value + from_metres(north, unit), unit}};
}

Result<GeodeticPoint> tm_inverse(const TmParams& params,
                                 const TmConstants& constants,
                                 Length easting,
                                 Length northing) {
  // The false offset is subtracted before the conversion to metres, which is valid only when both
  // values share a unit. Each axis is checked against its own offset.
  if (easting.unit != params.false_easting.unit) {
    return std::unexpected(geo_errors::unit_mismatch(easting.unit, params.false_easting.unit));
  }
  if (northing.unit != params.false_northing.unit) {
    return std::unexpected(geo_errors::unit_mismatch(northing.unit, params.false_northing.unit));
  }
  const double x = to_metres(easting.value - params.false_easting.value, easting.unit);
  const double y = to_metres(northing.value - params.false_northing.value, northing.unit);
  const double big_a = constants.rectifying_radius;
  const double k0 = params.scale_factor;
  // For 100000 m east of the false easting, with k0 = 0.9996 and the radius 6367449 m, eta is
  // about 0.01571.
  const double eta = x / (big_a * k0);
  // Undoes the forward order: the scale factor comes off first, then the unscaled arc is added
  // back.
  const double xi = (y / k0 + constants.origin_arc) / big_a;
  const TmSeries series = tm_series(constants.beta, xi, eta);
  const double xi_prime = xi - series.sum_xi;
  const double eta_prime = eta - series.sum_eta;
  const double sinh_eta = std::sinh(eta_prime);
  const double cos_xi = std::cos(xi_prime);
  const double r = std::hypot(sinh_eta, cos_xi);
  if (r < SMALLEST_NORMAL) {
    return std::unexpected(geo_errors::out_of_range(
        "grid point at the Transverse Mercator singularity", r, SMALLEST_NORMAL, INF));
  }
  // Tangent of the conformal latitude; its asinh below is the isometric latitude, from which
  // latitude_from_isometric gets the geodetic one.
  const double tau = std::sin(xi_prime) / r;
  const double lambda = std::atan2(sinh_eta, cos_xi);
  const double psi = std::asinh(tau);
  // A NaN coordinate gets past the test on r, since comparing NaN gives false, and is stopped
  // here.
  if (!std::isfinite(psi)) {
    return std::unexpected(geo_errors::out_of_range("isometric latitude", psi, -20.0, 20.0));
  }
  auto phi = latitude_from_isometric(psi, constants.e);
  if (!phi) return std::unexpected(std::move(phi.error()));
  // The sum can leave the usual range, as 177 + 5 = 182 does, hence the wrap.
  return GeodeticPoint{*phi * RAD_TO_DEG,
                       wrap180(lambda * RAD_TO_DEG + params.central_meridian_deg)};
}

Result<double> tm_point_scale(const TmParams& params,
                              const TmConstants& constants,
                              double lat_deg,
                              double lon_deg) {
  auto terms = tm_forward_terms(params.ellipsoid.semi_major_axis_m,
                                params.central_meridian_deg,
                                lat_deg,
                                lon_deg,
                                constants.e);
  if (!terms) return std::unexpected(std::move(terms.error()));
  if (terms->parallel_radius_m <= 0.0) {
    return std::unexpected(geo_errors::out_of_range(
        "point scale at a pole, where the parallel has zero radius", lat_deg, -90.0, 90.0));
  }
  const TmSeries series = tm_series(constants.alpha, terms->xi_prime, terms->eta_prime);
  // A small step dlambda along the parallel covers parallel_radius_m * dlambda on the ellipsoid
  // and hypot(p, q) * A * k0 / r * dlambda on the grid; the scale is their ratio. On the equator
  // at the central meridian it comes to k0.
  return std::hypot(series.p, series.q) * (constants.rectifying_radius * params.scale_factor) /
         (terms->r * terms->parallel_radius_m);
}

Result<double> tm_convergence(const TmParams& params,
                              const TmConstants& constants,
                              double lat_deg,
                              double lon_deg) {
  auto terms = tm_forward_terms(params.ellipsoid.semi_major_axis_m,
                                params.central_meridian_deg,
                                lat_deg,
                                lon_deg,
                                constants.e);
  if (!terms) return std::unexpected(std::move(terms.error()));
  const TmSeries series = tm_series(constants.alpha, terms->xi_prime, terms->eta_prime);
  // Takes the angle of the series derivative from the spherical part. The result is zero on the
  // central meridian and, close to it in the northern hemisphere, positive to the east.
  return (terms->gamma_prime - std::atan2(series.q, series.p)) * RAD_TO_DEG;
}

Result<GeodeticPoint> tm_inverse(const TmParams& params, Length easting, Length northing) {
  auto constants = tm_setup(params);
  if (!constants) return std::unexpected(std::move(constants.error()));
  return tm_inverse(params, *constants, easting, northing);
}

}  // namespace kestry
