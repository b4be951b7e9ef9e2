// Whether the grid columns are at ground scale (G3), from baselines along each camera's track
// of stations.

#include "base/number_text.h"
#include "geo/grs80.h"
#include "georef/identify.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestry {
namespace {

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty: an even
// count reads values[n / 2 - 1], which does not exist for n = 0. For 1, 2, 4, 8 the result is 3.
double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  if (n % 2 == 1) return values[n / 2];
  return (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

}  // namespace

// Treats the ellipsoid as flat around the mean latitude: the latitude difference is scaled by the
// north-south radius m, the longitude difference by the radius n times cos(phi_m). This suits
// short baselines such as those between stations of one track.
double local_plane_geodesic_m(double lat_p_deg,
                              double lon_p_deg,
                              double lat_q_deg,
                              double lon_q_deg) {
  const double phi_p = lat_p_deg * grs80::RAD_PER_DEG;
  const double phi_q = lat_q_deg * grs80::RAD_PER_DEG;
  const double phi_m = (phi_p + phi_q) / 2.0;
  const double sin_m = std::sin(phi_m);
  const double s = std::sqrt(1.0 - grs80::E2 * sin_m * sin_m);
  const double m = 6335439.327083875 / (s * s * s);
  const double n = grs80::A / s;
  const double d_lambda = (lon_q_deg - lon_p_deg) * grs80::RAD_PER_DEG;
  return std::hypot((phi_q - phi_p) * m, d_lambda * n * std::cos(phi_m));
}

// Compares grid length with geodetic length over baselines within each camera's track. The median
// ratio measures scale and the spread around it measures rigidity. Stations are paired in the
// order given, without sorting.
Result<GuardVerdict> ground_scale_verdict(const std::vector<CameraStation>& stations) {
  std::vector<double> ratios;
  for (CameraId camera : {CameraId::Camera1, CameraId::Camera2}) {
    std::vector<const CameraStation*> track;
    for (const CameraStation& station : stations) {
      if (station.camera == camera) track.push_back(&station);
    }
    const std::size_t m = track.size();
    if (m < 2) continue;
    // Long tracks are thinned by using wider baselines: 450 stations give a step of 3 and 149
    // baselines, while 100 stations give a step of 1 and 99.
    const std::size_t step = std::max<std::size_t>(1, m / 150);
    for (std::size_t k = 0; k + step < m; k += step) {
      const CameraStation& p = *track[k];
      const CameraStation& q = *track[k + step];
      // The differences below are converted with p's unit alone, so mixed units would give a wrong
      // length without any sign of it.
      if (q.easting.unit != p.easting.unit) {
        return fail(ToolError::UnitMismatch{q.easting.unit, p.easting.unit});
      }
      if (q.northing.unit != p.northing.unit) {
        return fail(ToolError::UnitMismatch{q.northing.unit, p.northing.unit});
      }
      const double g = local_plane_geodesic_m(p.latitude, p.longitude, q.latitude, q.longitude);
      const double d = std::hypot(to_metres(q.easting.value - p.easting.value, p.easting.unit),
                                  to_metres(q.northing.value - p.northing.value, p.northing.unit));
      // Keeps the division away from zero and drops stationary pairs, whose ratio would be mostly
      // noise. A NaN length fails the comparison and is dropped as well.
      if (g > 0.5 && d > 0.5) ratios.push_back(d / g);
    }
  }

  GuardVerdict v;
  v.id = Guard::G3GridGeodesicPpm;
  v.threshold = 100.0;
  v.unit_label = "ppm";
  if (ratios.empty()) {
    v.status = GuardStatus::Warn;
    v.value = std::numeric_limits<double>::quiet_NaN();
    v.message = "no baseline longer than " + format_shortest(0.5) +
                " m has both a grid and a geodetic length: the track is too short, or the "
                "geodetic columns are degenerate";
    return v;
  }
  const double g = median_of(ratios);
  // The median absolute deviation keeps a few bad baselines from deciding the verdict. Ratios
  // 0.99993, 0.99996 and 0.99998 give a scale of -40 ppm and deviations of 30, 0 and 20 ppm, so a
  // spread of 20 ppm.
  std::vector<double> deviations;
  deviations.reserve(ratios.size());
  for (double r : ratios) deviations.push_back(std::fabs(r - g));
  const double f = median_of(std::move(deviations));
  const double scale_ppm = (g - 1.0) * 1e6;
  const double mad_ppm = f * 1e6;
  const std::string summary =
      "grid/geodesic over " + format_uint(ratios.size()) + " baselines: median " +
      format_signed_fixed(scale_ppm, 1) + " ppm (limit " + format_signed(2000.0) + "), MAD " +
      format_fixed(mad_ppm, 1) + " ppm (limit " + format_shortest(100.0) + ")";
  // Scale is tested before spread, and a trip here makes classify_project choose class C. The
  // value then becomes the signed scale, so the threshold changes with it to 2000 ppm, the same
  // limit as 0.002.
  if (std::fabs(g - 1.0) > 0.002) {
    v.status = GuardStatus::Trip;
    v.value = scale_ppm;
    v.threshold = 2000.0;
    v.message = summary +
                ". The Easting/Northing are not at ground scale in the header unit: no CRS and no "
                "local frame explains them";
  } else if (f > 0.0001) {
    // The limit of 0.0001 is the 100 ppm already set as threshold, so only the value needs filling
    // in.
    v.status = GuardStatus::Warn;
    v.value = mad_ppm;
    v.message = summary +
                ". The Easting/Northing are at ground scale but the map from them to "
                "Latitude/Longitude is not rigid: a local frame, not a projected grid";
  } else {
    // judge_grid_kind needs this status, together with a ClassA anchor, before it calls an
    // unmatched grid a projection outside the table.
    v.status = GuardStatus::Pass;
    v.value = mad_ppm;
    v.message = summary + ". Consistent with a genuine projected grid";
  }
  return v;
}

}  // namespace kestry
