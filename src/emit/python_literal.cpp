#include "emit/python_literal.h"

#include "base/unicode_printable.h"
#include "base/utf8.h"

#include <fmt/format.h>

namespace kestry {

namespace {

// Printable code points only, outside ASCII's controls: what a raw literal can carry as is.
bool all_printable(std::string_view text) {
  // Checked first because next_code_point() below walks the text as UTF-8.
  if (!is_valid_utf8(text)) return false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = next_code_point(text, pos);
    // Tabs and line ends are refused too, so a raw literal stays on one line and shows all it
    // holds.
    if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && !is_printable(cp))) return false;
  }
  return true;
}

// Handles one code point. The short escapes come first; the rest is copied if printable, or
// written as the shortest numeric escape that holds it: 0x1b becomes \x1b.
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
  // A raw literal has no way to write its own quote, and a final backslash would take the closing
  // quote with it. Backslashes elsewhere are fine: C:\data becomes r"C:\data".
  const bool raw = all_printable(text) && text.find('"') == std::string_view::npos &&
                   (text.empty() || text.back() != '\\');
  if (raw) return "r\"" + std::string(text) + "\"";
  return python_string_literal(text);
}

std::string python_raw_triple_or_escaped(std::string_view text) {
  // Single and double quotes may appear inside, but not three double quotes in a row, nor one at
  // the end, which would run into the closing three. Text with a backslash takes the escaped form
  // here.
  const bool raw = all_printable(text) && text.find('\\') == std::string_view::npos &&
                   text.find("\"\"\"") == std::string_view::npos &&
                   (text.empty() || text.back() != '"');
  if (raw) return "r\"\"\"" + std::string(text) + "\"\"\"";
  return python_string_literal(text);
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\f'; }

// Gives none on the first character that is not a hex digit. Callers pass at most eight digits,
// which just fit a 32-bit unsigned.
std::optional<unsigned> hex_value(std::string_view digits) {
  unsigned value = 0;
  for (char c : digits) {
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + d;
  }
  return value;
}

// One escape after its backslash, at `at` in `body`, appended to `out`; `at` moves past it.
bool read_escape(std::string_view body, std::size_t& at, std::string& out) {
  const char c = body[at++];
  const auto code_point = [&](std::size_t width) {
    if (body.size() - at < width) return false;
    const auto value = hex_value(body.substr(at, width));
    at += width;
    if (!value || *value > 0x10ffff) return false;
    // \xff means the code point U+00FF, which is appended as two UTF-8 bytes, not as the single
    // byte ff.
    if (width == 2) {
      append_code_point(out, static_cast<char32_t>(*value));
    } else if (*value >= 0xdc80 && *value <= 0xdcff) {
      out += static_cast<char>(*value - 0xdc00);  // a byte that is not UTF-8, as Python keeps it
    } else if (*value >= 0xd800 && *value <= 0xdfff) {
      return false;
    } else {
      append_code_point(out, static_cast<char32_t>(*value));
    }
    return true;
  };
  switch (c) {
    case '\n':
      return true;  // a line continued
    case '\\':
    case '\'':
    case '"':
      out += c;
      return true;
    case 'a':
      out += '\a';
      return true;
    case 'b':
      out += '\b';
      return true;
    case 'f':
      out += '\f';
      return true;
    case 'n':
      out += '\n';
      return true;
    case 'r':
      out += '\r';
      return true;
    case 't':
      out += '\t';
      return true;
    case 'v':
      out += '\v';
      return true;
    case 'x':
      return code_point(2);
    case 'u':
      return code_point(4);
    case 'U':
      return code_point(8);
    case 'N':
      return false;  // a character by its Unicode name: not read here
    default:
      break;
  }
  // An octal escape takes up to three digits and stops early at any other character: \101 is 1 *
  // 64 + 0 * 8 + 1 = 65, the letter A.
  if (c >= '0' && c <= '7') {
    unsigned value = static_cast<unsigned>(c - '0');
    for (int i = 0; i < 2 && at < body.size() && body[at] >= '0' && body[at] <= '7'; ++i) {
      value = value * 8 + static_cast<unsigned>(body[at++] - '0');
    }
    append_code_point(out, static_cast<char32_t>(value));
    return true;
  }
  // Python keeps an escape it does not know as the backslash and the character.
  out += '\\';
  // If c begins a multi-byte character, the caller's loop copies the bytes that follow it.
  out += c;
  return true;
}

}  // namespace

// Returns the value only if the whole source is a single literal. Anything else gives none: a
// prefix other than r or u, a missing closing quote or an escape that cannot be read.
std::optional<std::string> read_python_string_literal(std::string_view source) {
  if (!is_valid_utf8(source)) return std::nullopt;
  std::size_t at = 0;
  const auto skip_white = [&] {
    while (at < source.size() &&
           (is_blank(source[at]) || source[at] == '\n' || source[at] == '\r')) {
      ++at;
    }
  };
  skip_white();
  bool raw = false;
  if (at < source.size() && (source[at] == 'r' || source[at] == 'R')) {
    raw = true;
    ++at;
  } else if (at < source.size() && (source[at] == 'u' || source[at] == 'U')) {
    ++at;
  }
  if (at >= source.size() || (source[at] != '"' && source[at] != '\'')) return std::nullopt;
  const char quote = source[at];
  const std::string triple(3, quote);
  // An empty literal is not taken for a triple quote: for "" alone the three-character slice has
  // only two, so one quote opens and the next closes.
  const bool long_form = source.substr(at, 3) == triple;
  // closing may point into triple, which therefore has to live as long as the loop that uses it.
  const std::string_view closing = long_form ? std::string_view(triple) : source.substr(at, 1);
  at += closing.size();
  std::string value;
  while (true) {
    if (at >= source.size()) return std::nullopt;
    if (source.substr(at, closing.size()) == closing) {
      at += closing.size();
      break;
    }
    const char c = source[at];
    // A short literal cannot span lines by a bare line end; a backslash before a newline is
    // handled further down.
    if (!long_form && (c == '\n' || c == '\r')) return std::nullopt;
    if (c != '\\') {
      value += c;
      ++at;
      continue;
    }
    // Guarantees the character that both the raw branch and read_escape() take after the
    // backslash.
    if (at + 1 >= source.size()) return std::nullopt;
    if (raw) {
      // A raw literal keeps the backslash and the character after it, which it does not end on.
      value += source.substr(at, 2);
      at += 2;
      continue;
    }
    ++at;
    if (!read_escape(source, at, value)) return std::nullopt;
  }
  // After it: blanks, a comment, line ends; nothing else.
  while (at < source.size()) {
    const char c = source[at];
    if (is_blank(c) || c == '\n' || c == '\r') {
      ++at;
    } else if (c == '#') {
      while (at < source.size() && source[at] != '\n') ++at;
    } else {
      // This also refuses a second literal after the first, which Python itself would join to it.
      return std::nullopt;
    }
  }
  return value;
}

}  // namespace kestry
