#pragma once

// Small projects built in code for the identification tests: a walked track of camera
// stations whose grid columns come from a given function of the geodetic position.

#include "geo/crs.h"
#include "geo/grs80.h"
#include "geo/projection.h"
#include "project/project.h"

#include <cmath>
#include <functional>

namespace kestry::testing {

struct GridXyz {
  double e, n, h;
};

// Two cameras 85 mm apart across the track, `per_camera` stations each, 1.2 m apart, along
// a gently curving walk starting at (lat0, lon0, h_ell0).
inline Project track_project(double lat0,
                             double lon0,
                             double h_ell0,
                             std::size_t per_camera,
                             LinearUnit unit,
                             const std::function<GridXyz(double, double, double)>& to_grid) {
  Project project;
  project.unit = unit;
  const double m_per_deg_lat = 111000.0;
  const double m_per_deg_lon = 111000.0 * std::cos(lat0 * grs80::RAD_PER_DEG);
  for (CameraId camera : {CameraId::Camera1, CameraId::Camera2}) {
    const double side = camera == CameraId::Camera1 ? -0.0425 : 0.0425;
    for (std::size_t k = 0; k < per_camera; ++k) {
      const double s = 1.2 * static_cast<double>(k);
      const double heading = 0.3 + 0.002 * s;
      const double east = s * std::sin(heading) + side * std::cos(heading);
      const double north = s * std::cos(heading) - side * std::sin(heading);
      Frame frame;
      frame.camera = camera;
      frame.latitude = lat0 + north / m_per_deg_lat;
      frame.longitude = lon0 + east / m_per_deg_lon;
      const double h_ell = h_ell0 + 0.01 * s;
      const GridXyz g = to_grid(frame.latitude, frame.longitude, h_ell);
      frame.easting = {g.e, unit};
      frame.northing = {g.n, unit};
      frame.height = {g.h, unit};
      frame.h_ell = {from_metres(h_ell, unit), unit};
      frame.cam_to_enu = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
      project.frames.push_back(frame);
    }
  }
  return project;
}

// Grid columns through a projection, heights 32.5 m above the ellipsoid.
inline std::function<GridXyz(double, double, double)> through(const Crs& crs) {
  auto prepared = PreparedProjection::prepare(crs);
  return [prepared, unit = crs.unit](double lat, double lon, double h) {
    auto p = prepared->forward(lat, lon);
    return GridXyz{p->easting.value, p->northing.value, from_metres(h + 32.5, unit)};
  };
}

// East, north, up of a geodetic point in the GRS80 tangent plane at (lat0, lon0, h0).
inline GridXyz enu_of(double lat0, double lon0, double h0, double lat, double lon, double h) {
  const double p0 = lat0 * grs80::RAD_PER_DEG, l0 = lon0 * grs80::RAD_PER_DEG;
  const auto o = grs80::to_ecef(p0, l0, h0);
  const auto x = grs80::to_ecef(lat * grs80::RAD_PER_DEG, lon * grs80::RAD_PER_DEG, h);
  const double dx = x[0] - o[0], dy = x[1] - o[1], dz = x[2] - o[2];
  return {-std::sin(l0) * dx + std::cos(l0) * dy,
          -std::sin(p0) * std::cos(l0) * dx - std::sin(p0) * std::sin(l0) * dy + std::cos(p0) * dz,
          std::cos(p0) * std::cos(l0) * dx + std::cos(p0) * std::sin(l0) * dy + std::sin(p0) * dz};
}

}  // namespace kestry::testing
