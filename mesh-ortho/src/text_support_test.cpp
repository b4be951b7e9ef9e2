#include "text_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mesh_ortho {
namespace {

TEST(TextSupport, NumberTexts) {
  struct Row {
    double value;
    const char* shortest;
    const char* debug;
    const char* fixed2;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Row rows[] = {
      {1.0, "1", "1.0", "1.00"},
      {0.05, "0.05", "0.05", "0.05"},
      {-12.5, "-12.5", "-12.5", "-12.50"},
      {1e-5, "0.00001", "1e-5", "0.00"},
      {1e16, "10000000000000000", "1e16", "10000000000000000.00"},
      {1.5e16, "15000000000000000", "1.5e16", "15000000000000000.00"},
      {0.0001, "0.0001", "0.0001", "0.00"},
      {-0.0, "-0", "-0.0", "-0.00"},
      {0.125, "0.125", "0.125", "0.12"},
      {0.375, "0.375", "0.375", "0.38"},
      {0.1640416666666667, "0.1640416666666667", "0.1640416666666667", "0.16"},
      {std::nan(""), "NaN", "NaN", "NaN"},
      {inf, "inf", "inf", "inf"},
      {-inf, "-inf", "-inf", "-inf"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.shortest);
    EXPECT_EQ(number_text(row.value), row.shortest);
    EXPECT_EQ(debug_float_text(row.value), row.debug);
    EXPECT_EQ(fixed_text(row.value, 2), row.fixed2);
  }
  EXPECT_EQ(signed_fixed_text(90.0, 4), "+90.0000");
  EXPECT_EQ(signed_fixed_text(-1.5, 1), "-1.5");
}

TEST(TextSupport, FloatSyntax) {
  struct Row {
    const char* text;
    std::optional<double> value;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Row rows[] = {
      {"1", 1.0},         {"+1.5", 1.5},     {"-2e3", -2000.0}, {".5", 0.5},
      {"5.", 5.0},        {"1E-2", 0.01},    {"inf", inf},      {"-Infinity", -inf},
      {"1e400", inf},     {"-1e400", -inf},  {"1e-400", 0.0},   {"", std::nullopt},
      {"+", std::nullopt}, {"1e", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt},
      {"0x10", std::nullopt}, {"+-1", std::nullopt}, {"nan(1)", std::nullopt},
      {"1,5", std::nullopt}, {".", std::nullopt}, {"infin", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(parse_f64(row.text), row.value);
  }
  ASSERT_TRUE(parse_f64("NaN").has_value());
  EXPECT_TRUE(std::isnan(*parse_f64("nAn")));
  // A 32-bit parse rounds once, from the text.
  EXPECT_EQ(parse_f32("0.1"), 0.1f);
  EXPECT_EQ(parse_f32("16777217"), 16777216.0f);
}

TEST(TextSupport, IntegerSyntax) {
  EXPECT_EQ(parse_i64("-3"), -3);
  EXPECT_EQ(parse_i64("+7"), 7);
  EXPECT_EQ(parse_i64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(parse_i64("9223372036854775808"), std::nullopt);
  EXPECT_EQ(parse_i64("-"), std::nullopt);
  EXPECT_EQ(parse_i64("1a"), std::nullopt);
  EXPECT_EQ(parse_u64("+18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parse_u64("18446744073709551616"), std::nullopt);
  EXPECT_EQ(parse_u64("-1"), std::nullopt);
}

TEST(TextSupport, TrimAndUtf8) {
  EXPECT_EQ(trim_unicode("\xE3\x80\x80 a b\t\xC2\xA0"), "a b");
  EXPECT_EQ(trim_unicode("\xEF\xBB\xBFv"), "\xEF\xBB\xBFv");  // a BOM is not white space
  EXPECT_TRUE(is_valid_utf8("plain ascii text longer than eight"));
  EXPECT_TRUE(is_valid_utf8("caf\xC3\xA9"));
  EXPECT_FALSE(is_valid_utf8("abcdefgh\xC3"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a surrogate
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong
  EXPECT_EQ(display_path(std::filesystem::path("a\xFF" "b")), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(quoted_text("US-FT"), "\"US-FT\"");
  EXPECT_EQ(quoted_text("a\"b\\c\td\x01"), "\"a\\\"b\\\\c\\td\\u{1}\"");
}

}  // namespace
}  // namespace mesh_ortho
