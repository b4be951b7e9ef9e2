#include "trajectory.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace mesh_georef {
namespace {

// A line whose time or position does not read as a finite number is skipped like a header:
// an epoch with a NaN or infinite value would reach the pairing and the fit (found by
// fuzz/posi_fuzz).
TEST(Trajectory, NonFiniteTimeOrPositionIsSkipped) {
  const std::string lines[] = {
      "nan 0.001 0.002 10",
      "inf 0.001 0.002 10",
      "666e6666 0.001 0.002 10",
      "10 nan 0.002 10",
      "10 0.001 -infinity 10",
      "10 1e400 0.002 10",
      "10 0.001 2.9e305 10",  // finite degrees, but no finite metres
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    Trajectory trajectory;
    add_posi_line(line, trajectory);
    EXPECT_TRUE(trajectory.epochs.empty());
  }
  Trajectory trajectory;
  add_posi_line("10 0.001 0.002 nan", trajectory);  // the height is not read
  ASSERT_EQ(trajectory.epochs.size(), 1u);
  EXPECT_EQ(trajectory.epochs[0].t, 10.0);
}

}  // namespace
}  // namespace mesh_georef
