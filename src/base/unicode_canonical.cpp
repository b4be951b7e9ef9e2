/*
 * Breaks UTF-8 text down to its canonical decomposition, so that different spellings of the same
 * text compare equal as bytes. Code points are split by arithmetic for Hangul and by table for the
 * rest, then runs of combining marks are sorted by class. Both tables are searched by bisection
 * and must stay sorted by code point.
 */
#include "base/unicode_canonical.h"

#include "base/utf8.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kestry {
namespace {

struct CanonicalPair {
  char32_t cp;
  char32_t first;
  char32_t second;
};

struct CombiningRun {
  char32_t first;
  char32_t last;
  std::uint8_t ccc;
};

#include "base/unicode_canonical_table.inc"

// Hangul syllables decompose by arithmetic into two or three jamo.
constexpr char32_t S_BASE = 0xAC00;
constexpr char32_t L_BASE = 0x1100;
constexpr char32_t V_BASE = 0x1161;
// One below the first trailing jamo: a remainder of 0 means the syllable has none.
constexpr char32_t T_BASE = 0x11A7;
constexpr char32_t T_COUNT = 28;
constexpr char32_t N_COUNT = 21 * T_COUNT;
constexpr char32_t S_COUNT = 19 * N_COUNT;

void decompose(char32_t cp, std::vector<char32_t>& out) {
  if (cp >= S_BASE && cp < S_BASE + S_COUNT) {
    // U+D55C has index 10588: 10588 / 588 = 18 gives U+1112, the remainder 4 / 28 = 0 gives
    // U+1161, and 10588 % 28 = 4 gives U+11AB.
    const char32_t index = cp - S_BASE;
    out.push_back(L_BASE + index / N_COUNT);
    out.push_back(V_BASE + (index % N_COUNT) / T_COUNT);
    if (index % T_COUNT != 0) out.push_back(T_BASE + index % T_COUNT);
    return;
  }
  const auto* end = std::end(CANONICAL_DECOMPOSITIONS);
  const auto* it = std::lower_bound(
      std::begin(CANONICAL_DECOMPOSITIONS), end, cp, [](const CanonicalPair& p, char32_t c) {
        return p.cp < c;
      });
  if (it == end || it->cp != cp) {
    out.push_back(cp);
    return;
  }
  // A part may have an entry of its own, hence the recursion; a second of 0 marks a one-part
  // mapping.
  decompose(it->first, out);
  if (it->second != 0) decompose(it->second, out);
}

std::uint8_t combining_class(char32_t cp) {
  const auto* end = std::end(COMBINING_CLASSES);
  const auto* it = std::upper_bound(
      std::begin(COMBINING_CLASSES), end, cp, [](char32_t c, const CombiningRun& r) {
        return c < r.first;
      });
  if (it == std::begin(COMBINING_CLASSES)) return 0;
  // Only the last run starting at or before cp can hold it; a cp in the gap after that run gets 0.
  --it;
  return cp <= it->last ? it->ccc : 0;
}

}  // namespace

std::string canonical_decomposition(std::string_view utf8) {
  std::vector<char32_t> points;
  for (std::size_t pos = 0; pos < utf8.size();) decompose(next_code_point(utf8, pos), points);
  // Canonical order: each run of marks sorted by class, marks of one class keeping their order.
  for (std::size_t i = 0; i < points.size();) {
    if (combining_class(points[i]) == 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < points.size() && combining_class(points[end]) != 0) ++end;
    // U+0301 (class 230) followed by U+0323 (class 220) changes places.
    std::stable_sort(
        points.begin() + static_cast<std::ptrdiff_t>(i),
        points.begin() + static_cast<std::ptrdiff_t>(end),
        [](char32_t a, char32_t b) { return combining_class(a) < combining_class(b); });
    i = end;
  }
  std::string out;
  out.reserve(utf8.size());
  for (char32_t cp : points) append_code_point(out, cp);
  return out;
}

bool canonically_equivalent(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Malformed text therefore equals only the very same bytes.
  if (!is_valid_utf8(a) || !is_valid_utf8(b)) return false;
  return canonical_decomposition(a) == canonical_decomposition(b);
}

}  // namespace kestry
