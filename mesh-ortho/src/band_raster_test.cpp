#include "band_raster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mesh_ortho {
namespace {

OrthoRasters blank(std::uint32_t width, std::uint32_t height) {
  OrthoRasters r;
  r.grid = OrthoGrid{0, 0, 1, width, height};
  r.heights.assign(std::size_t{width} * height, -std::numeric_limits<float>::infinity());
  r.colours.assign(std::size_t{width} * height * 3, 0);
  return r;
}

DecodedAtlas solid(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  DecodedAtlas a;
  a.texels = {r, g, b};
  return a;
}

// A triangle with flat height z and texture coordinate (u, v) at every corner.
BinnedTriangle tri(std::array<double, 3> col, std::array<double, 3> row, double z, float u = 0.5f,
                   float v = 0.5f) {
  return BinnedTriangle{col, row, {z, z, z}, {u, u, u}, {v, v, v}};
}

TEST(RenderBand, SharedEdgeThroughPixelCentresFirstFaceWins) {
  auto r = blank(5, 5);
  auto bands = split_into_bands(r, 64);
  ASSERT_EQ(bands.size(), 1u);
  // Two halves of the square 0..4 split along the diagonal (0,0)-(4,4), which passes through
  // the centres (k, k).
  const BinnedTriangle faces[] = {tri({0, 4, 4}, {0, 0, 4}, 1.0), tri({0, 4, 0}, {0, 4, 4}, 1.0)};
  const auto red = solid(255, 0, 0);
  RenderStats stats;
  render_band(bands[0], {&faces[0], 1}, red, std::nullopt, true, stats);
  const auto blue = solid(0, 0, 255);
  render_band(bands[0], {&faces[1], 1}, blue, std::nullopt, true, stats);
  EXPECT_EQ(stats.candidates, 50u);
  EXPECT_EQ(stats.inside, 30u);   // 15 per face; the 5 diagonal centres count twice
  EXPECT_EQ(stats.written, 25u);  // the diagonal stays red
  for (std::size_t k = 0; k < 5; ++k) {
    const std::size_t i = k * 5 + k;
    EXPECT_EQ(r.colours[3 * i], 255);
    EXPECT_EQ(r.colours[3 * i + 2], 0);
  }
  EXPECT_EQ(r.colours[3 * (4 * 5 + 0) + 2], 255);  // below the diagonal: blue
}

TEST(RenderBand, DepthTestIsStrictOn32BitHeights) {
  struct Row {
    double first;
    double second;
    std::uint8_t expected_red;
    float expected_height;
  };
  const Row rows[] = {
      {1.0, 1.001, 0, 1.001f},              // higher replaces
      {1.0, 0.999, 255, 1.0f},              // lower changes nothing
      {1000.00001, 1000.00002, 255, 1000.00001f},  // equal as 32-bit floats: the first stays
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.second);
    auto r = blank(3, 3);
    auto bands = split_into_bands(r, 64);
    const BinnedTriangle a = tri({-1, 5, -1}, {-1, -1, 5}, row.first);
    const BinnedTriangle b = tri({-1, 5, -1}, {-1, -1, 5}, row.second);
    RenderStats stats;
    render_band(bands[0], {&a, 1}, solid(255, 0, 0), std::nullopt, false, stats);
    render_band(bands[0], {&b, 1}, solid(0, 255, 0), std::nullopt, false, stats);
    EXPECT_EQ(stats.inside, 18u);  // all 9 centres, twice
    EXPECT_EQ(r.colours[0], row.expected_red);
    EXPECT_EQ(r.heights[0], row.expected_height);
  }
}

TEST(RenderBand, HeightCutIsStrict) {
  // Corners on pixel centres with a power-of-two area: the weights at the centres are exact,
  // so the heights are 10 along the column-0 edge and above 10 elsewhere.
  auto r = blank(3, 3);
  auto bands = split_into_bands(r, 64);
  const BinnedTriangle t{{0, 2, 0}, {0, 0, 2}, {10.0, 10.0002, 10.0}, {0, 0, 0}, {0, 0, 0}};
  RenderStats stats;
  render_band(bands[0], {&t, 1}, solid(9, 9, 9), 10.0, false, stats);
  EXPECT_EQ(stats.inside, 6u);
  EXPECT_EQ(stats.clipped, 3u);
  EXPECT_EQ(stats.written, 3u);
  for (std::size_t row = 0; row < 3; ++row) {
    EXPECT_EQ(r.heights[row * 3], 10.0f);
    EXPECT_EQ(r.colours[row * 9], 9);
  }
  EXPECT_EQ(r.heights[1], -std::numeric_limits<float>::infinity());  // clipped: kept as it was
  EXPECT_EQ(r.colours[3], 0);
}

TEST(RenderBand, BoxEdgesAreCandidates) {
  auto r = blank(4, 4);
  auto bands = split_into_bands(r, 64);
  // Bounding box exactly 1..2 in both axes, and one a hair inside that.
  const BinnedTriangle exact = tri({1, 2, 1}, {1, 1, 2}, 0.0);
  RenderStats s;
  render_band(bands[0], {&exact, 1}, solid(1, 1, 1), std::nullopt, true, s);
  EXPECT_EQ(s.candidates, 4u);
  EXPECT_EQ(s.inside, 3u);
  const BinnedTriangle inner = tri({1 + 1e-12, 2 - 1e-12, 1 + 1e-12}, {1, 1, 2}, 5.0);
  RenderStats s2;
  render_band(bands[0], {&inner, 1}, solid(1, 1, 1), std::nullopt, true, s2);
  EXPECT_EQ(s2.candidates, 0u);
}

TEST(RenderBand, NearestSampling) {
  DecodedAtlas atlas;  // 4 x 1 texels, red channel 10, 20, 30, 40
  atlas.width = 4;
  atlas.height = 1;
  atlas.texels = {10, 0, 0, 20, 0, 0, 30, 0, 0, 40, 0, 0};
  struct Row {
    float u;
    std::uint8_t red;
  };
  // x = 4 u - 0.5, rounded half to even: u 1 gives 3.5 -> 4 -> clamped to 3; u 0 gives -0.5 -> 0.
  const Row rows[] = {{1.0f, 40}, {0.0f, 10}, {0.375f, 20}, {0.625f, 30}, {0.5f, 30}};  // 1.5 -> 2
  for (const auto& row : rows) {
    SCOPED_TRACE(row.u);
    auto r = blank(1, 1);
    auto bands = split_into_bands(r, 64);
    const BinnedTriangle t = tri({-1, 3, -1}, {-1, -1, 3}, 0.0, row.u, 0.5f);
    RenderStats s;
    render_band(bands[0], {&t, 1}, atlas, std::nullopt, true, s);
    EXPECT_EQ(r.colours[0], row.red);
  }
}

TEST(RenderBand, BilinearSampling) {
  DecodedAtlas atlas;  // 2 x 2: 0, 100 / 200, 255 in red
  atlas.width = 2;
  atlas.height = 2;
  atlas.texels = {0, 7, 0, 100, 7, 0, 200, 7, 0, 255, 7, 0};
  struct Row {
    float u, v;
    std::uint8_t red;
  };
  const Row rows[] = {
      {0.25f, 0.75f, 0},    // texel (0, 0) centre: unchanged
      {0.75f, 0.25f, 255},  // texel (1, 1) centre
      {0.5f, 0.75f, 50},    // halfway between 0 and 100
      {0.5f, 0.5f, 138},    // (0 + 100 + 200 + 255) / 4 = 138.75, truncated
      {0.0f, 1.0f, 0},      // half a texel outside the top-left: the edge texel repeats
      {1.0f, 0.0f, 255},    // and at the bottom-right
      {0.0f, 0.75f, 0},     // left edge, row 0 centre
      {-0.5f, 0.75f, 0},    // well outside to the left
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.u << "," << row.v);
    auto r = blank(1, 1);
    auto bands = split_into_bands(r, 64);
    const BinnedTriangle t = tri({-1, 3, -1}, {-1, -1, 3}, 0.0, row.u, row.v);
    RenderStats s;
    render_band(bands[0], {&t, 1}, atlas, std::nullopt, false, s);
    EXPECT_EQ(r.colours[0], row.red);
    EXPECT_EQ(r.colours[1], 7);  // a constant channel survives the weights
  }
}

TEST(RenderBand, SplitAcrossBandsMatchesOnePass) {
  const BinnedTriangle faces[] = {tri({-3, 40, 5}, {2, 60, 71}, 3.0, 0.2f, 0.7f),
                                  BinnedTriangle{{0, 37, 20}, {73.5, 0, 30}, {1, 9, 4}, {0, 1, 0.5f}, {0, 0, 1}}};
  DecodedAtlas atlas;
  atlas.width = 3;
  atlas.height = 2;
  atlas.texels = {1, 2, 3, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 250, 240, 230};
  auto one = blank(37, 74);
  auto many = blank(37, 74);
  auto one_bands = split_into_bands(one, 1000);
  auto bands = split_into_bands(many, 16);
  ASSERT_EQ(one_bands.size(), 1u);
  ASSERT_EQ(bands.size(), 5u);
  EXPECT_EQ(bands[4].rows, 10u);
  EXPECT_EQ(bands[4].first_row, 64u);
  RenderStats s1;
  render_band(one_bands[0], faces, atlas, std::nullopt, false, s1);
  RenderStats s2;
  for (auto& band : bands) render_band(band, faces, atlas, std::nullopt, false, s2);
  EXPECT_EQ(s1, s2);
  EXPECT_GT(s1.written, 500u);
  EXPECT_EQ(one.heights, many.heights);
  EXPECT_EQ(one.colours, many.colours);
}

TEST(SaturatingI64, Conversions) {
  EXPECT_EQ(saturating_i64(std::nan("")), 0);
  EXPECT_EQ(saturating_i64(1e300), INT64_MAX);
  EXPECT_EQ(saturating_i64(-1e300), INT64_MIN);
  EXPECT_EQ(saturating_i64(-2.0), -2);
}

}  // namespace
}  // namespace mesh_ortho
