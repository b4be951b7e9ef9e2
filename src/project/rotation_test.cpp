/*
 * Checks the rotation against fixed values and against the properties of a proper rotation, then
 * the fitted heading rate against slopes known in advance. Short sample lists come from one
 * helper, and an optional rate is asserted to be present before it is read.
 */
#include "project/rotation.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

TEST(CamToEnu, KnownValues) {
  const Mat3 zero = cam_to_enu_from_opk(0, 0, 0);
  const Mat3 flip{{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
  for (int c = 0; c < 3; ++c) {
    // Exact comparison works because sin(0) and cos(0) are exact; negated zeros come out as -0.0,
    // which compares equal to 0.
    for (int r = 0; r < 3; ++r) EXPECT_EQ(zero[c][r], flip[c][r]);
  }
  const Mat3 m = cam_to_enu_from_opk(10, 20, 30);
  // Each row here is a column of the rotation: the last begins with -sin(20 degrees) = -0.342020,
  // negated because the third column is flipped.
  const double expected[3][3] = {{0.813798, 0.543838, -0.204874},
                                 {0.469846, -0.823173, -0.318796},
                                 {-0.342020, 0.163176, -0.925417}};
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(m[c][r], expected[c][r], 5e-7) << c << r;
  }
}

TEST(CamToEnu, OrthonormalWithDeterminantOne) {
  const double angles[][3] = {{0, 0, 0}, {170, -33, 271}, {-179.9, 89.99, -0.5}, {1e3, -2e3, 3e3}};
  for (const auto& a : angles) {
    const Mat3 m = cam_to_enu_from_opk(a[0], a[1], a[2]);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        const double dot = m[i][0] * m[j][0] + m[i][1] * m[j][1] + m[i][2] * m[j][2];
        EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-15);
      }
    }
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[1][0] * (m[0][1] * m[2][2] - m[0][2] * m[2][1]) +
                       m[2][0] * (m[0][1] * m[1][2] - m[0][2] * m[1][1]);
    EXPECT_NEAR(det, 1.0, 1e-15);
  }
}

// Pairs must be given in ascending time, since heading_rate_at searches them by bisection; it
// reads no field but the two set here.
std::vector<PoslSample> samples(std::initializer_list<std::pair<double, double>> time_heading) {
  std::vector<PoslSample> out;
  for (auto [t, h] : time_heading) {
    PoslSample s;
    s.gps_time = t;
    s.heading = h;
    out.push_back(s);
  }
  return out;
}

TEST(HeadingRate, AcrossNorthAt100Hz) {
  std::vector<PoslSample> s;
  for (int i = 0; i <= 200; ++i) {
    PoslSample p;
    p.gps_time = 1000.0 + i * 0.01;
    p.heading = std::fmod(350.0 + 10.0 * i * 0.01, 360.0);
    s.push_back(p);
  }
  // These limits keep a full window around each epoch; the heading wraps to 0 at i = 100, so the
  // window at i = 101 spans the jump.
  for (int i = 10; i <= 190; i += 7) {
    auto rate = heading_rate_at(s, s[i].gps_time);
    ASSERT_TRUE(rate.has_value());
    EXPECT_NEAR(*rate, 10.0, 1e-9) << i;
  }
}

TEST(HeadingRate, Windows) {
  const auto every_40ms = samples({{0.0, 10.0}, {0.04, 11.0}, {0.08, 12.0}});
  // 0.02 s after the last sample only that sample lies in the window.
  EXPECT_FALSE(heading_rate_at(every_40ms, 0.10).has_value());
  auto last = heading_rate_at(every_40ms, 0.08);
  ASSERT_TRUE(last.has_value());
  EXPECT_NEAR(*last, 25.0, 1e-9);  // the last two samples: 1 degree over 0.04 s
  auto both = heading_rate_at(samples({{0.0, 5.0}, {0.1, 6.0}}), 0.05);
  ASSERT_TRUE(both.has_value());  // both bounds are inclusive
  EXPECT_NEAR(*both, 10.0, 1e-9);
  // 170 to -170 unwraps to +20 and -170 to 190 to 0, so the fit sees 170, 190, 190: sxy 0.4 over
  // sxx 0.0008 is 500.
  auto wrap = heading_rate_at(samples({{-0.02, 170.0}, {0.0, -170.0}, {0.02, 190.0}}), 0.0);
  ASSERT_TRUE(wrap.has_value());
  EXPECT_NEAR(*wrap, 500.0, 1e-9);
  auto plus = heading_rate_at(samples({{0.0, 0.0}, {0.01, 180.0}, {0.02, 360.0}}), 0.01);
  ASSERT_TRUE(plus.has_value());
  EXPECT_NEAR(*plus, 18000.0, 1e-6);  // +180 steps stay +180
  auto minus = heading_rate_at(samples({{0.0, 360.0}, {0.01, 180.0}, {0.02, 0.0}}), 0.01);
  ASSERT_TRUE(minus.has_value());
  EXPECT_NEAR(*minus, -18000.0, 1e-6);
  EXPECT_FALSE(heading_rate_at(every_40ms, 5.0).has_value());
  EXPECT_FALSE(heading_rate_at({}, 0.0).has_value());
  EXPECT_FALSE(heading_rate_at(every_40ms, std::nan("")).has_value());
}

}  // namespace
}  // namespace kestry
