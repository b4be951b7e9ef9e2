/*
 * Runs `parse_finite_number` over two tables, one of texts with the exact double wanted and one of
 * texts with the full refusal message wanted.
 */
#include "geo/finite_number.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

TEST(FiniteNumber, Values) {
  struct Case {
    std::string text;
    double want;
  };
  // The bytes E3 80 80 are U+3000 and C2 A0 is U+00A0, so trimming has to know more than ASCII
  // blanks. 1e-999 underflows to 0 and is accepted, while 1e999 below overflows and is refused.
  for (const Case& c : std::vector<Case>{{"12.5", 12.5},
                                         {"  12.5\t", 12.5},
                                         {"\xE3\x80\x80-0.5\xC2\xA0", -0.5},
                                         {"+2", 2.0},
                                         {"1.8e2", 180.0},
                                         {".25", 0.25},
                                         {"1e-999", 0.0}}) {
    SCOPED_TRACE(c.text);
    Result<double> v = parse_finite_number(c.text);
    ASSERT_TRUE(v.has_value()) << format_tool_error(v.error());
    EXPECT_EQ(*v, c.want);
  }
}

TEST(FiniteNumber, Refusals) {
  const std::string non_finite =
      " parses as a non-finite number, and no column, carrier or manifest field in this tool has "
      "a meaning for one";
  struct Case {
    std::string text;
    std::string want;
  };
  // The message quotes the text before trimming, so " NaN " keeps its blanks, and a tab or quote
  // appears escaped.
  for (const Case& c : std::vector<Case>{
           {"12,5", "refused: \"12,5\" is not a number"},
           {"", "refused: \"\" is not a number"},
           {"  ", "refused: \"  \" is not a number"},
           {"1 2", "refused: \"1 2\" is not a number"},
           {"\tx\"y", "refused: \"\\tx\\\"y\" is not a number"},
           {"1e999", "refused: \"1e999\"" + non_finite},
           {" NaN ", "refused: \" NaN \"" + non_finite},
           {"-Infinity", "refused: \"-Infinity\"" + non_finite},
       }) {
    SCOPED_TRACE(c.text);
    Result<double> v = parse_finite_number(c.text);
    ASSERT_FALSE(v.has_value());
    // The position of Refused among the alternatives of `value`; reordering them changes this
    // number.
    EXPECT_EQ(v.error().value.index(), 7u);
    EXPECT_EQ(format_tool_error(v.error()), c.want);
  }
}

}  // namespace
}  // namespace kestry
