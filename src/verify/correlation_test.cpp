#include "verify/correlation.h"

#include <bit>
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

constexpr double DEG = std::numbers::pi / 180.0;

// Camera axes along east, north, up: the camera looks straight up.
constexpr Mat3 IDENTITY{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

Kb4 pinhole_like(double cx, double cy) {
  Kb4 k;
  k.fx = 100.0;
  k.fy = 100.0;
  k.cx = cx;
  k.cy = cy;
  return k;
}

// The offset, `dist` metres away, whose ray lands on image point (u, v) of a zero-k camera
// looking up.
PointOffset toward(double u, double v, double dist, const Kb4& k) {
  const double mx = (u - k.cx) / k.fx;
  const double my = (v - k.cy) / k.fy;
  const double theta = std::hypot(mx, my);
  const double phi = std::atan2(my, mx);
  return {dist * std::sin(theta) * std::cos(phi),
          dist * std::sin(theta) * std::sin(phi),
          dist * std::cos(theta)};
}

// A 200 x 200 image with a brightness that varies in both directions.
LumaImage gradient_image() {
  LumaImage image;
  image.width = 200;
  image.height = 200;
  for (std::uint64_t r = 0; r < 200; ++r) {
    for (std::uint64_t c = 0; c < 200; ++c) {
      image.samples.push_back(static_cast<std::uint8_t>((c * 7 + r * 13) % 251));
    }
  }
  return image;
}

// `cells` points, each alone in its own 4 x 4 cell at the cell's pixel (4i+1, 4j+2), with the
// image's own value there as luminance: a perfect correlation.
struct Scene {
  std::vector<PointOffset> offsets;
  std::vector<double> luminance;
};
Scene one_point_per_cell(const LumaImage& image, const Kb4& k, std::size_t cells) {
  Scene s;
  for (std::size_t i = 0; i < cells; ++i) {
    const double col = 4.0 * static_cast<double>(i % 45) + 1.0;
    const double row = 4.0 * static_cast<double>(i / 45) + 2.0;
    s.offsets.push_back(toward(col, row, 5.0, k));
    s.luminance.push_back(
        image.samples[static_cast<std::size_t>(row) * 200 + static_cast<std::size_t>(col)]);
  }
  return s;
}

TEST(UsableThetaMax, FlatSlopeTurningPointAndCap) {
  const struct {
    const char* what;
    std::array<double, 4> k;
    double expected;
  } cases[] = {
      {"all zero: the slope never turns", {0, 0, 0, 0}, 95.0 * DEG},
      // 1 + 3 k1 t = 0 at t = 1 / 0.6, between two 0.1-degree steps.
      {"turns at 73.9 deg", {-0.2, 0, 0, 0}, std::sqrt(1.0 / 0.6)},
      // Turns at 147.9 deg, beyond the 95-degree cap.
      {"turns beyond the cap", {-0.05, 0, 0, 0}, 95.0 * DEG},
      // 1 + 5 k2 t^2 = 0.
      {"quartic term", {0, -0.5, 0, 0}, std::pow(1.0 / 2.5, 0.25)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(usable_theta_max(c.k), c.expected, 1e-12);
  }
}

TEST(PosePixel, AxisRoundingAndImageBounds) {
  const double cap = 95.0 * DEG;
  const struct {
    const char* what;
    double cx;
    PointOffset offset;
    bool used;
    std::uint64_t col;
  } cases[] = {
      {"on the axis in front", 10.3, {0, 0, 5}, true, 10},
      {"on the axis behind", 10.3, {0, 0, -5}, false, 0},
      {"at the camera centre", 10.3, {0, 0, 0}, false, 0},
      {"u = -0.4 rounds to column 0", -0.4, {0, 0, 5}, true, 0},
      {"u = -0.5 rounds to -1", -0.5, {0, 0, 5}, false, 0},
      {"u = width - 0.5 rounds to width", 199.5, {0, 0, 5}, false, 0},
      {"u = width - 0.6 is the last column", 199.4, {0, 0, 5}, true, 199},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto pixel = pose_pixel(c.offset, IDENTITY, pinhole_like(c.cx, 50.0), cap, 200, 200);
    ASSERT_EQ(pixel.has_value(), c.used);
    if (pixel) {
      EXPECT_EQ(pixel->col, c.col);
      EXPECT_EQ(pixel->row, 50u);
      EXPECT_DOUBLE_EQ(pixel->distance_m, 5.0);
    }
  }
}

TEST(PosePixel, RayBeyondThetaMaxIsDropped) {
  Kb4 k = pinhole_like(100.0, 100.0);
  k.fx = k.fy = 10.0;
  k.k = {-0.2, 0, 0, 0};  // usable up to about 74 degrees
  const double cap = usable_theta_max(k.k);
  const PointOffset at_70{std::sin(70 * DEG), 0, std::cos(70 * DEG)};
  const PointOffset at_80{std::sin(80 * DEG), 0, std::cos(80 * DEG)};
  EXPECT_TRUE(pose_pixel(at_70, IDENTITY, k, cap, 200, 200).has_value());
  EXPECT_FALSE(pose_pixel(at_80, IDENTITY, k, cap, 200, 200).has_value());
}

TEST(CorrelateAtPose, NeedsTwoHundredCells) {
  const LumaImage image = gradient_image();
  const Kb4 k = pinhole_like(100.0, 100.0);
  const Scene few = one_point_per_cell(image, k, 199);
  EXPECT_FALSE(correlate_at_pose(image, few.offsets, few.luminance, IDENTITY, k, std::nullopt));
  const Scene enough = one_point_per_cell(image, k, 200);
  const auto score =
      correlate_at_pose(image, enough.offsets, enough.luminance, IDENTITY, k, std::nullopt);
  ASSERT_TRUE(score);
  EXPECT_EQ(score->cells, 200u);
  EXPECT_NEAR(score->correlation, 1.0, 1e-12);
}

TEST(CorrelateAtPose, NearerPointKeepsTheCellAndTiesGoToTheEarlier) {
  const LumaImage image = gradient_image();
  const Kb4 k = pinhole_like(100.0, 100.0);
  // A second point in the first cell with a luminance that would spoil the perfect correlation
  // if it were paired: at pixel (2, 3) when nearer or farther, at the first point's own offset
  // for a tie, so that both distances are the same double.
  const struct {
    const char* what;
    double intruder_distance;
    bool intruder_first;
    bool perfect;
  } cases[] = {
      {"farther intruder loses", 6.0, false, true},
      {"nearer intruder wins", 4.0, false, false},
      {"equal distance, earlier point keeps it", 5.0, false, true},
      {"equal distance, earlier intruder keeps it", 5.0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s = one_point_per_cell(image, k, 300);
    const PointOffset intruder = c.intruder_distance == 5.0
                                     ? toward(1.0, 2.0, 5.0, k)
                                     : toward(2.0, 3.0, c.intruder_distance, k);
    if (c.intruder_first) {
      s.offsets.insert(s.offsets.begin(), intruder);
      s.luminance.insert(s.luminance.begin(), 1000.0);
    } else {
      s.offsets.push_back(intruder);
      s.luminance.push_back(1000.0);
    }
    const auto score = correlate_at_pose(image, s.offsets, s.luminance, IDENTITY, k, std::nullopt);
    ASSERT_TRUE(score);
    EXPECT_EQ(score->cells, 300u);
    EXPECT_EQ(std::abs(score->correlation - 1.0) < 1e-12, c.perfect) << score->correlation;
  }
}

TEST(CorrelateAtPose, ReusedScratchScoresAsAFreshOne) {
  // One buffer through scenes of other sizes, a pose that fails for too few cells and a nearer
  // intruder: every score is the one a fresh buffer gives, bit for bit, so no call sees cells
  // an earlier one filled.
  const LumaImage image = gradient_image();
  LumaImage small;  // a z-buffer of another size
  small.width = 200;
  small.height = 120;
  for (std::uint64_t r = 0; r < small.height; ++r) {
    for (std::uint64_t c = 0; c < small.width; ++c) {
      small.samples.push_back(static_cast<std::uint8_t>((c * 5 + r * 3) % 241));
    }
  }
  const Kb4 k = pinhole_like(100.0, 100.0);
  const Kb4 k_small = pinhole_like(100.0, 60.0);
  Scene intruded = one_point_per_cell(image, k, 300);
  intruded.offsets.push_back(toward(2.0, 3.0, 4.0, k));
  intruded.luminance.push_back(1000.0);
  const struct {
    const LumaImage* image;
    Kb4 k;
    Scene scene;
  } calls[] = {
      {&image, k, one_point_per_cell(image, k, 400)},
      {&image, k, one_point_per_cell(image, k, 199)},
      {&image, k, intruded},
      {&small, k_small, one_point_per_cell(small, k_small, 250)},
      {&image, k, one_point_per_cell(image, k, 300)},
      {&image, k, one_point_per_cell(image, k, 400)},
  };
  PoseScratch scratch;
  for (std::size_t i = 0; i < std::size(calls); ++i) {
    SCOPED_TRACE(i);
    const auto& c = calls[i];
    const auto fresh = correlate_at_pose(
        *c.image, c.scene.offsets, c.scene.luminance, IDENTITY, c.k, std::nullopt);
    const auto reused = correlate_at_pose(
        *c.image, c.scene.offsets, c.scene.luminance, IDENTITY, c.k, std::nullopt, &scratch);
    ASSERT_EQ(fresh.has_value(), reused.has_value());
    ASSERT_EQ(fresh.has_value(), i != 1);
    if (!fresh) continue;
    EXPECT_EQ(fresh->cells, reused->cells);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(fresh->correlation),
              std::bit_cast<std::uint64_t>(reused->correlation));
  }
}

TEST(CorrelateAtPose, FlatImageScoresNaNWithItsCells) {
  LumaImage grey = gradient_image();
  std::fill(grey.samples.begin(), grey.samples.end(), std::uint8_t{128});
  const Kb4 k = pinhole_like(100.0, 100.0);
  const Scene s = one_point_per_cell(gradient_image(), k, 250);
  const auto score = correlate_at_pose(grey, s.offsets, s.luminance, IDENTITY, k, std::nullopt);
  ASSERT_TRUE(score);
  EXPECT_TRUE(std::isnan(score->correlation));
  EXPECT_EQ(score->cells, 250u);
}

TEST(CorrelateAtPose, PermutationChangesOnlyTheLuminancePaired) {
  const LumaImage image = gradient_image();
  const Kb4 k = pinhole_like(100.0, 100.0);
  const Scene s = one_point_per_cell(image, k, 400);
  std::vector<std::uint64_t> identity(400);
  std::vector<std::uint64_t> reversed(400);
  for (std::uint64_t i = 0; i < 400; ++i) {
    identity[i] = i;
    reversed[i] = 399 - i;
  }
  const auto plain = correlate_at_pose(image, s.offsets, s.luminance, IDENTITY, k, std::nullopt);
  const auto same = correlate_at_pose(
      image, s.offsets, s.luminance, IDENTITY, k, std::span<const std::uint64_t>(identity));
  const auto shuffled = correlate_at_pose(
      image, s.offsets, s.luminance, IDENTITY, k, std::span<const std::uint64_t>(reversed));
  ASSERT_TRUE(plain && same && shuffled);
  EXPECT_EQ(plain->correlation, same->correlation);
  EXPECT_EQ(shuffled->cells, plain->cells);
  // The independent value: Pearson of the image samples against the reversed luminance.
  std::vector<double> a;
  std::vector<double> b;
  for (std::size_t i = 0; i < 400; ++i) {
    a.push_back(s.luminance[i]);  // the image's own value at point i's pixel
    b.push_back(s.luminance[399 - i]);
  }
  double ma = 0;
  double mb = 0;
  for (std::size_t i = 0; i < 400; ++i) {
    ma += a[i] / 400;
    mb += b[i] / 400;
  }
  double cov = 0;
  double va = 0;
  double vb = 0;
  for (std::size_t i = 0; i < 400; ++i) {
    cov += (a[i] - ma) * (b[i] - mb);
    va += (a[i] - ma) * (a[i] - ma);
    vb += (b[i] - mb) * (b[i] - mb);
  }
  EXPECT_NEAR(shuffled->correlation, cov / std::sqrt(va * vb), 1e-12);
  EXPECT_LT(shuffled->correlation, 0.5);
}

TEST(CorrelateAtPose, RotationDecidesWhatTheCameraSees) {
  // The same scene seen by a camera turned to look down: every point is behind it.
  const LumaImage image = gradient_image();
  const Kb4 k = pinhole_like(100.0, 100.0);
  const Scene s = one_point_per_cell(image, k, 300);
  constexpr Mat3 LOOKING_DOWN{{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
  EXPECT_FALSE(correlate_at_pose(image, s.offsets, s.luminance, LOOKING_DOWN, k, std::nullopt));
}

}  // namespace
}  // namespace kestry
