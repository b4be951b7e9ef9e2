#include "emit/python_literal.h"

#include <gtest/gtest.h>

namespace kestry {
namespace {

// Expected literals follow Python's own escape rules (the oracle test evaluates them).
TEST(PythonLiteral, EscapesEverythingThatCouldEndOrBendTheLiteral) {
  struct Case {
    std::string name;
    std::string text;
    std::string escaped;     // python_string_literal
    std::string raw_single;  // python_raw_or_escaped
    std::string raw_triple;  // python_raw_triple_or_escaped
  };
  const std::vector<Case> cases = {
      {"plain", "Site 4", R"("Site 4")", R"(r"Site 4")", R"(r"""Site 4""")"},
      {"empty", "", R"("")", R"(r"")", R"(r"""""")"},
      {"quote", "a\"b", R"("a\"b")", R"("a\"b")", R"(r"""a"b""")"},
      {"three quotes", "x\"\"\"y", R"("x\"\"\"y")", R"("x\"\"\"y")", R"("x\"\"\"y")"},
      {"quote at the end", "a\"", R"("a\"")", R"("a\"")", R"("a\"")"},
      {"backslash inside",
       "C:\\Jobs\\x",
       R"("C:\\Jobs\\x")",
       R"(r"C:\Jobs\x")",
       R"("C:\\Jobs\\x")"},
      {"backslash at the end", "dir\\", R"("dir\\")", R"("dir\\")", R"("dir\\")"},
      {"line breaks and tab",
       "a\nb\rc\td",
       R"("a\nb\rc\td")",
       R"("a\nb\rc\td")",
       R"("a\nb\rc\td")"},
      {"C0 controls and DEL",
       std::string("\0\x1f\x7f", 3),
       R"("\x00\x1f\x7f")",
       R"("\x00\x1f\x7f")",
       R"("\x00\x1f\x7f")"},
      {"printable beyond ASCII",
       "S\xC3\xA9te \xE2\x82\xAC",
       "\"S\xC3\xA9te \xE2\x82\xAC\"",
       "r\"S\xC3\xA9te \xE2\x82\xAC\"",
       "r\"\"\"S\xC3\xA9te \xE2\x82\xAC\"\"\""},
      {"C1 control NEL", "a\xC2\x85", R"("a\x85")", R"("a\x85")", R"("a\x85")"},
      {"right-to-left override", "a\xE2\x80\xAE", R"("a\u202e")", R"("a\u202e")", R"("a\u202e")"},
      {"line separator", "a\xE2\x80\xA8", R"("a\u2028")", R"("a\u2028")", R"("a\u2028")"},
      {"astral format character",
       "\xF3\xA0\x80\x81",
       R"("\U000e0001")",
       R"("\U000e0001")",
       R"("\U000e0001")"},
      {"byte that is not UTF-8", "a\xFF", R"("a\udcff")", R"("a\udcff")", R"("a\udcff")"},
      {"truncated sequence",
       "a\xE2\x82",
       R"("a\udce2\udc82")",
       R"("a\udce2\udc82")",
       R"("a\udce2\udc82")"},
      {"surrogate encoded in UTF-8",
       "\xED\xA0\x80z",
       R"("\udced\udca0\udc80z")",
       R"("\udced\udca0\udc80z")",
       R"("\udced\udca0\udc80z")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(python_string_literal(c.text), c.escaped);
    EXPECT_EQ(python_string_body(c.text), c.escaped.substr(1, c.escaped.size() - 2));
    EXPECT_EQ(python_raw_or_escaped(c.text), c.raw_single);
    EXPECT_EQ(python_raw_triple_or_escaped(c.text), c.raw_triple);
  }
}

}  // namespace
}  // namespace kestry
