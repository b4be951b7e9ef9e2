#pragma once

// Small projects and contexts built in code for the carrier tests: frames whose .PosC texts
// are written the way CoPre writes them, a .PosL sampled around them, and the run records an
// `EmitContext` refers to.

#include "base/number_text.h"
#include "base/test_support.h"
#include "emit/carrier.h"
#include "geo/crs.h"
#include "manifest/manifest.h"
#include "project/finite_number.h"
#include "project/project.h"
#include "project/rotation.h"

#include <cmath>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace kestry::testing {

// A fresh empty folder below the test temp folder.
inline std::filesystem::path emit_temp_folder(const std::string& name) {
  const std::filesystem::path dir = kestry::testing::process_scratch_folder("emit") / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// A frame from its fourteen .PosC texts; the values are parsed from them.
inline Frame posc_frame(CameraId camera,
                        const std::array<std::string, POSC_COLUMN_COUNT>& columns,
                        LinearUnit unit) {
  Frame frame;
  frame.camera = camera;
  frame.columns = columns;
  for (const std::string& c : columns) frame.row_text += (frame.row_text.empty() ? "" : " ") + c;
  auto value = [&](std::size_t i) {
    auto v = parse_finite_number(columns[i]);
    return v ? *v : std::nan("");
  };
  frame.gps_time = value(1);
  frame.easting = {value(2), unit};
  frame.northing = {value(3), unit};
  frame.height = {value(4), unit};
  frame.latitude = value(5);
  frame.longitude = value(6);
  frame.h_ell = {value(7), unit};
  frame.roll = value(8);
  frame.pitch = value(9);
  frame.heading = value(10);
  frame.cam_to_enu = cam_to_enu_from_opk(value(12), value(11), value(13));
  return frame;
}

struct WalkOptions {
  std::size_t per_camera = 4;
  LinearUnit unit = LinearUnit::Metre;
  double heading_rate_deg_s = 5.0;  // of the .PosL around every frame
  double frame_interval_s = 1.0;
};

// Two cameras walking north-east near 39.7 N, 105.2 W on UTM 13N, one frame a second; a .PosL
// at 100 Hz with the heading turning at the given rate.
inline Project walk_project(const WalkOptions& o = {}) {
  Project project;
  project.export_dir = "export";
  project.project_name = "WALK";
  project.unit = o.unit;
  const double to_unit = o.unit == LinearUnit::Metre ? 1.0 : 3937.0 / 1200.0;
  auto grid = [&](double metres, int decimals) { return format_fixed(metres * to_unit, decimals); };
  const double t0 = 302400.0;
  for (CameraId camera : {CameraId::Camera1, CameraId::Camera2}) {
    const double side = camera == CameraId::Camera1 ? -0.04 : 0.04;
    for (std::size_t k = 0; k < o.per_camera; ++k) {
      const double s = 1.25 * static_cast<double>(k);
      const double t = t0 + o.frame_interval_s * static_cast<double>(k);
      std::string name = std::to_string(k + 1);
      name.insert(0, name.size() < 5 ? 5 - name.size() : 0, '0');
      project.frames.push_back(posc_frame(
          camera,
          {name,
           format_fixed(t, 3),
           grid(482000.125 + 0.7 * s + side, 3),
           grid(4395000.25 + 0.7 * s, 3),
           grid(1650.5 + 0.01 * s, 3),
           format_fixed(39.70001 + 6.3e-6 * s, 9),
           format_fixed(-105.21001 + 8.2e-6 * s, 9),
           grid(1633.25 + 0.01 * s, 3),
           "1.25",
           "-2.5",
           format_fixed(45.0 + static_cast<double>(k), 4),
           "3.5",
           camera == CameraId::Camera1 ? "-179.5" : "12.25",
           "-44.75"},
          o.unit));
    }
  }
  const double t_end = t0 + o.frame_interval_s * static_cast<double>(o.per_camera);
  for (double t = t0 - 1.0; t <= t_end + 1.0; t += 0.01) {
    PoslSample s;
    s.gps_time = t;
    s.gps_time_text = format_fixed(t, 3);
    const double along = 1.25 * (t - t0) / o.frame_interval_s;
    s.easting = {(482000.125 + 0.7 * along) * to_unit, o.unit};
    s.northing = {(4395000.25 + 0.7 * along) * to_unit, o.unit};
    s.height = {(1650.5 + 0.01 * along) * to_unit, o.unit};
    s.h_ell = {(1633.25 + 0.01 * along) * to_unit, o.unit};
    s.easting_text = format_float_text(s.easting.value);
    s.northing_text = format_float_text(s.northing.value);
    s.height_text = format_float_text(s.height.value);
    s.heading = std::fmod(45.0 + o.heading_rate_deg_s * (t - t0), 360.0);
    project.trajectory.samples.push_back(s);
  }
  return project;
}

// A camera record for each camera of the walk, with the lever (cam_imu_trans) it publishes:
// 70.3 mm long with a vertical part, so that an altitude carried from the IMU point to the
// camera moves by a few centimetres that differ per camera and attitude.
inline void add_camera_levers(Project& project) {
  for (CameraId id : {CameraId::Camera1, CameraId::Camera2}) {
    Camera camera;
    camera.index = id;
    const double side = id == CameraId::Camera1 ? -0.0381 : 0.0381;
    camera.cam_imu_trans_m = {Length{side}, Length{0.0125}, Length{-0.0578}};
    project.cameras.push_back(camera);
  }
}

// NAD83 / UTM zone 13N in the given unit (false easting 500000 m).
inline Crs utm13_crs(LinearUnit unit = LinearUnit::Metre) {
  Crs crs;
  crs.epsg = 26913;
  crs.name = "NAD83 / UTM zone 13N";
  crs.unit = unit;
  TmParams p;
  p.latitude_of_origin_deg = 0.0;
  p.central_meridian_deg = -105.0;
  p.scale_factor = 0.9996;
  const double fe = unit == LinearUnit::Metre ? 500000.0 : 500000.0 * 3937.0 / 1200.0;
  p.false_easting = {fe, unit};
  p.false_northing = {0.0, unit};
  p.ellipsoid = {6378137.0, 298.257222101};
  crs.projection = p;
  return crs;
}

inline Georeference class_a(LinearUnit unit = LinearUnit::Metre) {
  Georeference g;
  g.georef_class = GeorefClass::A;
  g.crs = utm13_crs(unit);
  g.residual_m = 0.0004;
  return g;
}

inline Georeference class_b(double residual_m = 12.3456) {
  Georeference g;
  g.georef_class = GeorefClass::B;
  g.residual_m = residual_m;
  return g;
}

inline Georeference class_c() {
  Georeference g;
  g.georef_class = GeorefClass::C;
  return g;
}

// The records an EmitContext refers to, kept together so that the context stays valid.
struct EmitFixture {
  Project project = walk_project();
  Georeference georeference = class_a();
  PrepOptions options;
  RunStamp run{"0.test", "2024-01-01T00:00:00Z", "kestry prep test", std::string(64, '0')};

  [[nodiscard]] EmitContext context() const {
    return EmitContext{project, georeference, options, run, nullptr, nullptr};
  }
};

}  // namespace kestry::testing
