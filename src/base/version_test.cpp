#include "base/version.h"

#include <gtest/gtest.h>

namespace kestry {
namespace {

TEST(Version, IsDottedTriple) {
  int dots = 0;
  for (char c : KESTRY_VERSION) {
    if (c == '.') {
      ++dots;
    } else {
      EXPECT_TRUE(c >= '0' && c <= '9') << KESTRY_VERSION;
    }
  }
  EXPECT_EQ(dots, 2);
}

}  // namespace
}  // namespace kestry
