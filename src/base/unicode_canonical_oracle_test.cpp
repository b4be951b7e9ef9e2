// Checks the canonical decomposition against Python's unicodedata.normalize("NFD"), an
// independent implementation: every code point that decomposes or carries a combining class,
// and a few thousand random short texts of them mixed with letters, in both normal forms.
#include "base/test_support.h"
#include "base/unicode_canonical.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace kestry {
namespace {

// The script keeps code points that have a canonical decomposition (a compatibility one starts
// with a '<' tag) or a nonzero combining class, and skips surrogates, which UTF-8 cannot encode.
// Hangul syllables decompose by arithmetic and have no entry there, so every seventh is added by
// hand. The fixed seed makes the random texts repeat. Both columns are hex, so no byte of a text
// can be taken for the tab or the line end.
constexpr const char* CANONICAL_ORACLE = R"PY(
import random, sys, unicodedata

marked = [c for c in map(chr, range(0x110000))
          if not 0xD800 <= ord(c) <= 0xDFFF
          and (unicodedata.decomposition(c) and not unicodedata.decomposition(c).startswith('<')
               or unicodedata.combining(c))]
texts = list(marked) + [chr(c) for c in range(0xAC00, 0xD7A4, 7)]
rng = random.Random(11)
pool = marked + list('aeoAZ_ ') + [chr(0xAC00 + k) for k in range(0, 11172, 97)]
for _ in range(4000):
    t = ''.join(rng.choice(pool) for _ in range(rng.randint(2, 6)))
    texts += [t, unicodedata.normalize('NFC', t)]
with open(sys.argv[1], 'w') as out:
    for t in texts:
        out.write(t.encode('utf-8').hex() + '\t' +
                  unicodedata.normalize('NFD', t).encode('utf-8').hex() + '\n')
)PY";

std::string from_hex(const std::string& hex) {
  std::string out;
  // Two digits make one byte: "c3a9" gives C3 A9. A single digit left at the end is dropped.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

TEST(UnicodeCanonicalOracle, DecompositionAgreesWithPython) {
  testing::TestFolder dir;
  {
    // The inner block closes the stream, so the whole script is on disk before Python opens it.
    std::ofstream script(dir / "oracle.py");
    script << CANONICAL_ORACLE;
  }
  const std::string cmd = std::string(KESTRY_PYTHON) + " " +
                          testing::shell_quote((dir / "oracle.py").string()) + " " +
                          testing::shell_quote((dir / "cases.txt").string());
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream cases(dir / "cases.txt");
  std::string line;
  std::size_t checked = 0;
  std::size_t wrong = 0;
  while (std::getline(cases, line)) {
    const std::size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const std::string text = from_hex(line.substr(0, tab));
    const std::string nfd = from_hex(line.substr(tab + 1));
    ++checked;
    // The counter moves only on a mismatch, and both checks share it: every mismatch counts, but
    // only the first ten are printed.
    if (canonical_decomposition(text) != nfd && ++wrong <= 10) {
      ADD_FAILURE() << "text " << line.substr(0, tab) << ": Python gives " << line.substr(tab + 1);
    }
    if (!canonically_equivalent(text, nfd) && ++wrong <= 10) {
      ADD_FAILURE() << "text " << line.substr(0, tab) << " is not taken for its NFD";
    }
  }
  // The 4000 random rounds write 8000 lines by themselves, so a larger count shows that the single
  // code points were read too.
  EXPECT_GT(checked, 8000u);
  EXPECT_EQ(wrong, 0u);
}

}  // namespace
}  // namespace kestry
