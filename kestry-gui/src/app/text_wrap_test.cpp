#include "app/text_wrap.h"

#include "base/utf8.h"

#include <gtest/gtest.h>

namespace kestry {
namespace {

// Every character one unit wide, as in a monospace font.
float characters(std::string_view text) {
  float width = 0.0F;
  for (std::size_t pos = 0; pos < text.size();) {
    (void)next_code_point(text, pos);
    width += 1.0F;
  }
  return width;
}

TEST(TextWrap, LinesBreakOnlyAtWhiteSpace) {
  struct Case {
    std::string text;
    float width;
    std::string wrapped;
  };
  const std::vector<Case> cases = {
      // The toolkit's own wrapping broke these after the full stop.
      {"The ratio returns 1.000229 against a limit of 1.0005.",
       20.0F,
       "The ratio returns\n1.000229 against a\nlimit of 1.0005."},
      {"the worst camera is 0.119 mm max off", 22.0F, "the worst camera is\n0.119 mm max off"},
      {"12,345 photos, 1,024 clouds", 8.0F, "12,345\nphotos,\n1,024\nclouds"},
      {"fits exactly", 12.0F, "fits exactly"},
      {"fits not", 7.0F, "fits\nnot"},
      {"", 10.0F, ""},
      // Line feeds stay; a break drops the blanks at it, an indent stays.
      {"first line\n  second line here", 12.0F, "first line\n  second\nline here"},
      {"a\n\nb", 5.0F, "a\n\nb"},
      // A word wider than a whole line is cut where it must be, by whole characters.
      {"see /very/long/path/name here", 8.0F, "see\n/very/lo\nng/path/\nname\nhere"},
      {"αβγδεζηθ x", 3.0F, "αβγ\nδεζ\nηθ\nx"},
      {"ab", 0.0F, "a\nb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(wrap_at_white_space(c.text, c.width, characters), c.wrapped);
  }
}

}  // namespace
}  // namespace kestry
