/*
 * Checks the expected values and the name lookup on small walks built in code. Each test edits the
 * project or its georeference, builds the expected frames anew and compares them with literals,
 * with a separate calculation or with the position the writers use. The built frames are copies,
 * so an edit to the project shows only after another build.
 */
#include "emit/expected_frames.h"

#include "emit/emit_test_support.h"

#include <cmath>

#include <gtest/gtest.h>

namespace kestry {
namespace {

TEST(ExpectedFrames, FindsTheFrameAnImageNameRefersTo) {
  // The walk lists all Camera1 frames before those of Camera2, so with two per camera frames[1] is
  // Camera1's second.
  Project project = testing::walk_project({.per_camera = 2});
  // Camera1 holds 00001 and 00002, Camera2 00001 and 00002; make 00002 Camera2-only.
  project.frames[1].columns[0] = "00003";
  const ExpectedFrames expected = build_expected_frames(project, PrepOptions{}, nullptr);
  // A null result becomes "none", so hits and misses fit in one table.
  auto key_of = [&](std::string_view name) -> std::string {
    const ExpectedFrame* f = find_expected_frame(expected, name);
    return f == nullptr ? "none" : f->key;
  };
  const struct {
    const char* name;
    const char* key;
  } cases[] = {
      {"C2_00001.jpg", "C2_00001"},
      {"sub/C2_00001.JPG", "C2_00001"},
      {"sub\\C2_00001.jpeg", "C2_00001"},
      {"C2_00001", "C2_00001"},
      {"00002.jpg", "C2_00002"},  // one frame carries the Name
      {"00001.jpg", "none"},      // both cameras carry it
      {"C2_00001.Jpg", "none"},   // a mixed-case extension is not cut
      {"C2_00001.jpg/", "none"},
      {"C2_00001.png", "C2_00001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(key_of(c.name), c.key);
  }
  EXPECT_EQ(image_stem("a.jpeg"), "a");
  EXPECT_EQ(image_stem(".jpg"), "");
  EXPECT_EQ(image_stem("a.JPEG"), "a");
  EXPECT_EQ(image_stem("a.Jpg"), "a.Jpg");

  // Two Camera1 rows with one Name: the key finds the later row, the bare Name nothing.
  project.frames[1].columns[0] = "00001";
  // The time text tells the two rows apart: the first keeps 302400.000, so finding "77" proves
  // that the later row won.
  project.frames[1].columns[1] = "77";
  const ExpectedFrames doubled = build_expected_frames(project, PrepOptions{}, nullptr);
  ASSERT_NE(find_expected_frame(doubled, "C1_00001.jpg"), nullptr);
  EXPECT_EQ(find_expected_frame(doubled, "C1_00001.jpg")->texts[TEXT_GPS_TIME], "77");
  // Three frames now carry 00001, two of Camera1 and one of Camera2, so the bare Name is
  // ambiguous.
  EXPECT_EQ(find_expected_frame(doubled, "00001"), nullptr);

  const ExpectedFrames empty = build_expected_frames(Project{}, PrepOptions{}, nullptr);
  EXPECT_TRUE(empty.frames.empty() && empty.key_index.empty() && empty.stem_index.empty());
  EXPECT_EQ(find_expected_frame(empty, "C1_00001.jpg"), nullptr);
}

// Only the Omega text is changed, not the rotation, which shows that the expected angles are read
// from the columns. "-0.0" and "0" are equal as numbers yet must give 180 and -180.
TEST(ExpectedFrames, AttitudeFromTheTexts) {
  const struct {
    const char* omega;
    double expected;
  } cases[] = {
      {"-179.5", 0.5}, {"12.25", -167.75}, {"-0.0", 180.0}, {"0", -180.0}, {"abc", std::nan("")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.omega);
    Project project = testing::walk_project({.per_camera = 1});
    project.frames[0].columns[TEXT_OMEGA] = c.omega;
    const ExpectedFrames expected = build_expected_frames(project, PrepOptions{}, nullptr);
    const ExpectedFrame& f = expected.frames[0];
    // NaN equals nothing, itself included, so this case needs its own check.
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(f.omega));
    } else {
      EXPECT_EQ(f.omega, c.expected);
    }
    // The walk writes "3.5" and "-44.75" for every frame. These values are exact in binary, so
    // plain equality holds.
    EXPECT_EQ(f.phi, -3.5);
    EXPECT_EQ(f.kappa, 44.75);
    EXPECT_FALSE(f.geodetic);
    EXPECT_EQ(f.geoid_separation_m, 0.0);
    EXPECT_FALSE(expected.alt_is_ellipsoidal);
  }
}

TEST(ExpectedFrames, GeodeticThroughTheCrsInverseInUsSurveyFeet) {
  Project project = testing::walk_project({.per_camera = 2, .unit = LinearUnit::UsSurveyFoot});
  // The levers are needed for the ellipsoidal pass, where an altitude without one would be NaN.
  testing::add_camera_levers(project);
  Georeference georeference = testing::class_a(LinearUnit::UsSurveyFoot);
  // With this flag set the positions are derived from the grid; the end of the test clears it and
  // expects none.
  georeference.geodetic_columns_are_imu = true;
  for (bool alt_ellipsoidal : {false, true}) {
    SCOPED_TRACE(alt_ellipsoidal);
    PrepOptions options;
    options.alt_ellipsoidal = alt_ellipsoidal;
    const ExpectedFrames expected = build_expected_frames(project, options, &georeference);
    EXPECT_TRUE(expected.us_survey_foot);
    EXPECT_EQ(expected.alt_is_ellipsoidal, alt_ellipsoidal);
    for (std::size_t k = 0; k < expected.frames.size(); ++k) {
      const ExpectedFrame& f = expected.frames[k];
      const Frame& frame = project.frames[k];
      ASSERT_TRUE(f.geodetic);
      // H_Ell names the IMU point, as the geodetic columns do: the camera is R t below it.
      const Camera& camera = project.cameras[frame.camera == CameraId::Camera1 ? 0 : 1];
      // The third component of each rotation triple is its up part, so this sum is the lever's
      // height in the world axes, in metres. It is worked out here by hand to stay independent of
      // the code under test.
      double rise = 0.0;
      for (int i = 0; i < 3; ++i) {
        rise += frame.cam_to_enu[i][2] * camera.cam_imu_trans_m[i].value;
      }
      // The factor is 1200/3937, metres in a US survey foot. The frame's heights are in feet while
      // the lever is in metres, so the conversion comes before the rise is taken off.
      const double h =
          alt_ellipsoidal ? f.h_ell * 0.3048006096012192 - rise : f.height * 0.3048006096012192;
      EXPECT_NEAR(f.geodetic->altitude_m, h, 1e-9);
      // The truth the re-readers hold a file to is what the writers wrote.
      auto written = frame_geodetic_position(project, georeference, alt_ellipsoidal, frame);
      ASSERT_TRUE(written) << format_tool_error(written.error());
      EXPECT_NEAR(f.geodetic->altitude_m, written->altitude, 1e-9);
      // A wide tolerance, since the walk starts at 39.70001 and -105.21001 and this only shows
      // that the inverse landed in the right place.
      EXPECT_NEAR(f.geodetic->latitude_deg, 39.7, 0.01);
      EXPECT_NEAR(f.geodetic->longitude_deg, -105.21, 0.01);
    }
  }
  // Without its camera's lever an ellipsoidal altitude is not known, and goes unchecked.
  project.cameras.pop_back();
  PrepOptions ellipsoidal;
  ellipsoidal.alt_ellipsoidal = true;
  const ExpectedFrames partial = build_expected_frames(project, ellipsoidal, &georeference);
  for (const ExpectedFrame& f : partial.frames) {
    ASSERT_TRUE(f.geodetic);
    EXPECT_EQ(std::isnan(f.geodetic->altitude_m), f.camera == CameraId::Camera2) << f.key;
  }
  // Camera geodetic columns need no derivation.
  georeference.geodetic_columns_are_imu = false;
  const ExpectedFrames plain = build_expected_frames(project, PrepOptions{}, &georeference);
  EXPECT_FALSE(plain.frames[0].geodetic);
}

}  // namespace
}  // namespace kestry
