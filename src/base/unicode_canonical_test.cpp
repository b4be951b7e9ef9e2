/*
 * Checks canonical equivalence on hand-picked pairs, each with the expected answer, and then the
 * exact decomposition of two texts. The pairs cover composed letters, Hangul, the order of marks,
 * compatibility characters and bytes that are not UTF-8.
 */
#include "base/unicode_canonical.h"

#include <string>

#include <gtest/gtest.h>

namespace kestry {
namespace {

TEST(UnicodeCanonical, OneTextInTwoNormalForms) {
  struct Case {
    const char* what;
    std::string a;
    std::string b;
    bool equivalent;
  };
  const Case cases[] = {
      {"a letter whole and as letter and mark", "Caf\u00e9", "Cafe\u0301", true},
      {"the Angstrom sign, the letter and the letter with its ring", "\u212b", "A\u030a", true},
      {"the letter with its ring and the Angstrom sign", "\u00c5", "\u212b", true},
      {"a Hangul syllable and its jamo", "\ud55c", "\u1112\u1161\u11ab", true},
      {"a Hangul syllable without a final", "\uac00", "\u1100\u1161", true},
      {"two marks of other classes in either order", "a\u0323\u0301", "a\u0301\u0323", true},
      {"a letter with two marks whole and in the other order", "\u1ec7", "e\u0302\u0323", true},
      {"two marks of one class keep their order", "a\u0301\u0300", "a\u0300\u0301", false},
      {"a letter and the letter with a mark", "e", "\u00e9", false},
      {"a compatibility ligature is not canonical", "\ufb01", "fi", false},
      {"the same bytes that are not UTF-8", "\xc3", "\xc3", true},
      {"bytes that are not UTF-8 and a letter", "\xc3", "\u00c3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(canonically_equivalent(c.a, c.b), c.equivalent);
    // Equivalence has to be symmetric, so each pair is also compared the other way round.
    EXPECT_EQ(canonically_equivalent(c.b, c.a), c.equivalent);
  }
  EXPECT_EQ(canonical_decomposition("Caf\u00e9_Camera1.PosC"), "Cafe\u0301_Camera1.PosC");
  // U+1EC7 ends up with the dot below (class 220) before the circumflex (class 230), because marks
  // are sorted by rising class.
  EXPECT_EQ(canonical_decomposition("\u1ec7"), "e\u0323\u0302");
}

}  // namespace
}  // namespace kestry
