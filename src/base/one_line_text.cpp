/*
 * Scans by code point; one character that neither prints nor is a tab gets the whole text quoted.
 */
#include "base/one_line_text.h"

#include "base/unicode_printable.h"
#include "base/utf8.h"

namespace kestry {

std::string one_line_text(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = next_code_point(text, pos);
    if (cp != U'\t' && !is_printable(cp)) return quote_text(text);
  }
  return decode_utf8_lossy(text);
}

}  // namespace kestry
