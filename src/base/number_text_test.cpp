/*
 * Checks each number form against tables of doubles and the exact text wanted, written by hand as
 * literals. Most tests pass a table and a formatter to check_table, or to check_table_n when the
 * form takes a digit count; the difference and midpoint tests loop over two-operand tables of
 * their own. The tables gather the values where a form changes shape: signed zero, rounding ties,
 * the borders between positional and exponent text, the ends of the double range, and the
 * non-finite values.
 */
#include "base/number_text.h"

#include "base/test_support.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

// NAN is a macro from <cmath>, so the constant cannot take that plain name.
constexpr double NAN_ = std::numeric_limits<double>::quiet_NaN();
using kestry::testing::INF;
// The smallest normal double. Anything nonzero below it in magnitude is subnormal, which
// format_six_digits writes as "0".
constexpr double MIN_NORMAL = 2.2250738585072014e-308;  // 2^-1022
constexpr double MAX = 1.7976931348623157e308;
// The literal rounds to 2^-1074, about 4.94e-324. The shortest form needs only the digit 5 to name
// it, while forms with a fixed digit count show 4.94.
constexpr double DENORM_MIN = 5e-324;

struct Case {
  double x;
  std::string want;
};

struct CaseN {
  double x;
  int n;
  std::string want;
};

// Works with any callable that takes a double. A failed row does not stop the loop, so one run
// shows each wrong row, labelled with its wanted text.
template <class F>
void check_table(const std::vector<Case>& cases, F format) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(format(c.x), c.want);
  }
}

// As check_table, for forms that also take the number of digits after the point.
template <class F>
void check_table_n(const std::vector<CaseN>& cases, F format) {
  for (const CaseN& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(format(c.x, c.n), c.want);
  }
}

// Spells out long runs of zeros by count. For 2.225e-308 the first digit stands at fraction place
// 308, so 307 zeros come before it; the largest double has 309 digits, 17 of them followed by 292
// zeros.
std::string zeros(std::size_t n) { return std::string(n, '0'); }

// 0.1 + 0.2 is a different double from 0.3, so its shortest text needs all 17 digits. NaN has no
// sign in the text even when negated, unlike zero and infinity.
TEST(NumberText, Shortest) {
  check_table(
      {
          {0.001, "0.001"},
          {1000.0, "1000"},
          {1e-12, "0.000000000001"},
          {MIN_NORMAL, "0." + zeros(307) + "22250738585072014"},
          {1e21, "1" + zeros(21)},
          {0.0, "0"},
          {-0.0, "-0"},
          {95.0, "95"},
          {-90.0, "-90"},
          {0.5, "0.5"},
          {87.5, "87.5"},
          {0.1 + 0.2, "0.30000000000000004"},
          {1.0 / 3.0, "0.3333333333333333"},
          {-1234.5678, "-1234.5678"},
          {MAX, "17976931348623157" + zeros(292)},
          {DENORM_MIN, "0." + zeros(323) + "5"},
          {NAN_, "NaN"},
          {-NAN_, "NaN"},
          {INF, "inf"},
          {-INF, "-inf"},
      },
      format_shortest);
}

// The difference of the two shortest texts, digit for digit, where the doubles' own differs.
TEST(NumberText, ShortestDifference) {
  // This local type hides the namespace's Case, as a row here needs two operands.
  struct Case {
    double a;
    double b;
    const char* want;
  };
  // The wanted text is b - a, so swapping the operands flips the sign. For 6561666.667 and
  // 6561666.666666667 the decimals subtract as .666666667 - .667000000 = -0.000333333. A zero
  // result is "0" without a sign, also for 0.0 and -0.0.
  const Case cases[] = {
      {500000.0, 500000.5, "0.5"},
      {500000.5, 500000.0, "-0.5"},
      {35.46666666666667, 35.4666666666667, "0.00000000000003"},
      {6561666.667, 6561666.666666667, "-0.000333333"},
      {0.1, 0.3, "0.2"},
      {-117.0, -117.5, "-0.5"},
      {-1.25, 2.5, "3.75"},
      {2.5, -1.25, "-3.75"},
      {0.0, -0.0, "0"},
      {12.5, 12.5, "0"},
      {0.001, 1000.0, "999.999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(format_shortest_difference(c.a, c.b), c.want);
  }
}

TEST(NumberText, ShortestMidpointIsExact) {
  struct Case {
    double a;
    double b;
    const char* want;
  };
  // Halving can add one digit, as with 47.031 + 47.032 = 94.063, half of which is 47.0315. Zeros
  // at the end are dropped, so 99.999 and 0.001 give "50", and operands that cancel give "0"
  // without a sign.
  const Case cases[] = {
      {47.123, 47.124, "47.1235"},
      {47.124, 47.123, "47.1235"},
      {47.031, 47.032, "47.0315"},
      {-32.5, -32.5, "-32.5"},
      {-32.501, -32.502, "-32.5015"},
      {1.5, -1.5, "0"},
      {-0.001, 0.0, "-0.0005"},
      {0.1, 0.2, "0.15"},
      {99.999, 0.001, "50"},
      {500000.0, 500001.0, "500000.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(format_shortest_midpoint(c.a, c.b), c.want);
  }
}

// Only a finite text without a point gets ".0": 1e-7 already has one in "0.0000001", and NaN and
// the infinities stay bare.
TEST(NumberText, FloatText) {
  check_table(
      {
          {1.0, "1.0"},
          {3.0, "3.0"},
          {3.25, "3.25"},
          {0.5, "0.5"},
          {0.0, "0.0"},
          {-0.0, "-0.0"},
          {1e21, "1" + zeros(21) + ".0"},
          {1e-7, "0.0000001"},
          {1000.0 * 1200.0 / 3937.0, "304.8006096012192"},
          {NAN_, "NaN"},
          {INF, "inf"},
          {-INF, "-inf"},
      },
      format_float_text);
}

// A negative value that rounds to zero keeps its sign, so -0.001 at two digits is "-0.00". At 310
// digits the smallest normal double has 307 zeros and then room for three digits: 222|507... lies
// above the tie and rounds to 223.
TEST(NumberText, Fixed) {
  check_table_n(
      {
          // Exact ties go to the even digit; near-ties follow the double's exact value.
          {0.125, 2, "0.12"},
          {0.375, 2, "0.38"},
          {2.5, 0, "2"},
          {3.5, 0, "4"},
          {0.5, 0, "0"},
          {-0.5, 0, "-0"},
          {1.005, 2, "1.00"},  // 1.00499999999999989...
          {2.675, 2, "2.67"},  // 2.67499999999999982...
          {0.0625, 3, "0.062"},
          {1.25, 1, "1.2"},
          {-0.0, 2, "-0.00"},
          {-0.001, 2, "-0.00"},
          {0.0, 0, "0"},
          {360.0, 3, "360.000"},
          {1e21, 1, "1" + zeros(21) + ".0"},
          {MIN_NORMAL, 3, "0.000"},
          {MIN_NORMAL, 310, "0." + zeros(307) + "223"},
          {0.1, 20, "0.10000000000000000555"},
          {NAN_, 2, "NaN"},
          {INF, 3, "inf"},
          {-INF, 0, "-inf"},
      },
      format_fixed);
}

// The plus depends on the text, not on the value being above zero: 0.0 gets "+0", while -0.0 and
// -0.004 at two digits already start with "-" and get none.
TEST(NumberText, Signed) {
  check_table(
      {
          {0.5, "+0.5"},
          {-0.5, "-0.5"},
          {0.0, "+0"},
          {-0.0, "-0"},
          {1e21, "+1" + zeros(21)},
          {NAN_, "NaN"},
          {INF, "+inf"},
          {-INF, "-inf"},
      },
      format_signed);
  check_table_n(
      {
          {1.25, 1, "+1.2"},
          {0.0, 3, "+0.000"},
          {-0.0, 2, "-0.00"},
          {-0.004, 2, "-0.00"},
          {12.3456, 3, "+12.346"},
          {NAN_, 2, "NaN"},
          {INF, 2, "+inf"},
      },
      format_signed_fixed);
}

// Rounding can carry into the exponent: 9.9996 at three digits becomes 10.000 and must be written
// 1.000e1. With no digits the point goes too, and the largest double rounds up to 2e308, a text
// beyond the range of double.
TEST(NumberText, Sci) {
  check_table_n(
      {
          {2.22e-16, 3, "2.220e-16"},
          {1e-14, 1, "1.0e-14"},
          {2.5e-14, 3, "2.500e-14"},
          {0.0, 3, "0.000e0"},
          {-0.0, 3, "-0.000e0"},
          {0.005932, 3, "5.932e-3"},
          {123456.0, 3, "1.235e5"},
          {1e21, 2, "1.00e21"},
          {1.0625, 3, "1.062e0"},  // exact tie
          {1.0675, 3, "1.067e0"},  // the double lies below the tie
          {9.9996, 3, "1.000e1"},
          {MIN_NORMAL, 3, "2.225e-308"},
          {DENORM_MIN, 2, "4.94e-324"},
          {MAX, 0, "2e308"},
          {NAN_, 3, "NaN"},
          {-INF, 3, "-inf"},
      },
      format_sci);
}

// The exponent has a sign and at least two digits, growing to three where needed, as in e-100.
TEST(NumberText, Exp3) {
  check_table(
      {
          {1.5e-7, "1.500e-07"},
          {0.0, "0.000e+00"},
          {123456.0, "1.235e+05"},
          {1e-100, "1.000e-100"},
          {-2.5, "-2.500e+00"},
          {1.0625, "1.062e+00"},
          {1e21, "1.000e+21"},
          {MIN_NORMAL, "2.225e-308"},
          {NAN_, "NaN"},
          {INF, "inf"},
          {-INF, "-inf"},
      },
      format_exp3);
}

// The rows meet both borders: 0.00001 is still positional and 9.9e-6 is not; 9999999999999998 is
// the last double below 1e16, where the exponent form begins.
TEST(NumberText, ManifestJsonNumber) {
  check_table(
      {
          {0.0, "0.0"},
          {-0.0, "-0.0"},
          {1.0, "1.0"},
          {2.0, "2.0"},
          {0.5, "0.5"},
          {100.0, "100.0"},
          {3000.0, "3000.0"},
          {1234.5, "1234.5"},
          {0.0123, "0.0123"},
          {0.00001, "0.00001"},
          {0.000012, "0.000012"},
          {0.00012, "0.00012"},
          {6378137.0, "6378137.0"},
          {1e15, "1000000000000000.0"},
          {9999999999999998.0, "9999999999999998.0"},
          {9.9e-6, "9.9e-6"},
          {1e-6, "1e-6"},
          {1.5e-7, "1.5e-7"},
          {0.0000015, "1.5e-6"},
          {2.5e-7, "2.5e-7"},
          {1e16, "1e+16"},
          {1.5e16, "1.5e+16"},
          {1.2345678901234568e17, "1.2345678901234568e+17"},
          {1.2345678901234568e20, "1.2345678901234568e+20"},
          {1e21, "1e+21"},
          {-1e21, "-1e+21"},
          {MIN_NORMAL, "2.2250738585072014e-308"},
          {DENORM_MIN, "5e-324"},
          {MAX, "1.7976931348623157e+308"},
          {NAN_, "null"},
          {INF, "null"},
          {-INF, "null"},
      },
      format_manifest_json_number);
}

TEST(NumberText, StatsJsonNumber) {
  check_table(
      {
          {0.0, "0.0"},
          {-0.0, "-0.0"},
          {12.0, "12.0"},
          {0.25, "0.25"},
          {0.00001, "0.00001"},
          {1e-6, "1e-6"},
          {1.5e-7, "1.5e-7"},
          {1e16, "1e16"},
          {1.5e16, "1.5e16"},
          {1e21, "1e21"},
          {MIN_NORMAL, "2.2250738585072014e-308"},
          {MAX, "1.7976931348623157e308"},
          {NAN_, "null"},
          {INF, "null"},
          {-INF, "null"},
      },
      format_stats_json_number);
}

// The lower border is 1e-4 here, so 1e-5 takes the exponent form that the JSON forms do not yet
// use for it.
TEST(NumberText, DebugFloat) {
  check_table(
      {
          {10.0, "10.0"},
          {0.0, "0.0"},
          {-0.0, "-0.0"},
          {5.0, "5.0"},
          {-12.5, "-12.5"},
          {0.05, "0.05"},
          {1e-4, "0.0001"},
          {1e-5, "1e-5"},
          {-1.5e-7, "-1.5e-7"},
          {9999999999999998.0, "9999999999999998.0"},
          {1e16, "1e16"},
          {1e21, "1e21"},
          {MIN_NORMAL, "2.2250738585072014e-308"},
          {DENORM_MIN, "5e-324"},
          {NAN_, "NaN"},
          {INF, "inf"},
          {-INF, "-inf"},
      },
      format_debug_float);
}

// The digits after the point depend on the magnitude: 0.0656 needs seven, 123.456789 three, and
// 999999.4 none. 1.015625 and 1.046875 are 65/64 and 67/64, exact in binary, so they are true ties
// at five places. Negative zero loses its sign here.
TEST(NumberText, SixDigits) {
  check_table(
      {
          {0.02, "0.02"},
          {0.06561666666666666, "0.0656167"},
          {123.456789, "123.457"},
          {12345.678, "12345.7"},
          {999999.4, "999999"},
          {-0.5, "-0.5"},
          {0.00012345678, "0.000123457"},
          {1.0, "1"},
          {100.0, "100"},
          {1.015625, "1.01562"},  // exact ties at the sixth digit go to the even digit
          {1.046875, "1.04688"},
          {0.0, "0"},
          {-0.0, "0"},
          {DENORM_MIN, "0"},
          {MIN_NORMAL, "0." + zeros(307) + "22250738585072014"},
          {0.00009, "0.00009"},
          {1e6, "1000000.0"},
          {1e21, "1" + zeros(21) + ".0"},
          {NAN_, "NaN"},
          {-INF, "-inf"},
      },
      format_six_digits);
}

// Seventeen digits show the double rather than the decimal typed: 0.1 is stored slightly high and
// ends in 1.
TEST(NumberText, XmpSci17) {
  check_table(
      {
          {1.0, "1.0000000000000000e0"},
          {0.5, "5.0000000000000000e-1"},
          {0.0, "0.0000000000000000e0"},
          {-0.0, "-0.0000000000000000e0"},
          {0.1, "1.0000000000000001e-1"},
          {-0.7071067811865476, "-7.0710678118654757e-1"},
          {1e21, "1.0000000000000000e21"},
          {MIN_NORMAL, "2.2250738585072014e-308"},
          {DENORM_MIN, "4.9406564584124654e-324"},
          {NAN_, "NaN"},
      },
      format_xmp_sci17);
}

// The smallest int64 has no positive counterpart in its type, so negating it before writing the
// digits would overflow.
TEST(NumberText, Integers) {
  EXPECT_EQ(format_int(0), "0");
  EXPECT_EQ(format_int(-42), "-42");
  EXPECT_EQ(format_int(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(format_int(std::numeric_limits<std::int64_t>::max()), "9223372036854775807");
  EXPECT_EQ(format_uint(0), "0");
  EXPECT_EQ(format_uint(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
}

}  // namespace
}  // namespace kestry
