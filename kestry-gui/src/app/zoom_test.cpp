#include "app/zoom.h"

#include <gtest/gtest.h>

namespace kestry {
namespace {

TEST(Zoom, StepsByTenthsWithinTheLimits) {
  float zoom = 1.0F;
  for (int i = 0; i < 10; ++i) zoom = zoom_in(zoom);
  EXPECT_EQ(zoom, 2.0F);  // no drift after many steps
  for (int i = 0; i < 18; ++i) zoom = zoom_out(zoom);
  EXPECT_EQ(zoom, 0.2F);
  EXPECT_EQ(zoom_out(MIN_ZOOM), MIN_ZOOM);
  EXPECT_EQ(zoom_in(MAX_ZOOM), MAX_ZOOM);
  EXPECT_EQ(zoom_in(0.95F), 1.1F);  // an odd value lands on the tenths again
}

}  // namespace
}  // namespace kestry
