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

}  // namespace objmerge::text
