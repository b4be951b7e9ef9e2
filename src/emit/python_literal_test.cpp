/*
 * Checks the writers and the reader of Python string literals against tables of hand-written
 * cases. The first test sends one text through the escaped form, its body and both raw forms; the
 * second hands source text to the reader and compares the value, or the absence of one. A row does
 * not depend on its neighbours, and its name is traced so that a failure tells which one broke.
 */
#include "emit/python_literal.h"

#include <gtest/gtest.h>

namespace kestry {
namespace {

// Expected literals follow Python's own escape rules (the oracle test evaluates them).
TEST(PythonLiteral, EscapesEverythingThatCouldEndOrBendTheLiteral) {
  // The two raw columns hold the escaped literal wherever the raw form cannot carry the text. For
  // a"b the r"..." form falls back to escapes while the triple-quoted form stays raw, so the
  // columns differ within one row.
  struct Case {
    std::string name;
    std::string text;
    std::string escaped;     // python_string_literal
    std::string raw_single;  // python_raw_or_escaped
    std::string raw_triple;  // python_raw_triple_or_escaped
  };
  // The control-character row passes its length, 3, to std::string: built from the pointer alone,
  // the text would stop at its leading NUL and come out empty.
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
    // The body is the literal without its first and last character, so an expected literal needs
    // both quotes; "" has size 2 and leaves an empty body.
    EXPECT_EQ(python_string_body(c.text), c.escaped.substr(1, c.escaped.size() - 2));
    EXPECT_EQ(python_raw_or_escaped(c.text), c.raw_single);
    EXPECT_EQ(python_raw_triple_or_escaped(c.text), c.raw_triple);
  }
}

// What an operator may write after "CRS_WKT =": every form is read as Python reads it (the
// values were checked with Python's ast.literal_eval), and anything that is not one string
// literal is none.
TEST(PythonLiteral, ReadsOneLiteralAsPythonDoes) {
  struct Case {
    std::string name;
    std::string source;
    std::optional<std::string> value;
  };
  // In the escapes row \x41 and \101 both read as A, a backslash before a line break vanishes with
  // the break, and the unknown \q keeps its backslash. The expected value is split before "Ae"
  // because a C++ \x escape takes all hex digits that follow.
  const std::vector<Case> cases = {
      {"raw triple over lines",
       " r\"\"\"PROJCRS[\"a\",\n    UNIT[\"metre\",1]]\"\"\"",
       "PROJCRS[\"a\",\n    UNIT[\"metre\",1]]"},
      {"single quotes", "'PROJCS[\"b\"]'", "PROJCS[\"b\"]"},
      {"triple single quotes", "'''x\ny'''", "x\ny"},
      {"upper-case raw prefix", "R'a\\b'", "a\\b"},
      {"u prefix", "u\"a\"", "a"},
      {"comment after", "r\"\"\"x\"\"\"  # the grid of the site", "x"},
      {"escapes",
       "\"a\\tb\\\\c\\\"d\\x41\\u00e9\\101\\\ne\\q\"",
       "a\tb\\c\"dA\xC3\xA9"
       "Ae\\q"},
      {"raw keeps an escaped quote", "r\"a\\\"b\"", "a\\\"b"},
      {"two literals joined", "\"a\" \"b\"", std::nullopt},
      {"in brackets", "(\"a\")", std::nullopt},
      {"bytes", "b\"a\"", std::nullopt},
      {"f-string", "f\"a\"", std::nullopt},
      {"code after", "\"a\"\nimport os", std::nullopt},
      {"line break in one-quote literal", "\"a\nb\"", std::nullopt},
      {"not closed", "r\"\"\"a\"\"", std::nullopt},
      {"named character", "\"\\N{DEGREE SIGN}\"", std::nullopt},
      {"a name", "LOCAL_GRID_WKT", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Optionals are compared, so an empty string read and a refusal are different results.
    EXPECT_EQ(read_python_string_literal(c.source), c.value);
  }
}

}  // namespace
}  // namespace kestry
