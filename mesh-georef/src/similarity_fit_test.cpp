/*
 * Checks the similarity fit and its residual statistics on made-up points whose answers are known
 * beforehand: an exact transform to recover, inputs too poor to determine one, and eight residuals
 * of set sizes.
 */
#include "similarity_fit.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace mesh_georef {
namespace {

TEST(FitSimilarity, RecoversAnExactSimilarity) {
  const double theta = 0.7, s = 0.9996, tx = 552000.25, ty = 4183000.75;
  std::vector<Point2> local, grid;
  for (int i = 0; i < 10; ++i) {
    const double x = i * 3.0 - 7.0, y = (i % 3) * 5.0 + 0.5 * i;
    local.emplace_back(x, y);
    grid.emplace_back(s * (std::cos(theta) * x - std::sin(theta) * y) + tx,
                      s * (std::sin(theta) * x + std::cos(theta) * y) + ty);
  }
  const auto free_fit = fit_similarity(local, grid, false, 0.0);
  ASSERT_TRUE(free_fit);
  EXPECT_NEAR(std::hypot(free_fit->a, free_fit->b), s, 1e-10);
  EXPECT_NEAR(std::atan2(free_fit->b, free_fit->a), theta, 1e-10);
  // Looser than the scale and angle checks: near 4183000 neighbouring doubles lie about 5e-10
  // apart, so 1e-10 could not be asked of ty.
  EXPECT_NEAR(free_fit->tx, tx, 1e-8);
  EXPECT_NEAR(free_fit->ty, ty, 1e-8);
  // 1.5 is far from the true 0.9996, which shows that the angle is found without regard to the
  // locked scale.
  const auto locked = fit_similarity(local, grid, true, 1.5);
  ASSERT_TRUE(locked);
  EXPECT_NEAR(std::hypot(locked->a, locked->b), 1.5, 1e-15);
  EXPECT_NEAR(std::atan2(locked->b, locked->a), theta, 1e-10);
  const auto stats = fit_residuals(*free_fit, local, grid);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->n, 10u);
  EXPECT_LT(stats->max, 1e-8);
  // The shorter list decides how many pairs count.
  grid.resize(2);
  EXPECT_EQ(fit_residuals(*free_fit, local, grid)->n, 2u);
}

TEST(FitSimilarity, NeedsTwoDistinctLocalPoints) {
  const std::vector<Point2> one = {{1, 2}};
  EXPECT_FALSE(fit_similarity(one, one, false, 0.0));
  const std::vector<Point2> same = {{1, 2}, {1, 2}, {1, 2}};
  const std::vector<Point2> grid = {{5, 6}, {7, 8}, {9, 1}};
  EXPECT_FALSE(fit_similarity(same, grid, false, 0.0));
  // Locking the scale does not help, because coincident local points leave the angle undetermined.
  EXPECT_FALSE(fit_similarity(same, grid, true, 1.0));
  EXPECT_FALSE(fit_residuals({}, {}, {}));
}

TEST(FitResiduals, OrderStatistics) {
  // The identity with grid points moved by known distances: 8 residuals 0.5 .. 4.0.
  std::vector<Point2> local, grid;
  for (int i = 0; i < 8; ++i) {
    local.emplace_back(i, 0.0);
    // The residuals arrive largest first, so the expected ranks hold only after sorting.
    grid.emplace_back(i, (8 - i) * 0.5);  // residuals 4.0, 3.5, ..., 0.5
  }
  const auto stats = fit_residuals({1.0, 0.0, 0.0, 0.0}, local, grid);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->median, 2.5);  // element 4 of 0.5 .. 4.0: the upper middle, not a mean
  EXPECT_EQ(stats->p95, 4.0);     // element round(6.65) = 7
  EXPECT_EQ(stats->max, 4.0);
  // The squares sum to 51, so the rms is sqrt(6.375), about 2.525.
  EXPECT_DOUBLE_EQ(stats->rms, std::sqrt((0.25 + 1 + 2.25 + 4 + 6.25 + 9 + 12.25 + 16) / 8));
}

}  // namespace
}  // namespace mesh_georef
