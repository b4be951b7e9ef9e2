/*
 * Pins the exact wording of each kind of ToolError and the behaviour of Result and
 * require_same_unit. The two table tests build errors directly, format them and compare whole
 * strings, so a change of a single character in a message shows up. The last two tests reach the
 * errors through functions that return a Result, as callers do.
 */
#include "geo/tool_error.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

// Each case also fixes the variant index of its kind, since that index serves as the tag;
// reordering the alternatives fails here even when the texts still match.
TEST(ToolError, DisplayTexts) {
  // A guard's value and threshold may be non-finite; the case that uses these expects them as NaN
  // and -inf.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The system text with its error number, shared by the two Io cases.
  const std::string enoent = "No such file or directory (os error 2)";
  struct Case {
    ToolError error;
    std::size_t tag;
    std::string want;
  };
  // Covers all eleven alternatives, tags 0 to 10, with extra cases where the text branches. The
  // byte FF in a path is not valid UTF-8 and must come out as the replacement character EF BF BD.
  // Numbers take their shortest form without an exponent, so 1e-12 reads 0.000000000001, while the
  // matrix error uses scientific form with three decimals for the deviation and one for the limit.
  // A Json error shows a line and column only when it has them, and a path only when one is set.
  const std::vector<Case> cases = {
      {{ToolError::NotImplemented{"the LAZ reader"}}, 0, "not implemented: the LAZ reader"},
      {{ToolError::Io{"out/a.txt", std::make_error_code(std::errc::no_such_file_or_directory)}},
       1,
       "out/a.txt: " + enoent},
      {{ToolError::Io{"bad\xFFname", std::make_error_code(std::errc::no_such_file_or_directory)}},
       1,
       "bad\xEF\xBF\xBDname: " + enoent},
      {{ToolError::Parse{"Camera1/x_Camera1.PosC", 7, "14 columns, expected 15"}},
       2,
       "Camera1/x_Camera1.PosC:7: 14 columns, expected 15"},
      {{ToolError::GuardTrip{Guard::G13GeoreferencingAnchor, "x", 0.5, 0.01}},
       3,
       "guard G13 (georeferencing anchor) TRIP: x (value 0.5, threshold 0.01)"},
      {{ToolError::GuardTrip{Guard::G1NullIsland, "y", nan, -inf}},
       3,
       "guard G1 (null island) TRIP: y (value NaN, threshold -inf)"},
      {{ToolError::UnitMismatch{LinearUnit::UsSurveyFoot, LinearUnit::Metre}},
       4,
       "unit mismatch: US survey foot and metre cannot combine without an explicit conversion"},
      // Where the units met, when the caller says, follows the mismatch.
      {{ToolError::UnitMismatch{LinearUnit::Metre, LinearUnit::UsSurveyFoot, "--crs named it"}},
       4,
       "unit mismatch: metre and US survey foot cannot combine without an explicit conversion. "
       "--crs named it"},
      {{ToolError::NotOrthonormal{2.5e-14, 1e-14}},
       5,
       "matrix is not orthonormal: |M^T M - I|max = 2.500e-14 exceeds 1.0e-14"},
      {{ToolError::OutOfRange{"standard parallel 1", 95, -90, 90}},
       6,
       "standard parallel 1: 95 is outside [-90, 90]"},
      {{ToolError::OutOfRange{"standard parallel 1", 95, 1e-12, 1}},
       6,
       "standard parallel 1: 95 is outside [0.000000000001, 1]"},
      {{ToolError::Refused{"\"12,5\" is not a number"}}, 7, "refused: \"12,5\" is not a number"},
      {{ToolError::VerificationFailed{"3 carriers disagree"}},
       8,
       "verification failed: 3 carriers disagree"},
      {{ToolError::Cancelled{"identify the CRS"}},
       9,
       "cancelled by the operator before the run could identify the CRS"},
      {{ToolError::Cancelled{"manifest and report"}},
       9,
       "cancelled by the operator before the run could write the manifest and the report"},
      {{ToolError::Json{{"missing field `tool`", 3, 14}}},
       10,
       "json: missing field `tool` at line 3 column 14"},
      {{ToolError::Json{{"path contains invalid UTF-8 characters"}}},
       10,
       "json: path contains invalid UTF-8 characters"},
      {{ToolError::Json{{"EOF while parsing a string", 1357, 19}, "pkg/kestry-manifest.json"}},
       10,
       "pkg/kestry-manifest.json: json: EOF while parsing a string at line 1357 column 19"},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message, as all of them share the same expectations.
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.error.value.index(), c.tag);
    EXPECT_EQ(format_tool_error(c.error), c.want);
    // to_text must stay a plain alias of format_tool_error.
    EXPECT_EQ(to_text(c.error), c.want);
  }
}

// What a run left behind follows the error itself as a sentence of its own, whatever the error.
TEST(ToolError, WhatARunLeftFollowsTheError) {
  // Has no full stop of its own; the expected texts show that none is added after it.
  const std::string left = "It had written 3 files into out";
  struct Case {
    ToolError error;
    std::string itself;
    std::string whole;
  };
  // The second field of each ToolError is left_behind. The last case omits it, so there the two
  // texts must be equal.
  const std::vector<Case> cases = {
      {{ToolError::Cancelled{"write the images"}, left},
       "cancelled by the operator before the run could write the images",
       "cancelled by the operator before the run could write the images. It had written 3 files "
       "into out"},
      {{ToolError::Io{"out/frames.csv", std::make_error_code(std::errc::is_a_directory)}, left},
       "out/frames.csv: Is a directory (os error 21)",
       "out/frames.csv: Is a directory (os error 21). It had written 3 files into out"},
      {{ToolError::GuardTrip{Guard::G2CrsIdentification, "x", 3, 1}, left},
       "guard G2 (CRS identification) TRIP: x (value 3, threshold 1)",
       "guard G2 (CRS identification) TRIP: x (value 3, threshold 1). It had written 3 files "
       "into out"},
      // A message that ends its own sentence takes no second full stop.
      {{ToolError::Refused{"Move it out."}, left},
       "refused: Move it out.",
       "refused: Move it out. It had written 3 files into out"},
      {{ToolError::VerificationFailed{"2 faults"}},
       "verification failed: 2 faults",
       "verification failed: 2 faults"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.whole);
    // The first function must ignore left_behind even when it is set.
    EXPECT_EQ(format_tool_error_itself(c.error), c.itself);
    EXPECT_EQ(format_tool_error(c.error), c.whole);
  }
}

// The smallest function with both outcomes: a plain int converts to a Result holding a value, and
// fail() converts to one holding an error. half(4) gives 2 and half(3) gives the refusal.
Result<int> half(int v) {
  if (v % 2 != 0) return fail(ToolError::Refused{"odd"});
  return v / 2;
}

TEST(ToolError, ResultCarriesValueOrError) {
  // ASSERT rather than EXPECT, because the next line dereferences the result, which is undefined
  // when it holds an error.
  ASSERT_TRUE(half(4).has_value());
  EXPECT_EQ(*half(4), 2);
  Result<int> r = half(3);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(format_tool_error(r.error()), "refused: odd");
}

TEST(ToolError, LengthsCombineOnlyInOneUnit) {
  EXPECT_TRUE(require_same_unit({1.0, LinearUnit::Metre}, {2.0, LinearUnit::Metre}).has_value());
  // The values differ in both calls, so only the unit can decide the outcome. The order in the
  // message follows the order of the arguments.
  auto r = require_same_unit({1.0, LinearUnit::UsSurveyFoot}, {2.0, LinearUnit::Metre});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(format_tool_error(r.error()),
            "unit mismatch: US survey foot and metre cannot combine without an explicit "
            "conversion");
}

}  // namespace
}  // namespace kestry
