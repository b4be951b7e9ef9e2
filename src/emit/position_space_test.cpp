/*
 * Runs check_position() over a table of truths, readings and file positions, and checks what it
 * leaves in a fresh CarrierCheck. The cases separate a truth that lacks a value, which must be
 * counted as not checked, from a file column that is not finite, which must fail. They also cover
 * the fallback from H_Ell to the stated altitude.
 */
#include "emit/position_space.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace kestry {
namespace {

// Stands for a value the truth does not have, the form the truth_has_ functions test for.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// A frame as a re-check's truth holds it: read back from the export (H_Ell known), or from the
// package's frames.csv (no H_Ell, its alt column or nothing in its place).
ExpectedFrame frame(double h_ell, double stated_altitude_m, double latitude = 46.5) {
  ExpectedFrame f;
  f.key = "C1_20250315_121544.300000";
  f.easting = 1000.0;
  f.northing = 5000.0;
  f.height = 50.0;
  f.latitude = latitude;
  f.longitude = 8.5;
  f.h_ell = h_ell;
  f.stated_altitude_m = stated_altitude_m;
  return f;
}

TEST(CheckPosition, AComparisonTheTruthHasNoValueForIsCountedNotFailed) {
  const PositionSpace altitude{HeightKind::Altitude, PositionLayout::LatLon};
  const PositionSpace grid{HeightKind::HeightProjectUnit, PositionLayout::GridProjectUnit};
  struct Case {
    std::string what;
    ExpectedFrame truth;
    PositionSpace space;
    std::array<double, 3> xyz;
    // When true, the one message expected first among the failures is the text given here.
    bool fails;  // "position: a position column is not finite"
    std::uint64_t heights_not_checked;
    std::uint64_t horizontals_not_checked;
    // Stays 0.0 both when the heights agree and when the height is not compared; the
    // heights_not_checked count tells the two apart.
    double worst_altitude_m;  // within 1e-9 m
  };
  // Positions repeat the frame's own 46.5, 8.5 or 1000, 5000, so only the height can differ:
  // 17.502 against 17.5 must give 0.002. The case without a latitude shows that a grid reading
  // ignores missing geodetic values.
  const Case cases[] = {
      {"H_Ell read from the export",
       frame(17.5, NaN),
       altitude,
       {46.5, 8.5, 17.5},
       false,
       0,
       0,
       0.0},
      {"H_Ell read from the export, the file 2 mm off",
       frame(17.5, NaN),
       altitude,
       {46.5, 8.5, 17.502},
       false,
       0,
       0,
       0.002},
      {"frames.csv's alt in place of H_Ell",
       frame(NaN, 17.5),
       altitude,
       {46.5, 8.5, 17.503},
       false,
       0,
       0,
       0.003},
      {"no H_Ell and no alt: not checked",
       frame(NaN, NaN),
       altitude,
       {46.5, 8.5, 17.5},
       false,
       1,
       0,
       0.0},
      {"no latitude either: neither checked",
       frame(NaN, NaN, NaN),
       altitude,
       {46.5, 8.5, 17.5},
       false,
       1,
       1,
       0.0},
      {"a grid file needs neither",
       frame(NaN, NaN, NaN),
       grid,
       {1000.0, 5000.0, 50.001},
       false,
       0,
       0,
       0.001},
      {"the file's own column not finite",
       frame(17.5, NaN),
       altitude,
       {46.5, 8.5, std::numeric_limits<double>::infinity()},
       true,
       0,
       0,
       0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new check for each case, since counts and worst values accumulate over calls.
    CarrierCheck check;
    check_position(check, "position", c.space, c.truth, c.xyz);
    EXPECT_EQ(!check.failures.empty(), c.fails);
    if (c.fails) {
      EXPECT_EQ(check.failures.front(), "position: a position column is not finite");
    }
    EXPECT_EQ(check.heights_not_checked, c.heights_not_checked);
    EXPECT_EQ(check.horizontals_not_checked, c.horizontals_not_checked);
    // A tolerance is needed because differences such as 17.503 - 17.5 are not exact in binary.
    EXPECT_NEAR(check.worst_altitude_m, c.worst_altitude_m, 1e-9);
    // Holds even where the latitude is NaN: an unchecked horizontal must not leak into the worst
    // position.
    EXPECT_FALSE(std::isnan(check.worst_position_m));
  }
}

}  // namespace
}  // namespace kestry
