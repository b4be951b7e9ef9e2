#pragma once

// Canonical equivalence of UTF-8 texts: two spellings of one text that differ only in whether
// accented letters are written whole or as a letter and its marks (a Mac spells the names of
// the files it copies decomposed) compare equal through their canonical decomposition (NFD).

#include <string>
#include <string_view>

namespace kestry {

// The canonical decomposition of valid UTF-8 text, its marks in canonical order.
[[nodiscard]] std::string canonical_decomposition(std::string_view utf8);

// Whether `a` and `b` are one text in two normal forms (or the same bytes). Text that is not
// valid UTF-8 is equivalent only to the same bytes.
[[nodiscard]] bool canonically_equivalent(std::string_view a, std::string_view b);

}  // namespace kestry
