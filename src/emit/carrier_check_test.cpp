/*
 * Tests the limit on kept failure texts, and that the target registry parses names exactly and
 * offers a target just when it has carriers.
 */
#include "emit/carrier_check.h"

#include "emit/registry.h"

#include <gtest/gtest.h>

namespace kestry {
namespace {

TEST(CarrierCheck, KeepsTwentyFourFailuresAndCountsTheRest) {
  // With 30 pushed, 24 texts are kept and 6 counted, and the closing note makes 25 entries. With
  // 24 nothing was dropped, so no note follows.
  const struct {
    std::size_t pushed;
    std::size_t kept;
    std::string note;
  } cases[] = {
      {24, 24, ""},
      {25, 25, "... and 1 more of the same"},
      {30, 25, "... and 6 more of the same"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pushed);
    CarrierCheck check;
    for (std::size_t i = 0; i < c.pushed; ++i) push_failure(check, "failure " + std::to_string(i));
    finish_check(check);
    // An assertion that stops the test, because the next line reads index 23, the last text kept.
    ASSERT_EQ(check.failures.size(), c.kept);
    EXPECT_EQ(check.failures[23], "failure 23");
    if (!c.note.empty()) {
      EXPECT_EQ(check.failures.back(), c.note);
    }
  }
}

TEST(Registry, ParseTargetIsExact) {
  EXPECT_EQ(parse_target("metashape"), Target::Metashape);
  EXPECT_EQ(parse_target("3dsurvey"), Target::ThreeDSurvey);
  EXPECT_EQ(parse_target("globalmapper"), Target::GlobalMapper);
  EXPECT_EQ(parse_target("contextcapture"), Target::ContextCapture);
  // Wrong case, a space on either side and an empty text must all be refused.
  for (const char* text : {"METASHAPE", "Gis", "pix4d ", " pix4d", ""}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_target(text));
  }
}

TEST(Registry, OffersExactlyTheTargetsWithCarriers) {
  for (Target target : ALL_TARGETS) {
    SCOPED_TRACE(target_option_name(target));
    const auto offered = targets_with_carriers();
    const bool listed = std::find(offered.begin(), offered.end(), target) != offered.end();
    EXPECT_EQ(listed, !carriers_for(target).empty());
  }
}

}  // namespace
}  // namespace kestry
