/*
 * Checks the figures derived from a camera's calibration on three lenses built by one helper: one
 * without distortion, whose table of radii runs to 90 degrees, and two whose radius stops rising
 * earlier, where the table must end.
 */
#include "manifest/calibration_section.h"

#include <cmath>

#include <gtest/gtest.h>

namespace kestry {
namespace {

Camera camera_with(double k1, double k2 = 0.0, double k3 = 0.0, double k4 = 0.0) {
  Camera c;
  // The two focal lengths differ, so a radius worked out with 1001 instead of 1000 fails the exact
  // comparisons below.
  c.calib = {1000.0, 1001.0, 1500.0, 1500.0, {k1, k2, k3, k4}};
  c.width = 3000;
  c.height = 3000;
  return c;
}

TEST(CalibrationSection, LensWithoutDistortion) {
  const CalibrationSection s = build_calibration_section(camera_with(0.0));
  ASSERT_EQ(s.r_of_theta_table.size(), 91u);
  for (std::size_t i = 0; i < 91; ++i) {
    EXPECT_EQ(s.r_of_theta_table[i][0], static_cast<double>(i));
    EXPECT_EQ(s.r_of_theta_table[i][1], 1000.0 * (static_cast<double>(i) * 0.017453292519943295));
  }
  // The factors are 89 and 88 degrees in radians, in that order.
  EXPECT_EQ(s.mask_radii_px,
            (std::vector<double>{1000.0 * 1.5533430342749532, 1000.0 * 1.53588974175501}));
  // 1500 is exactly half of 3000, which gives 0 in the alternative and 0.5 in the emitted pair.
  EXPECT_EQ(s.principal_point_emitted, (std::array<double, 2>{0.5, 0.5}));
  EXPECT_EQ(s.principal_point_alternative, (std::array<double, 2>{0.0, 0.0}));
  EXPECT_EQ(s.untrusted_fields,
            (std::vector<std::string>{"focalLength", "sensorWidth", "sensorHeight"}));
  EXPECT_TRUE(s.derived_parameterisations.empty());
  EXPECT_EQ(kb4_table_limit_deg(camera_with(0.0).calib), 90.000000001);
}

TEST(CalibrationSection, TableStopsWhereTheRadiusStopsRising) {
  // With k1 alone the slope 1 + 3 k1 t^2 reaches 0 at t = sqrt(-1 / (3 k1)); choose that angle
  // between 85.3 and 85.4 degrees.
  const double t0 = 85.35 * M_PI / 180.0;
  const Camera c = camera_with(-1.0 / (3.0 * t0 * t0));
  const double limit = kb4_table_limit_deg(c.calib);
  EXPECT_NEAR(limit, 85.35, 1e-9);
  const CalibrationSection s = build_calibration_section(c);
  // Rows stand at whole degrees: 0 to 85 fit below 85.35, and 86 does not.
  ASSERT_EQ(s.r_of_theta_table.size(), 86u);
  EXPECT_EQ(s.r_of_theta_table.back()[0], 85.0);

  // A slope that is already negative at 0.1 degree leaves the single row [0, 0].
  const CalibrationSection folded = build_calibration_section(camera_with(-1e6));
  // At 0.1 degree t is about 0.001745, so the slope is 1 - 3e6 * t^2, about -8.1.
  ASSERT_EQ(folded.r_of_theta_table.size(), 1u);
  EXPECT_EQ(folded.r_of_theta_table[0], (std::array<double, 2>{0.0, 0.0}));
}

}  // namespace
}  // namespace kestry
