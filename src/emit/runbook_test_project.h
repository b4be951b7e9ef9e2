#pragma once

// Small packages built in code for the tests of the Metashape script and README.txt: a
// two-camera project with three frames each, its georeference, options and stamp, and the
// masks and surface a run may or may not have.

#include "emit/carrier.h"
#include "mask/masks.h"
#include "surface/surface.h"

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kestry::testing {

struct RunbookFixture {
  Project project;
  Georeference georeference;
  PrepOptions options;
  RunStamp run;
  std::optional<Masks> masks;
  std::optional<Surface> surface;

  [[nodiscard]] EmitContext context() const {
    return EmitContext{project,
                       georeference,
                       options,
                       run,
                       masks ? &*masks : nullptr,
                       surface ? &*surface : nullptr};
  }
};

inline Crs utm_like_crs(LinearUnit unit) {
  TmParams tm;
  tm.latitude_of_origin_deg = 0.0;
  tm.central_meridian_deg = -123.0;
  tm.scale_factor = 0.9996;
  tm.false_easting = {500000.0, LinearUnit::Metre};
  tm.false_northing = {0.0, LinearUnit::Metre};
  tm.ellipsoid = {6378137.0, 298.257222101};
  Crs crs;
  crs.epsg = 26910;
  crs.name = "NAD83 / UTM zone 10N";
  crs.unit = unit;
  crs.label_code_realisation = "NAD83";
  crs.geodetic_epsg = 4269;
  crs.projection = tm;
  return crs;
}

inline Frame runbook_frame(CameraId camera, std::string name, double e, double n, double h) {
  Frame frame;
  frame.camera = camera;
  frame.columns[0] = std::move(name);
  frame.easting = {e, LinearUnit::Metre};
  frame.northing = {n, LinearUnit::Metre};
  frame.height = {h, LinearUnit::Metre};
  frame.cam_to_enu = {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
  return frame;
}

inline Camera runbook_camera(CameraId id, double fx) {
  Camera camera;
  camera.index = id;
  camera.width = 3000;
  camera.height = 2000;
  camera.calib.fx = fx;
  camera.calib.fy = fx;
  camera.calib.cx = 1500.25;
  camera.calib.cy = 999.75;
  camera.calib.k = {0.125, -0.0625, 0.001, -0.0002};
  return camera;
}

// Class A in metres on a transverse Mercator grid, gamma 1.25 deg, three frames per camera,
// run with --images copy and --masks rim, no masks and no surface attached.
inline RunbookFixture class_a_fixture() {
  RunbookFixture f;
  f.project.export_dir = "/data/exports/Site 4";
  f.project.project_name = "Site 4";
  f.project.unit = LinearUnit::Metre;
  f.project.cloud = "/data/exports/Site 4/Scanner1/Site 4_Scanner1.las";
  f.project.cameras = {runbook_camera(CameraId::Camera1, 821.634),
                       runbook_camera(CameraId::Camera2, 823.5)};
  for (CameraId camera : {CameraId::Camera1, CameraId::Camera2}) {
    for (int i = 0; i < 3; ++i) {
      f.project.frames.push_back(runbook_frame(camera,
                                               "1712345678." + std::to_string(100 + i),
                                               500100.0 + i,
                                               4100200.0 + 2.0 * i,
                                               30.0 + 0.1 * i));
    }
  }
  f.georeference.georef_class = GeorefClass::A;
  f.georeference.crs = utm_like_crs(LinearUnit::Metre);
  f.georeference.residual_m = 0.0000123;
  f.georeference.convergence_deg = 1.25;
  f.georeference.point_scale = 0.99961234;
  f.georeference.geoid_separation = {-32.1, LinearUnit::Metre};
  f.georeference.geoid_separation_sd_m = 0.0004;
  f.options.out_dir = "/data/packages/site4";
  f.options.export_dir = f.project.export_dir;
  f.options.targets = {Target::Metashape};
  f.options.images = ImagesMode::Copy;
  f.options.masks = MasksMode::Rim;
  f.run.tool_version = "0.1.0";
  f.run.started_at = "2026-03-01T09:30:00Z";
  f.run.invocation = "kestry prep '/data/exports/Site 4' --out /data/packages/site4";
  f.run.input_digest = std::string(64, 'a');
  return f;
}

// The same project as class B: no crs, no convergence, the anchor's tangent plane instead.
inline RunbookFixture class_b_fixture() {
  RunbookFixture f = class_a_fixture();
  f.georeference.georef_class = GeorefClass::B;
  f.georeference.crs.reset();
  f.georeference.residual_m = 12.3456;
  f.georeference.convergence_deg = 0.0;
  f.georeference.point_scale = 1.0;
  Anchor anchor;
  anchor.tangent_lat_deg = 37.5;
  anchor.tangent_lon_deg = -122.25;
  anchor.tangent_h_ell_m = 10.5;
  anchor.translation_m = {1000.0, 2000.0, -3.5};
  f.georeference.anchor = anchor;
  return f;
}

// Class C: every position within an arc-minute of (0, 0); no crs, no anchor.
inline RunbookFixture class_c_fixture() {
  RunbookFixture f = class_a_fixture();
  f.georeference.georef_class = GeorefClass::C;
  f.georeference.crs.reset();
  f.georeference.residual_m = std::numeric_limits<double>::quiet_NaN();
  f.georeference.convergence_deg = 0.0;
  f.georeference.point_scale = 1.0;
  return f;
}

}  // namespace kestry::testing
