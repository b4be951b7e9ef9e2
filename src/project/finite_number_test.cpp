#include "project/finite_number.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace kestry {
namespace {

TEST(FiniteNumber, ParsesTrimmedDecimals) {
  struct Row {
    const char* text;
    double value;
  };
  const Row rows[] = {
      {"1.5", 1.5},
      {"  -2.25\t", -2.25},
      {"+3", 3.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"1e3", 1000.0},
      {"-1.25E-2", -0.0125},
      {"\u00a0" "7\u3000", 7.0},  // Unicode white space is trimmed too
      {"0.1", 0.1},
      {"123456.7890", 123456.789},
      {"-0", -0.0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto v = parse_finite_number(row.text);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, row.value);
    EXPECT_EQ(std::signbit(*v), std::signbit(row.value));
  }
}

TEST(FiniteNumber, RefusalsNameTheUntrimmedText) {
  struct Row {
    const char* text;
    const char* message;
  };
  const Row rows[] = {
      {"abc", "refused: \"abc\" is not a number"},
      {"", "refused: \"\" is not a number"},
      {" 1,5", "refused: \" 1,5\" is not a number"},
      {"1.2.3", "refused: \"1.2.3\" is not a number"},
      {"0x10", "refused: \"0x10\" is not a number"},
      {"\t", "refused: \"\\t\" is not a number"},
      {"NaN", "refused: \"NaN\" parses as a non-finite number, and no column, carrier or manifest "
              "field in this tool has a meaning for one"},
      {" -Infinity", "refused: \" -Infinity\" parses as a non-finite number, and no column, "
                     "carrier or manifest field in this tool has a meaning for one"},
      {"1e999", "refused: \"1e999\" parses as a non-finite number, and no column, carrier or "
                "manifest field in this tool has a meaning for one"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto v = parse_finite_number(row.text);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(format_tool_error(v.error()), row.message);
  }
}

TEST(FiniteNumber, DigitsMatchValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    const char* text;
    double x;
    bool match;
  };
  const Row rows[] = {
      {"0.1", 0.1, true},                          // same double
      {"1.50", 1.5, true},                         // rendered with the text's two digits
      {"233161.5206", 233161.5206, true},
      {"-9.876544", 170.123456 - 180.0, true},     // derived value, six digits
      {"-9.876545", 170.123456 - 180.0, false},
      {"1.5", 1.25, false},
      {"  2.000 ", 2.0, true},                     // trimmed first
      {"-0.000", 0.0, true},                       // zero written with a sign
      {"0.000", -0.0, true},
      {"0.000", -0.0001, true},                    // renders -0.000: still a zero
      {"-1.5", 1.5, false},                        // a sign flip is not digit-exact
      {"1.500", -1.5, false},
      {"-0.001", 0.001, false},
      {"1", 1.6, false},
      {"1", 1.4, true},                            // no fraction digits: rounds to 1
      {"0.125", 0.125, true},
      {"0.12", 0.125, true},                       // exact tie goes to even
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
