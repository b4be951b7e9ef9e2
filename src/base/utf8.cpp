#include "base/utf8.h"

#include "base/number_text.h"
#include "base/unicode_printable.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace kestry {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// One step of validation at `pos`: the length of the valid sequence there, or the error.
// The accepted second bytes are those of the Unicode table of well-formed sequences, so an
// error's length is the maximal subpart that could have started a valid sequence.
struct Step {
  std::size_t len = 0;                    // > 0: a valid sequence of this many bytes
  std::optional<std::uint8_t> error_len;  // len == 0: invalid (with a length) or truncated
};

Step step_at(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return {1, {}};
  std::size_t width = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0, std::uint8_t{1}};
  }
  for (std::size_t k = 1; k < width; ++k) {
    if (pos + k >= s.size()) return {0, std::nullopt};
    const unsigned char b = byte(pos + k);
    const bool ok = k == 1 ? (b >= lo && b <= hi) : is_continuation(b);
    if (!ok) return {0, static_cast<std::uint8_t>(k)};
  }
  return {width, {}};
}

char32_t decode_valid(std::string_view s, std::size_t pos, std::size_t len) {
  const auto byte = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(s[i]));
  };
  switch (len) {
    case 1:
      return byte(pos);
    case 2:
      return ((byte(pos) & 0x1F) << 6) | (byte(pos + 1) & 0x3F);
    case 3:
      return ((byte(pos) & 0x0F) << 12) | ((byte(pos + 1) & 0x3F) << 6) | (byte(pos + 2) & 0x3F);
    default:
      return ((byte(pos) & 0x07) << 18) | ((byte(pos + 1) & 0x3F) << 12) |
             ((byte(pos + 2) & 0x3F) << 6) | (byte(pos + 3) & 0x3F);
  }
}

// The code point ending just before `end`, and where it starts; invalid bytes read as U+FFFD.
char32_t previous_code_point(std::string_view text, std::size_t end, std::size_t& start) {
  std::size_t pos = end - 1;
  for (int back = 0; pos > 0 && back < 3 && is_continuation(static_cast<unsigned char>(text[pos]));
       ++back) {
    --pos;
  }
  Step st = step_at(text, pos);
  if (st.len == end - pos) {
    start = pos;
    return decode_valid(text, pos, st.len);
  }
  start = end - 1;
  return REPLACEMENT;
}

void append_hex(std::string& out, char32_t cp) {
  constexpr std::string_view HEX = "0123456789abcdef";
  std::array<char, 8> digits{};
  std::size_t n = 0;
  do {
    digits[n++] = HEX[cp & 0xF];
    cp >>= 4;
  } while (cp != 0);
  while (n > 0) out.push_back(digits[--n]);
}

}  // namespace

std::optional<Utf8Error> find_utf8_error(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // Export tables are almost all ASCII: skip eight such bytes at a time.
    while (bytes.size() - pos >= 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + pos, sizeof word);
      if (word & 0x8080808080808080ull) break;
      pos += 8;
    }
    if (pos >= bytes.size()) break;
    Step st = step_at(bytes, pos);
    if (st.len == 0) return Utf8Error{pos, st.error_len};
    pos += st.len;
  }
  return std::nullopt;
}

void append_code_point(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view bytes) { return !find_utf8_error(bytes).has_value(); }

std::string format_utf8_error(const Utf8Error& error) {
  if (error.error_len) {
    return "invalid utf-8 sequence of " + format_uint(*error.error_len) + " bytes from index " +
           format_uint(error.valid_up_to);
  }
  return "incomplete utf-8 byte sequence from index " + format_uint(error.valid_up_to);
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  Step st = step_at(text, pos);
  if (st.len > 0) {
    char32_t cp = decode_valid(text, pos, st.len);
    pos += st.len;
    return cp;
  }
  pos += st.error_len ? *st.error_len : text.size() - pos;
  return REPLACEMENT;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    Step st = step_at(bytes, pos);
    if (st.len > 0) {
      out.append(bytes, pos, st.len);
      pos += st.len;
    } else {
      append_code_point(out, REPLACEMENT);
      pos += st.error_len ? *st.error_len : bytes.size() - pos;
    }
  }
  return out;
}

bool is_unicode_white_space(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_white_space_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    if (!is_unicode_white_space(next_code_point(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_white_space_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = 0;
    if (!is_unicode_white_space(previous_code_point(text, end, start))) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
  return trim_white_space_end(trim_white_space_start(text));
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  std::size_t piece_start = std::string_view::npos;
  while (pos < text.size()) {
    std::size_t next = pos;
    const bool space = is_unicode_white_space(next_code_point(text, next));
    if (space && piece_start != std::string_view::npos) {
      pieces.push_back(text.substr(piece_start, pos - piece_start));
      piece_start = std::string_view::npos;
    } else if (!space && piece_start == std::string_view::npos) {
      piece_start = pos;
    }
    pos = next;
  }
  if (piece_start != std::string_view::npos) pieces.push_back(text.substr(piece_start));
  return pieces;
}

std::string quote_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = next_code_point(text, pos);
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        if (is_printable(cp)) {
          append_code_point(out, cp);
        } else {
          out += "\\u{";
          append_hex(out, cp);
          out.push_back('}');
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string display_path(const std::filesystem::path& path) {
  // A path is shown inside a line of text: a line break or a tab in a name must not split the
  // line or pass for the space between two words. Only control characters and the Unicode
  // line and paragraph separators (which break a line in many viewers) are quoted, none of
  // which a photo name holds, so a name shown is still the name the package files use.
  const std::string& bytes = path.native();
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const char32_t cp = next_code_point(bytes, pos);
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) {
      return quote_text(bytes);
    }
  }
  return decode_utf8_lossy(bytes);
}

}  // namespace kestry
