#include "epoch_pairing.h"

#include <vector>

#include <gtest/gtest.h>

namespace mesh_georef {
namespace {

std::vector<double> paired_times(const std::vector<TrajectoryEpoch>& epochs,
                                 const std::vector<double>& tods) {
  std::vector<GgaFix> fixes;
  for (const double tod : tods) fixes.push_back({tod, 0.0, 0.0, 1, 9});
  std::vector<double> out;
  for (const auto& pair : pair_epochs(epochs, fixes)) out.push_back(pair.t);
  return out;
}

TEST(PairEpochs, WithinOneHundredthOfASecond) {
  // 2.01 - 2.0 and 2.51 - 2.5 are at most 0.01 in binary; 2.0 - 1.99 is just above it.
  const std::vector<TrajectoryEpoch> epochs = {{2.0, 1, 2}, {2.5, 3, 4}, {3.0, 5, 6}};
  EXPECT_EQ(paired_times(epochs, {2.01, 2.011, 2.51, 1.99, 3.0, 3.02, 2.75}),
            (std::vector<double>{2.0, 2.5, 3.0}));
  EXPECT_TRUE(paired_times({}, {100.0}).empty());
  // The pair carries the epoch's position and the fix's fields.
  const auto pairs = pair_epochs(epochs, std::vector<GgaFix>{{2.5, 0.25, 0.5, 4, 12}});
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].x, 3.0);
  EXPECT_EQ(pairs[0].y, 4.0);
  EXPECT_EQ(pairs[0].lat, 0.25);
  EXPECT_EQ(pairs[0].quality, 4);
  EXPECT_EQ(pairs[0].satellites, 12);
}

TEST(PairEpochs, AcrossMidnightAndOnAWeekClock) {
  std::vector<TrajectoryEpoch> epochs;
  for (double t = 86399.0; t <= 86401.0; t += 0.5) epochs.push_back({t, 0, 0});
  // 00:00:00.5 belongs after midnight, 23:59:59 before it.
  EXPECT_EQ(paired_times(epochs, {0.5, 86399.0}), (std::vector<double>{86400.5, 86399.0}));
  // Time of week: the day is the first epoch's.
  const double monday = 86400.0;
  std::vector<TrajectoryEpoch> week = {{monday + 3600.0, 0, 0}, {monday + 3601.0, 0, 0}};
  EXPECT_EQ(paired_times(week, {3601.0, 3602.0}), (std::vector<double>{monday + 3601.0}));
  // Nonsense times of day pair with nothing and end promptly.
  EXPECT_TRUE(paired_times(week, {1e300, -1e300, 1e17}).empty());
}

TEST(PairEpochs, UnsortedEpochsAndTies) {
  // Epochs out of order in the file are searched by time; on an even split the earlier wins.
  const std::vector<TrajectoryEpoch> epochs = {{10.02, 1, 0}, {10.0, 2, 0}, {10.04, 3, 0}};
  const auto pairs =
      pair_epochs(epochs, std::vector<GgaFix>{{10.01, 0, 0, 1, 1}, {10.03, 0, 0, 1, 1}});
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].x, 2.0);
  EXPECT_EQ(pairs[1].x, 1.0);
}

}  // namespace
}  // namespace mesh_georef
