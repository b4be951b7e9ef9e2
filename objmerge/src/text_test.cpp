/*
 * Pins the exact quoted form, from escapes to bytes that are not UTF-8, and the limits of case
 * folding.
 */
#include "text.h"

#include <gtest/gtest.h>

namespace objmerge::text {
namespace {

TEST(Text, QuotedForm) {
  EXPECT_EQ(text::quoted(""), "\"\"");
  EXPECT_EQ(text::quoted("site 12"), "\"site 12\"");
  EXPECT_EQ(text::quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
  // The explicit length keeps the NUL, where a plain literal would end.
  EXPECT_EQ(text::quoted(std::string("\t\r\n\0", 4)), "\"\\t\\r\\n\\0\"");
  EXPECT_EQ(text::quoted(std::string("\0a\0\0\"", 5)), "\"\\0a\\0\\0\\\"\"");
  EXPECT_EQ(text::quoted("\x1b\x7f"), "\"\\u{1b}\\u{7f}\"");
  EXPECT_EQ(text::quoted("Gr\xC3\xBC\xC3\x9F"), "\"Gr\xC3\xBC\xC3\x9F\"");
  // A lone FF is not valid UTF-8 and comes out as U+FFFD, encoded EF BF BD.
  EXPECT_EQ(text::quoted("\xFF"), "\"\xEF\xBF\xBD\"");
}

TEST(Text, AsciiCaseFolding) {
  EXPECT_TRUE(iequals_ascii("OSGB", "osgb"));
  EXPECT_TRUE(iequals_ascii("obj", "OBJ"));
  EXPECT_FALSE(iequals_ascii("Data", "Dat"));
  EXPECT_FALSE(iequals_ascii("\xC3\x84", "\xC3\xA4"));  // only ASCII letters fold
}

}  // namespace
}  // namespace objmerge::text
