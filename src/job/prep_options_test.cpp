#include "job/prep_options.h"

#include "base/test_support.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace kestry {
namespace {

std::string refusal(const PrepOptions& options) {
  auto checked = check_prep_options(options);
  if (checked) return "";
  return format_tool_error(checked.error());
}

using kestry::testing::INF;
using kestry::testing::NaN;

const std::string GAP(14, ' ');

TEST(PrepOptionChecks, ThetaMaxMustLieInsideTheOpenQuarterTurn) {
  for (double ok : {0.001, 45.0, 89.999}) {
    SCOPED_TRACE(ok);
    PrepOptions options;
    options.theta_max = ok;
    EXPECT_EQ(refusal(options), "");
  }
  struct Case {
    double value;
    const char* text;
  };
  for (const Case& c :
       {Case{0.0, "0"}, Case{90.0, "90"}, Case{95.0, "95"}, Case{-1.0, "-1"}, Case{NaN, "NaN"}}) {
    SCOPED_TRACE(c.text);
    PrepOptions options;
    options.theta_max = c.value;
    EXPECT_EQ(refusal(options),
              std::string("refused: --theta-max ") + c.text +
                  " is outside (0, 90): a ray past 90 deg folds back onto the" + GAP +
                  "opposite side of the principal point");
  }
}

TEST(PrepOptionChecks, PerFrameMasksNeedThePackagedSurface) {
  PrepOptions options;
  options.masks = MasksMode::PerFrame;
  EXPECT_EQ(refusal(options), "");
  options.surface_package = false;
  options.threads = 0;  // checked later: the masks refusal wins
  EXPECT_EQ(refusal(options),
            "refused: --masks per-frame needs --surface package. The per-frame mask is design "
            "5.3's" +
                GAP +
                "usable-radius annulus, and its radius is a distance on the GROUND: turning it" +
                GAP +
                "into an image radius needs the height each station stood above the ground, "
                "which" +
                GAP +
                "only the packaged surface builds. With --surface link no annulus can be "
                "placed," +
                GAP +
                "masks/per-frame/ would be written empty, and the emitted zo7_prep.py would "
                "still" +
                GAP +
                "tell Metashape to look there. Add --surface package, or use "
                "--masks rim for the" +
                GAP + "project-wide cut.");
  options.theta_max = 90.0;  // the cut angle is checked first
  EXPECT_NE(refusal(options).find("--theta-max 90 "), std::string::npos);
}

TEST(PrepOptionChecks, GroundMarginIsCheckedOnlyForGroundMasks) {
  for (double ok : {-90.0, 90.0, 15.0}) {
    SCOPED_TRACE(ok);
    PrepOptions options;
    options.masks = MasksMode::Ground;
    options.ground_margin = ok;
    EXPECT_EQ(refusal(options), "");
  }
  struct Case {
    double value;
    const char* text;
  };
  for (const Case& c : {Case{90.5, "90.5"}, Case{INF, "inf"}, Case{NaN, "NaN"}}) {
    SCOPED_TRACE(c.text);
    PrepOptions options;
    options.masks = MasksMode::Ground;
    options.ground_margin = c.value;
    EXPECT_EQ(refusal(options),
              std::string("refused: --ground-margin ") + c.text +
                  " is outside -90 to +90: it is the elevation of a ray above the local "
                  "horizontal, and every ray above it is cut from masks/ground/. The measured "
                  "useful band is +10 to +15 and the shipped default is +15.0");
    options.masks = MasksMode::Rim;
    EXPECT_EQ(refusal(options), "");
  }
}

TEST(PrepOptionChecks, ThreadsZeroIsRefused) {
  PrepOptions options;
  EXPECT_EQ(refusal(options), "");
  options.threads = 1;
  EXPECT_EQ(refusal(options), "");
  options.threads = 0;
  EXPECT_EQ(refusal(options),
            "refused: --threads 0: pass a positive count, or omit the flag for one thread per "
            "core");
}

TEST(PrepOptionChecks, TurnMaxMustBeAFinitePositiveRate) {
  for (double ok : {39.0, 0.001, 1e6}) {
    SCOPED_TRACE(ok);
    PrepOptions options;
    options.turn_max = ok;
    EXPECT_EQ(refusal(options), "");
  }
  struct Case {
    double value;
    const char* text;
  };
  for (const Case& c :
       {Case{0.0, "0"}, Case{-0.0, "-0"}, Case{-3.5, "-3.5"}, Case{INF, "inf"}, Case{NaN, "NaN"}}) {
    SCOPED_TRACE(c.text);
    PrepOptions options;
    options.turn_max = c.value;
    EXPECT_EQ(refusal(options),
              std::string("refused: --turn-max ") + c.text +
                  " is not a turn rate above 0: it is the rate in degrees per second above "
                  "which a station counts as turning, so it must be a finite number above 0. "
                  "The shipped default is 39.0");
  }
}

}  // namespace
}  // namespace kestry
