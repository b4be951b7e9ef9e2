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
    out.append(piece, 1, piece.size() - 2);
    if (nul == std::string_view::npos) break;
    out += "\\0";
    start = nul + 1;
  }
  out += '"';
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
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
