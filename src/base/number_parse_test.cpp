/*
 * Checks the number parsers against tables of accepted and refused texts, then their options, the
 * finite-only variant and the integer template. Floating-point results are compared exactly,
 * because correct rounding is part of what is promised. Signs of zero and NaN get checks of their
 * own, since equality cannot see them.
 */
#include "base/number_parse.h"

#include "base/test_support.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using kestry::testing::INF;

TEST(NumberParse, AcceptedTexts) {
  struct Case {
    std::string text;
    double want;
  };
  // Out-of-range texts are told apart by the exponent of their first non-zero digit: 1e999 has 999
  // and becomes an infinity, 1e-999 has -999 and becomes zero. A zero mantissa stays zero however
  // large its exponent.
  const std::vector<Case> cases = {
      {"12.5", 12.5},
      {"+12.5", 12.5},
      {"-12.5", -12.5},
      {"0", 0.0},
      {"5.", 5.0},
      {".5", 0.5},
      {"-.5", -0.5},
      {"1e3", 1000.0},
      {"1E+3", 1000.0},
      {"2.5e-7", 2.5e-7},
      {"007", 7.0},
      {"1.e2", 100.0},
      {"0.1", 0.1},
      {"179.250", 179.25},
      // Correct rounding: the halfway text between 1 and the next double rounds to even,
      // one digit above it rounds up.
      {"1.00000000000000011102230246251565404236316680908203125", 1.0},
      {"1.00000000000000011102230246251565404236316680908203126", 1.0000000000000002},
      {"2.2250738585072014e-308", 2.2250738585072014e-308},
      {"4.9406564584124654e-324", 5e-324},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"1e999", INF},
      {"-1e999", -INF},
      {"1e-999", 0.0},
      {"2e-324", 0.0},
      {"0e99999999999999999999999", 0.0},
      {"inf", INF},
      {"-Infinity", -INF},
      {"+INF", INF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<double> v = parse_double(c.text);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, c.want);
  }
  // The sign survives on zeros.
  EXPECT_TRUE(std::signbit(*parse_double("-0")));
  // The underflow branch yields plain 0.0, and the sign is applied afterwards.
  EXPECT_TRUE(std::signbit(*parse_double("-1e-999")));
  EXPECT_FALSE(std::signbit(*parse_double("+0.0")));
  EXPECT_TRUE(std::isnan(*parse_double("NaN")));
  EXPECT_TRUE(std::isnan(*parse_double("-nan")));
}

// "+-1" matters because parse_double strips one sign itself, and std::from_chars would accept the
// "-1" that is left; the grammar scan refuses it first.
TEST(NumberParse, RefusedTexts) {
  for (std::string text :
       {"",    " 1",   "1 ",    "12,5",   ".",     "-",     "+",     "e5",   "1e",  "1e+", "++1",
        "+-1", "0x10", "1_000", "nan(1)", "infin", "1.2.3", "1e5.5", "1..2", "--1", "1d"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_double(text).has_value());
  }
}

TEST(NumberParse, Options) {
  FloatSyntax strict{.allow_plus = false, .allow_special = false};
  EXPECT_FALSE(parse_double("+1", strict).has_value());
  EXPECT_FALSE(parse_double("inf", strict).has_value());
  EXPECT_FALSE(parse_double("NaN", strict).has_value());
  // Turning allow_plus off leaves the minus sign readable.
  EXPECT_EQ(parse_double("-1", strict), -1.0);
  // Overflow is still an infinity: the grammar option is about words, not values.
  EXPECT_EQ(parse_double("1e400", strict), INF);
}

TEST(NumberParse, Finite) {
  EXPECT_EQ(parse_finite_double("12.5"), 12.5);
  EXPECT_EQ(parse_finite_double("12,5").error(), FloatParseError::NotANumber);
  EXPECT_EQ(parse_finite_double("1e999").error(), FloatParseError::NonFinite);
  EXPECT_EQ(parse_finite_double("NaN").error(), FloatParseError::NonFinite);
  EXPECT_EQ(parse_finite_double("-inf").error(), FloatParseError::NonFinite);
  // With the words switched off, "inf" already fails the grammar, so the error is NotANumber
  // instead of NonFinite.
  EXPECT_EQ(parse_finite_double("inf", {.allow_special = false}).error(),
            FloatParseError::NotANumber);
}

TEST(NumberParse, Integers) {
  EXPECT_EQ(parse_integer<std::uint64_t>("18446744073709551615"),
            std::numeric_limits<std::uint64_t>::max());
  // One above the largest 64-bit value: overflow gives nothing, with no wrapping or clamping.
  EXPECT_FALSE(parse_integer<std::uint64_t>("18446744073709551616").has_value());
  EXPECT_EQ(parse_integer<std::uint32_t>("+4294967295"), 4294967295u);
  EXPECT_FALSE(parse_integer<std::uint32_t>("4294967296").has_value());
  EXPECT_EQ(parse_integer<std::int32_t>("-2147483648"), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(parse_integer<std::int64_t>("+17"), 17);
  EXPECT_EQ(parse_integer<std::uint8_t>("007"), 7);
  // std::from_chars takes no leading plus, so parse_integer removes it before the digits are read.
  EXPECT_EQ(parse_integer<std::uint8_t>("+F", {.base = 16}), 15);
  EXPECT_EQ(parse_integer<std::uint8_t>("a0", {.base = 16}), 160);
  // "-0" is refused here although its value would fit, because a minus sign is read only for
  // signed types; the last check below accepts it as int32_t.
  for (std::string text : {"", "+", "-", "-0", "-1", "+-1", " 1", "1 ", "1.0", "1e3", "0x1"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_integer<std::uint32_t>(text).has_value());
  }
  EXPECT_FALSE(parse_integer<std::int32_t>("+5", {.allow_plus = false}).has_value());
  EXPECT_FALSE(parse_integer<std::int32_t>("--5").has_value());
  EXPECT_EQ(parse_integer<std::int32_t>("-0"), 0);
}

}  // namespace
}  // namespace kestry
