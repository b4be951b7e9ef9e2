#include "emit/python_literal.h"

#include "base/unicode_printable.h"
#include "base/utf8.h"

#include <fmt/format.h>

namespace kestry {

namespace {

// Printable code points only, outside ASCII's controls: what a raw literal can carry as is.
bool all_printable(std::string_view text) {
  if (!is_valid_utf8(text)) return false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = next_code_point(text, pos);
    if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && !is_printable(cp))) return false;
  }
  return true;
}

void append_escaped(std::string& out, char32_t cp) {
  switch (cp) {
    case '\\':
      out += "\\\\";
      return;
    case '"':
      out += "\\\"";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  const bool ascii_printable = cp >= 0x20 && cp < 0x7f;
  if (ascii_printable || (cp >= 0x80 && is_printable(cp))) {
    append_code_point(out, cp);
  } else if (cp <= 0xff) {
    out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
  } else if (cp <= 0xffff) {
    out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
  } else {
    out += fmt::format("\\U{:08x}", static_cast<unsigned>(cp));
  }
}

}  // namespace

std::string python_string_body(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::string_view rest = text.substr(pos);
    const auto error = find_utf8_error(rest);
    const std::size_t valid = error ? error->valid_up_to : rest.size();
    const std::string_view good = rest.substr(0, valid);
    std::size_t at = 0;
    while (at < good.size()) append_escaped(out, next_code_point(good, at));
    pos += valid;
    if (!error) break;
    // The bytes of the invalid sequence, one surrogate escape each (all are 0x80 or above:
    // an ASCII byte is never part of a fault).
    const std::size_t bad = error->error_len ? *error->error_len : rest.size() - valid;
    for (std::size_t i = 0; i < bad; ++i) {
      out += fmt::format("\\udc{:02x}", static_cast<unsigned char>(text[pos + i]));
    }
    pos += bad;
  }
  return out;
}

std::string python_string_literal(std::string_view text) {
  return "\"" + python_string_body(text) + "\"";
}

std::string python_raw_or_escaped(std::string_view text) {
  const bool raw = all_printable(text) && text.find('"') == std::string_view::npos &&
                   (text.empty() || text.back() != '\\');
  if (raw) return "r\"" + std::string(text) + "\"";
  return python_string_literal(text);
}

std::string python_raw_triple_or_escaped(std::string_view text) {
  const bool raw = all_printable(text) && text.find('\\') == std::string_view::npos &&
                   text.find("\"\"\"") == std::string_view::npos &&
                   (text.empty() || text.back() != '"');
  if (raw) return "r\"\"\"" + std::string(text) + "\"\"\"";
  return python_string_literal(text);
}

}  // namespace kestry
