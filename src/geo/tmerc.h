#pragma once

#include "geo/crs.h"
#include "geo/tool_error.h"

#include <array>

namespace kestry {

struct GridPoint {
  Length easting;
  Length northing;
};

struct GeodeticPoint {
  double latitude_deg = 0.0;
  double longitude_deg = 0.0;
};

struct TmConstants {
  std::array<double, 6> alpha{};   // Krueger series, conformal sphere to grid
  std::array<double, 6> beta{};    // Krueger series, grid to conformal sphere
  double rectifying_radius = 0.0;  // A
  double e = 0.0;
  double origin_arc = 0.0;  // S0, without the scale factor
};

struct TmTerms {
  double xi_prime = 0.0;
  double eta_prime = 0.0;
  double r = 0.0;                  // hypot(tau', cos dlambda)
  double gamma_prime = 0.0;        // spherical part of the convergence, radians
  double parallel_radius_m = 0.0;  // nu * cos(phi)
};

struct TmSeries {
  double sum_xi = 0.0;
  double sum_eta = 0.0;
  double p = 0.0;
  double q = 0.0;
};

[[nodiscard]] Result<TmConstants> tm_setup(const TmParams& params);

[[nodiscard]] TmSeries tm_series(const std::array<double, 6>& c, double xi, double eta);

[[nodiscard]] Result<TmTerms> tm_forward_terms(
    double a, double central_meridian_deg, double lat_deg, double lon_deg, double e);

// The routines below take constants that tm_setup made from the same params, so a
// caller projecting many points sets up once.
[[nodiscard]] Result<GridPoint> tm_forward(const TmParams& params,
                                           const TmConstants& constants,
                                           double lat_deg,
                                           double lon_deg);
[[nodiscard]] Result<GeodeticPoint> tm_inverse(const TmParams& params,
                                               const TmConstants& constants,
                                               Length easting,
                                               Length northing);
[[nodiscard]] Result<double> tm_point_scale(const TmParams& params,
                                            const TmConstants& constants,
                                            double lat_deg,
                                            double lon_deg);
[[nodiscard]] Result<double> tm_convergence(const TmParams& params,
                                            const TmConstants& constants,
                                            double lat_deg,
                                            double lon_deg);

// Sets up afresh and inverts.
[[nodiscard]] Result<GeodeticPoint> tm_inverse(const TmParams& params,
                                               Length easting,
                                               Length northing);

}  // namespace kestry
