/*
 * Runs the linear solver over a table of small systems and compares the size and values of its
 * answers, including those where zeros mean no usable pivot.
 */
#include "emit/lens_fit.h"

#include <cmath>

#include <gtest/gtest.h>

namespace kestry {
namespace {

// In "the larger pivot", eliminating with 1e-20 would give f = 1e20, lose the other terms to
// rounding and end at {0, 1}; swapping rows gives {1, 1}.
TEST(SolveNormalEquations, SolvesPivotsAndGivesZerosWhenSingular) {
  const struct {
    const char* what;
    std::vector<std::vector<double>> a;
    std::vector<double> b;
    std::vector<double> x;
  } cases[] = {
      {"three unknowns", {{2, 1, 1}, {1, 3, 2}, {1, 0, 0}}, {7, 13, 1}, {1, 2, 3}},
      // A zero on the diagonal: only a row swap reaches the solution.
      {"needs a pivot", {{0, 1}, {1, 0}}, {2, 3}, {3, 2}},
      {"the larger pivot", {{1e-20, 1}, {1, 1}}, {1, 2}, {1, 1}},
      {"singular", {{1, 2}, {2, 4}}, {3, 6}, {0, 0}},
      {"all zero", {{0, 0}, {0, 0}}, {1, 1}, {0, 0}},
      {"a NaN pivot", {{std::nan(""), 1}, {1, 1}}, {1, 1}, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<double> x = solve_normal_equations(c.a, c.b);
    ASSERT_EQ(x.size(), c.x.size());
    for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], c.x[i], 1e-12) << i;
  }
}

}  // namespace
}  // namespace kestry
