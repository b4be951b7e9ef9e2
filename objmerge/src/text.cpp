/*
 * Quotes names for messages, finds control characters in them and compares text without ASCII
 * case. All of it works on bytes, so multi-byte characters are matched by their encoded form.
 */
#include "text.h"

#include "base/utf8.h"

namespace objmerge::text {

std::string quoted(std::string_view s) {
  if (s.find('\0') == std::string_view::npos) return kestry::quote_text(s);
  std::string out = "\"";
  std::size_t start = 0;
  while (true) {
    const std::size_t nul = s.find('\0', start);
    const std::string piece =
        kestry::quote_text(s.substr(start, nul == s.npos ? s.npos : nul - start));
    // Each piece comes back with its own quotes, which are cut off here so that one pair surrounds
    // the whole: a, NUL, b becomes "a\0b".
    out.append(piece, 1, piece.size() - 2);
    if (nul == std::string_view::npos) break;
    out += "\\0";
    start = nul + 1;
  }
  out += '"';
  return out;
}

bool has_control_character(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7F) return true;
    // U+0080 to U+009F are C2 80 to C2 9F.
    if (b == 0xC2 && i + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

std::string control_character_refusal(std::string_view what, std::string_view name) {
  return std::string(what) + " names " + quoted(name) +
         ", which holds a control character; a name in the merged model may not";
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  // Folding never changes a length, so texts of different sizes cannot match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace objmerge::text
