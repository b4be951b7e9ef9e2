#include "text.h"

#include <cmath>

#include <gtest/gtest.h>

namespace objmerge::text {
namespace {

TEST(Text, QuotedForm) {
  EXPECT_EQ(text::quoted(""), "\"\"");
  EXPECT_EQ(text::quoted("site 12"), "\"site 12\"");
  EXPECT_EQ(text::quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(text::quoted(std::string("\t\r\n\0", 4)), "\"\\t\\r\\n\\0\"");
  EXPECT_EQ(text::quoted("\x1b\x7f"), "\"\\u{1b}\\u{7f}\"");
  EXPECT_EQ(text::quoted("Gr\xC3\xBC\xC3\x9F"), "\"Gr\xC3\xBC\xC3\x9F\"");
  EXPECT_EQ(text::quoted("a\xE2\x80\xA8"), "\"a\\u{2028}\"");
  EXPECT_EQ(text::quoted("\xFF"), "\"\xEF\xBF\xBD\"");
}

TEST(Text, UnicodeTrim) {
  EXPECT_EQ(trim(" \t\xC2\xA0x y\xE3\x80\x80\n"), "x y");
  EXPECT_EQ(trim_end("  x \xE2\x80\xAF"), "  x");
  EXPECT_EQ(trim("\xE2\x80\x8B"), "\xE2\x80\x8B");  // zero-width space is no White_Space
  EXPECT_EQ(trim(""), "");
}

TEST(Text, ParseFloat) {
  struct Row {
    const char* text;
    std::optional<double> value;
  };
  const Row rows[] = {
      {"1", 1.0},
      {"+1.5", 1.5},
      {"-0", -0.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"1e3", 1000.0},
      {"1E-2", 0.01},
      {"inf", HUGE_VAL},
      {"-Infinity", -HUGE_VAL},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
      {"nan(1)", std::nullopt},
      {"1e400", std::nullopt},
      {"1,5", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const auto v = parse_float(row.text);
    ASSERT_EQ(v.has_value(), row.value.has_value());
    if (v) {
      EXPECT_EQ(*v, *row.value);
      EXPECT_EQ(std::signbit(*v), std::signbit(*row.value));
    }
  }
  ASSERT_TRUE(parse_float("NaN"));
  EXPECT_TRUE(std::isnan(*parse_float("NaN")));
}

TEST(Text, Numbers) {
  EXPECT_EQ(shortest(1.0), "1");
  EXPECT_EQ(shortest(-0.0), "-0");
  EXPECT_EQ(shortest(0.1), "0.1");
  EXPECT_EQ(shortest(1e21), "1000000000000000000000");
  EXPECT_EQ(shortest(1e-7), "0.0000001");
  EXPECT_EQ(fixed(1107296256.0 / 1073741824.0, 1), "1.0");
  EXPECT_EQ(fixed(0.25, 1), "0.2");  // ties to even on the exact binary value
  EXPECT_EQ(uint_text(18446744073709551615u), "18446744073709551615");
  EXPECT_EQ(int_text(-9223372036854775807 - 1), "-9223372036854775808");
}

}  // namespace
}  // namespace objmerge::text
