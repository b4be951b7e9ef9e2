#include "project/finite_number.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace kestry {
namespace {

TEST(FiniteNumber, DigitsMatchValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    const char* text;
    double x;
    bool match;
  };
  const Row rows[] = {
      {"0.1", 0.1, true},   // same double
      {"1.50", 1.5, true},  // rendered with the text's two digits
      {"233161.5206", 233161.5206, true},
      {"-9.876544", 170.123456 - 180.0, true},  // derived value, six digits
      {"-9.876545", 170.123456 - 180.0, false},
      {"1.5", 1.25, false},
      {"  2.000 ", 2.0, true},  // trimmed first
      {"-0.000", 0.0, true},    // zero written with a sign
      {"0.000", -0.0, true},
      {"0.000", -0.0001, true},  // renders -0.000: still a zero
      {"-1.5", 1.5, false},      // a sign flip is not digit-exact
      {"1.500", -1.5, false},
      {"-0.001", 0.001, false},
      {"1", 1.6, false},
      {"1", 1.4, true},  // no fraction digits: rounds to 1
      {"0.125", 0.125, true},
      {"0.12", 0.125, true},  // exact tie goes to even
      {"0.13", 0.125, false},
      {"abc", 1.0, false},
      {"NaN", nan, false},
      {"0", nan, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(digits_match_value(row.text, row.x), row.match);
  }
}

}  // namespace
}  // namespace kestry
