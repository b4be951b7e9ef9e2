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

TEST(Version, KestryText) {
  // kestry's run line, manifest, EXIF Software and XMP toolkit carry 0.1.4; mesh-ortho is
  // versioned on its own (its --version test).
  EXPECT_EQ(KESTRY_VERSION, "0.1.4");
}

}  // namespace
}  // namespace kestry
