#include "app/zoom.h"

#include <gtest/gtest.h>

namespace kestry {
namespace {

TEST(Zoom, StepsByTenthsWithinTheLimits) {
  float zoom = 1.0F;
  for (int i = 0; i < 6; ++i) zoom = zoom_in(zoom);
  EXPECT_EQ(zoom, 1.6F);  // no drift after many steps
  EXPECT_EQ(zoom_in(zoom), 1.6F);
  for (int i = 0; i < 9; ++i) zoom = zoom_out(zoom);
  EXPECT_EQ(zoom, 0.7F);
  // The floor keeps the smallest (13-point) texts about 9 pixels high.
  EXPECT_EQ(zoom_out(zoom), 0.7F);
  EXPECT_EQ(zoom_in(0.95F), 1.1F);  // an odd value lands on the tenths again
}

}  // namespace
}  // namespace kestry
