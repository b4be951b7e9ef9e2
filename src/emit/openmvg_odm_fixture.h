/*
 * Supplies carrier tests with input by two routes: records put together in memory, and an export
 * generated on disk, then loaded and georeferenced. Both end in an EmitFixture, which holds the
 * records while context() passes them to a writer and expected() derives what a re-read is
 * compared with. On the in-memory route one FrameSpec gives a frame both its numbers and its .PosC
 * texts, so numeric and digit-for-digit checks share one source. On the generated route the
 * fixture is filled only after generation, loading and identification have all succeeded.
 */
#pragma once

// A small project built in code for the openmvg, odm, 3dsurvey and trajectory read-back tests:
// two cameras, a handful of frames with .PosC texts that keep trailing zeros, a trajectory, a
// class-A Transverse Mercator georeference, and the context a carrier writes from.

#include "base/number_text.h"
#include "base/test_support.h"
#include "emit/carrier.h"
#include "emit/expected_frames.h"
#include "georef/identify.h"
#include "project/load_project.h"
#include "project/rotation.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry::testing {

// Positions stay as text because a double cannot keep trailing zeros: "190.100" and "190.1" parse
// to the same value, yet a digit check must tell them apart.
struct FrameSpec {
  CameraId camera;
  std::string name;
  std::string easting, northing, height;
  double omega_deg, phi_deg, kappa_deg;  // .PosC Omega, Phi, Kappa
};

// The unit only labels the numbers; nothing is converted, so the same digits serve every unit. The
// order of the columns matters to readers that index them: easting, northing and height are 2 to
// 4, and Phi comes before Omega at 11 and 12, unlike the order in FrameSpec. std::stod throws if a
// position text is not a number.
inline Frame make_frame(const FrameSpec& s, double gps_time, LinearUnit unit) {
  Frame f;
  f.camera = s.camera;
  f.gps_time = gps_time;
  f.easting = {std::stod(s.easting), unit};
  f.northing = {std::stod(s.northing), unit};
  f.height = {std::stod(s.height), unit};
  f.h_ell = {f.height.value + 30.0, unit};
  f.latitude = 32.61;
  f.longitude = -85.48;
  f.columns = {s.name,
               format_fixed(gps_time, 6),
               s.easting,
               s.northing,
               s.height,
               "32.6100000000",
               "-85.4800000000",
               format_float_text(f.h_ell.value),
               "0.5",
               "-1.25",
               "80.0",
               format_float_text(s.phi_deg),
               format_float_text(s.omega_deg),
               format_float_text(s.kappa_deg)};
  for (const std::string& c : f.columns) f.row_text += (f.row_text.empty() ? "" : " ") + c;
  // Omega is turned by half a circle towards zero, which keeps inputs from -180 to 180 inside that
  // range: 170 becomes -10 and -175.5 becomes 4.5. Phi and Kappa only change sign.
  const double omega = s.omega_deg < 0 ? s.omega_deg + 180.0 : s.omega_deg - 180.0;
  f.cam_to_enu = cam_to_enu_from_opk(omega, -s.phi_deg, -s.kappa_deg);
  return f;
}

inline Camera make_camera(CameraId id, std::uint32_t width, std::uint32_t height, double fx) {
  Camera c;
  c.index = id;
  c.width = width;
  c.height = height;
  // The principal point is set off the image centre by different amounts in x and y, so a swapped
  // or defaulted value shows up: a 3000 by 2000 image gives 1501.37 and 999.18. Both focal lengths
  // are fx, as a single-focal-length carrier needs.
  c.calib =
      Kb4{fx, fx, width / 2.0 + 1.37, height / 2.0 - 0.82, {0.0231, -0.0047, 0.00093, -0.00011}};
  return c;
}

// Owns every record an EmitContext refers to.
struct EmitFixture {
  Project project;
  Georeference georeference;
  PrepOptions options;
  RunStamp run;

  [[nodiscard]] EmitContext context() const {
    return EmitContext{project, georeference, options, run};
  }
  // Built anew on each call, so a test that edits the project or options must do so before calling
  // this.
  [[nodiscard]] ExpectedFrames expected() const {
    return build_expected_frames(project, options, &georeference);
  }
};

// Three Camera1 frames and two Camera2 frames on NAD83 / Alabama East, in metres.
inline EmitFixture small_fixture(LinearUnit unit = LinearUnit::Metre) {
  EmitFixture fx;
  Project& p = fx.project;
  p.export_dir = "/data/exports/site 0315";
  p.project_name = "SITE_0315";
  p.unit = unit;
  constexpr CameraId C1 = CameraId::Camera1;
  constexpr CameraId C2 = CameraId::Camera2;
  // clang-format off
  const std::vector<FrameSpec> specs = {
      {C1, "20250315_101500.000000", "216001.250", "224012.5", "190.100", 170.0, 3.5, -12.25},
      {C1, "20250315_101501.000000", "216002.375", "224013.75", "190.150", -175.5, -2.0, 95.0},
      {C1, "20250315_101502.000000", "216003.5", "224015.000", "190.2", 179.25, 45.0, -170.0},
      {C2, "20250315_101500.000018", "216001.330", "224012.42", "190.090", -110.0, 20.0, 33.0},
      {C2, "20250315_101501.000018", "216002.455", "224013.67", "190.140", 95.5, -30.0, -60.0},
  };
  // clang-format on
  for (std::size_t i = 0; i < specs.size(); ++i) {
    // The remainder gives the two Camera2 frames, at indices 3 and 4, the same GPS times as the
    // first two Camera1 frames.
    p.frames.push_back(make_frame(specs[i], 1742033700.0 + static_cast<double>(i % 3), unit));
  }
  p.cameras.push_back(make_camera(CameraId::Camera1, 3000, 3000, 974.0296));
  p.cameras.push_back(make_camera(CameraId::Camera2, 3000, 2000, 973.5));
  // Eight samples half a second apart run from 1742033699.5 to 1742033703.0, so they enclose the
  // frame times, which end in 700 to 702.
  for (int k = 0; k < 8; ++k) {
    PoslSample s;
    s.gps_time = 1742033699.5 + 0.5 * k;
    s.gps_time_text = format_fixed(s.gps_time, 3);
    s.easting_text = format_fixed(216000.0 + k, 4);
    s.northing_text = format_fixed(224010.0 + k, 4);
    s.height_text = "190.0000";
    p.trajectory.samples.push_back(s);
  }
  fx.georeference.georef_class = GeorefClass::A;
  TmParams tm;
  tm.latitude_of_origin_deg = 30.5;
  tm.central_meridian_deg = -85.833333333333333;
  tm.scale_factor = 0.99996;
  tm.false_easting = {200000.0, LinearUnit::Metre};
  tm.false_northing = {0.0, LinearUnit::Metre};
  tm.ellipsoid = {6378137.0, 298.257222101};
  fx.georeference.crs = Crs{26929, "NAD83 / Alabama East", LinearUnit::Metre, "", 4269, tm};
  fx.georeference.residual_m = 0.0004;
  fx.options.images = ImagesMode::Copy;
  return fx;
}

// An export written by tools/gen_export.py, loaded and georeferenced as a prep run does it,
// with the identification's verdicts added to the export's own.
inline bool load_generated(EmitFixture& fx,
                           const std::filesystem::path& export_dir,
                           const std::string& args,
                           CrsChoice crs = CrsChoice::automatic()) {
  // Failures are recorded with ADD_FAILURE and a false return because gtest's ASSERT macros need a
  // function returning void; callers wrap the call in ASSERT_TRUE to stop.
  if (!generate_export(export_dir, args)) {
    ADD_FAILURE() << gen_export_command(export_dir, args);
    return false;
  }
  auto project = load_project(export_dir, std::nullopt);
  if (!project) {
    ADD_FAILURE() << format_tool_error(project.error());
    return false;
  }
  auto identified = identify_georeference(*project, crs);
  if (!identified) {
    ADD_FAILURE() << format_tool_error(identified.error());
    return false;
  }
  // The project can be moved only now, since identification reads it. The verdicts are appended
  // after the move, which would otherwise overwrite them.
  fx.project = std::move(*project);
  fx.project.guards.insert(
      fx.project.guards.end(), identified->verdicts.begin(), identified->verdicts.end());
  fx.georeference = std::move(identified->georeference);
  fx.options.export_dir = export_dir;
  fx.options.crs = crs;
  fx.options.images = ImagesMode::Copy;
  return true;
}

// Binary mode keeps line endings as they are on disk. A file that cannot be opened reads as an
// empty string.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of the statement, so the whole text can be read back
// once this returns. A failed open is not reported.
inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// An error of another kind comes back with a prefix instead of failing here, so a comparison with
// the expected message prints what really happened.
inline std::string refusal_text(const ToolError& error) {
  const auto* refused = std::get_if<ToolError::Refused>(&error.value);
  return refused == nullptr ? "not a refusal: " + format_tool_error(error) : refused->message;
}

}  // namespace kestry::testing
