#include "geo/grid_us_foot_origins.h"

#include "geo/core_types.h"
#include "geo/grid_registry.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace kestry {
namespace {

TEST(UsFootOrigins, TableRowsAreUsFootRowsInAscendingOrder) {
  std::uint16_t previous = 0;
  for (const UsFootOriginRow& row : US_FOOT_ORIGINS) {
    SCOPED_TRACE(row.position);
    EXPECT_GT(row.position, previous);
    previous = row.position;
    ASSERT_GE(row.position, 1u);
    ASSERT_LE(row.position, GRID_REGISTRY_ROWS);
    const GridRecord& grid = GRID_REGISTRY[row.position - 1];
    bool feet = false;
    for (const GridCode& code : grid.codes) feet = feet || code.unit == GridUnit::UsSurveyFoot;
    EXPECT_TRUE(feet);
    // The foot definition and the metre definition are one grid: EPSG rounds either side to
    // well under a millimetre.
    EXPECT_NEAR(us_survey_feet_to_metres(row.false_easting_us_ft), grid.false_easting, 1e-3);
    EXPECT_NEAR(us_survey_feet_to_metres(row.false_northing_us_ft), grid.false_northing, 1e-3);
  }
}

TEST(UsFootOrigins, LookupByCode) {
  struct Case {
    std::uint32_t code;
    std::optional<UsFootFalseOrigin> want;
  };
  const Case cases[] = {
      {2232, UsFootFalseOrigin{3000000.0, 1000000.0}},  // Colorado Central, 914401.8289 m
      {2225, UsFootFalseOrigin{6561666.667, 1640416.667}},
      {2235, UsFootFalseOrigin{656166.667, 0.0}},
      {26954, std::nullopt},   // the metre code of EPSG 2232's grid
      {2253, std::nullopt},    // an international-foot code
      {1, std::nullopt},       // not in the registry
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const auto got = epsg_us_foot_false_origin(c.code);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->easting_us_ft, c.want->easting_us_ft);
    EXPECT_EQ(got->northing_us_ft, c.want->northing_us_ft);
  }
}

}  // namespace
}  // namespace kestry
