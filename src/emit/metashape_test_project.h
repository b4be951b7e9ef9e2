/*
 * Builds a complete run in memory from literal texts, so a test can write and re-read carriers
 * without an export on disk. small_run passes each row of texts through make_frame, which keeps
 * the raw strings as columns and parses the same strings into numbers, then adds the cameras, the
 * georeference and the options. The context a TestRun gives out refers to that object's own
 * members, so the TestRun has to stay alive for as long as the context is used. The text helpers
 * at the end read a written file back and fetch or swap a single line.
 */
#pragma once

// A small project built in code for the tests of the Metashape, ContextCapture and Pix4D
// carriers: two cameras with a fisheye calibration, a few frames each, and a class-A
// georeference on a Transverse Mercator grid whose convergence is not zero.

#include "base/test_support.h"
#include "emit/carrier.h"
#include "project/finite_number.h"
#include "project/rotation.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry::testing {

// The .PosC texts of one frame, in the column order of the file.
struct PoscTexts {
  std::string name;
  std::string gps_time;
  std::string easting;
  std::string northing;
  std::string height;
  std::string latitude;
  std::string longitude;
  std::string h_ell;
  std::string phi;
  std::string omega;
  std::string kappa;
};

// Text that does not parse becomes 0.0 and raises no error, so a typo in a fixture row shows up
// only as a zero in the frame.
inline double number(const std::string& text) {
  auto value = parse_finite_number(text);
  return value ? *value : 0.0;
}

inline Frame make_frame(CameraId camera, const PoscTexts& t, LinearUnit unit) {
  Frame frame;
  frame.camera = camera;
  // Fourteen columns, with "0" at indexes 8 to 10 between h_ell and phi. The strings go in
  // unparsed, so "200100.500" keeps its zeros here while frame.easting holds 200100.5.
  frame.columns = {t.name,
                   t.gps_time,
                   t.easting,
                   t.northing,
                   t.height,
                   t.latitude,
                   t.longitude,
                   t.h_ell,
                   "0",
                   "0",
                   "0",
                   t.phi,
                   t.omega,
                   t.kappa};
  frame.row_text = t.name + " " + t.gps_time;
  frame.gps_time = number(t.gps_time);
  // The unit only labels the number. Passing another unit to small_run leaves 200100.5 as it is
  // and converts nothing.
  frame.easting = {number(t.easting), unit};
  frame.northing = {number(t.northing), unit};
  frame.height = {number(t.height), unit};
  frame.h_ell = {number(t.h_ell), unit};
  frame.latitude = number(t.latitude);
  frame.longitude = number(t.longitude);
  const double omega = number(t.omega);
  // Omega is turned by half a circle in the direction that keeps it within -180 to 180, and phi
  // and kappa change sign. The first Camera1 row (3.25, 179.5, 10.125) gives omega -0.5, phi -3.25
  // and kappa -10.125; omega -178.25 gives 1.75.
  frame.cam_to_enu = cam_to_enu_from_opk(
      omega < 0.0 ? omega + 180.0 : omega - 180.0, -number(t.phi), -number(t.kappa));
  return frame;
}

inline Camera make_camera(CameraId id, std::uint32_t width, std::uint32_t height, Kb4 calib) {
  Camera camera;
  camera.index = id;
  camera.width = width;
  camera.height = height;
  camera.calib = calib;
  camera.distortion_type = 3;
  return camera;
}

inline Kb4 zo7_lens() {
  return Kb4{816.803, 816.9, 1500.25, 1499.75, {-0.0123, 0.00211, -0.00034, 0.0000187}};
}

inline Crs alabama_east() {
  Crs crs;
  crs.epsg = 26929;
  crs.name = "NAD83 / Alabama East";
  crs.unit = LinearUnit::Metre;
  crs.label_code_realisation = "NAD83";
  crs.geodetic_epsg = 4269;
  TmParams tm;
  tm.latitude_of_origin_deg = 30.5;
  tm.central_meridian_deg = -85.83333333333333;
  tm.scale_factor = 0.99996;
  tm.false_easting = {200000.0, LinearUnit::Metre};
  tm.false_northing = {0.0, LinearUnit::Metre};
  tm.ellipsoid = {6378137.0, 298.257222101};
  crs.projection = tm;
  return crs;
}

// Everything an `EmitContext` refers to, owned in one place.
struct TestRun {
  Project project;
  Georeference georeference;
  PrepOptions options;
  RunStamp run;

  [[nodiscard]] EmitContext context() const {
    return EmitContext{project, georeference, options, run, nullptr, nullptr};
  }
};

// Three Camera1 frames and two Camera2 frames, both cameras calibrated, class A with a
// convergence of 0.75 degrees. Position texts carry trailing zeros on purpose.
inline TestRun small_run(LinearUnit unit = LinearUnit::Metre) {
  TestRun t;
  t.project.export_dir = "/exports/site";
  t.project.project_name = "site";
  t.project.unit = unit;
  const PoscTexts c1[] = {
      {"0001",
       "1700000000.25",
       "200100.500",
       "1000200.250",
       "12.50",
       "39.5012345",
       "-85.6512345",
       "-20.0",
       "3.25",
       "179.5",
       "10.125"},
      {"0002",
       "1700000001.25",
       "200101.700",
       "1000201.450",
       "12.61",
       "39.5012456",
       "-85.6512456",
       "-19.89",
       "-2.75",
       "-178.25",
       "-95.5"},
      {"0003",
       "1700000002.25",
       "200102.900",
       "1000202.650",
       "12.72",
       "39.5012567",
       "-85.6512567",
       "-19.78",
       "0.5",
       "175.0",
       "170.25"},
  };
  // These rows reuse the names 0001 and 0002, so a name identifies a frame only together with its
  // camera. Each lies 18 microseconds later and 0.085 further east than its Camera1 namesake.
  const PoscTexts c2[] = {
      {"0001",
       "1700000000.250018",
       "200100.585",
       "1000200.250",
       "12.50",
       "39.5012350",
       "-85.6512340",
       "-20.0",
       "1.5",
       "-179.5",
       "-10.125"},
      {"0002",
       "1700000001.250018",
       "200101.785",
       "1000201.450",
       "12.61",
       "39.5012461",
       "-85.6512451",
       "-19.89",
       "-1.0",
       "178.0",
       "95.0"},
  };
  // Frames are grouped by camera, not sorted by time: the first Camera2 frame follows the last
  // Camera1 frame although it is almost two seconds older.
  for (const auto& f : c1) t.project.frames.push_back(make_frame(CameraId::Camera1, f, unit));
  for (const auto& f : c2) t.project.frames.push_back(make_frame(CameraId::Camera2, f, unit));
  t.project.cameras.push_back(make_camera(CameraId::Camera1, 3000, 3000, zo7_lens()));
  Kb4 right = zo7_lens();
  // Different fx and cx make the two lenses distinguishable, so a carrier that mixes up the
  // cameras gives different numbers.
  right.fx = 817.25;
  right.cx = 1498.5;
  t.project.cameras.push_back(make_camera(CameraId::Camera2, 3000, 3000, right));
  t.georeference.georef_class = GeorefClass::A;
  t.georeference.crs = alabama_east();
  t.georeference.residual_m = 0.0042;
  t.georeference.convergence_deg = 0.75;
  t.options.images = ImagesMode::Copy;
  t.run.tool_version = "0.1.3";
  return t;
}

// Small text helpers for tampering with written files.

inline std::string read_file(const std::filesystem::path& path) {
  // Binary mode keeps the line endings as they are on disk. A file that cannot be opened yields an
  // empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The text with its `line`-th line (1-based) replaced.
inline std::string with_line(const std::string& text,
                             std::size_t line,
                             const std::string& replacement) {
  std::istringstream in(text);
  std::string out;
  std::string current;
  for (std::size_t n = 1; std::getline(in, current); ++n) {
    out += n == line ? replacement : current;
    out += '\n';
  }
  return out;
}

inline std::string line_of(const std::string& text, std::size_t line) {
  std::istringstream in(text);
  std::string current;
  for (std::size_t n = 1; std::getline(in, current); ++n) {
    if (n == line) return current;
  }
  // A line past the end looks the same to the caller as an empty line.
  return {};
}

}  // namespace kestry::testing
