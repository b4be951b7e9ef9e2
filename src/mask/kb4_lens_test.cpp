#include "mask/kb4_lens.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

namespace kestry {
namespace {

constexpr double PI = std::numbers::pi;

Kb4 lens(double fx, double k1, double k2 = 0.0, double k3 = 0.0, double k4 = 0.0) {
  Kb4 c;
  c.fx = fx;
  c.fy = fx * 2.0;  // never used
  c.k = {k1, k2, k3, k4};
  return c;
}

TEST(Kb4Lens, EquidistantLensNeverFolds) {
  const Kb4 c = lens(800.0, 0.0);
  EXPECT_EQ(kb_radius(c, 0.5), 400.0);
  const MonotonicLimit limit = monotonic_limit(c);
  EXPECT_FALSE(limit.found);
  EXPECT_EQ(limit.radians, PI);
}

TEST(Kb4Lens, LimitFoundBetweenScanSteps) {
  // D(t) = 1 + 3 k1 t^2 reaches 0 at t0 = 85.15 deg, between the 85.1 and 85.2 deg steps.
  const double t0 = 85.15 * PI / 180.0;
  const Kb4 c = lens(1000.0, -1.0 / (3.0 * t0 * t0));
  const MonotonicLimit limit = monotonic_limit(c);
  ASSERT_TRUE(limit.found);
  EXPECT_NEAR(limit.radians, t0, 1e-13);
  EXPECT_GT(kb_slope_over_fx(c, limit.radians), 0.0);
  EXPECT_LE(kb_slope_over_fx(c, limit.radians + 1e-12), 0.0);
}

TEST(Kb4Lens, InvertRadiusRoundTrips) {
  const Kb4 c = lens(500.0, 0.0231, -0.0047, 0.00093, -0.00011);
  const double limit = monotonic_limit(c).radians;
  for (const double deg : {0.5, 10.0, 45.0, 80.0, 89.0, 95.0}) {
    SCOPED_TRACE(deg);
    const double t = deg * PI / 180.0;
    EXPECT_NEAR(invert_radius(c, kb_radius(c, t), limit), t, 1e-12);
  }
  EXPECT_EQ(invert_radius(c, 0.0, limit), 0.0);
  EXPECT_EQ(invert_radius(c, -3.0, limit), 0.0);
  EXPECT_EQ(invert_radius(c, INFINITY, limit), PI / 2.0);
  // Past the radius of the limit angle there is no angle: the ray is taken as horizontal.
  const Kb4 folding = lens(1000.0, -0.2);
  const double fold = monotonic_limit(folding).radians;
  EXPECT_EQ(invert_radius(folding, kb_radius(folding, fold) + 1.0, fold), PI / 2.0);
}

}  // namespace
}  // namespace kestry
