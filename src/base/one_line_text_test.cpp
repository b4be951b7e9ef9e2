/*
 * Runs one_line_text over texts that stay, are repaired or get quoted.
 */
#include "base/one_line_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

TEST(OneLineText, PrintableTextStaysAndALineBreakIsQuoted) {
  struct Case {
    std::string text;
    std::string want;
  };
  // The last literal is split because a hex escape would take the following b as another digit.
  const std::vector<Case> cases = {
      {"Site 4 \"north\"\tA", "Site 4 \"north\"\tA"},
      {"caf\xC3\xA9\xFF", "caf\xC3\xA9\xEF\xBF\xBD"},
      {"SITE\n0315", "\"SITE\\n0315\""},
      {"/out/a\rb", "\"/out/a\\rb\""},
      {"a\xE2\x80\xA8" "b", "\"a\\u{2028}b\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(one_line_text(c.text), c.want);
  }
}

}  // namespace
}  // namespace kestry
