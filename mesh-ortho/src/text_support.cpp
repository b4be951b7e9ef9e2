#include "text_support.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace mesh_ortho {
namespace {

std::string non_finite_text(double value) {
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-inf" : "inf";
}

std::string chars(double value, std::chars_format format, std::optional<int> precision) {
  // Large enough for any double in fixed notation with up to 64 decimals.
  std::array<char, 400> buffer{};
  auto result = precision ? std::to_chars(buffer.data(),
                                          buffer.data() + buffer.size(),
                                          value,
                                          format,
                                          *precision)
                          : std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, format);
  if (result.ec != std::errc()) return non_finite_text(value);
  return std::string(buffer.data(), result.ptr);
}

// Decodes one scalar value at `i`; returns its length (0 when invalid).
std::size_t utf8_length(std::string_view s, std::size_t i, char32_t& cp) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t len = 0;
  char32_t min = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    min = 0x80;
    cp = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    min = 0x800;
    cp = c & 0x0Fu;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    min = 0x10000;
    cp = c & 0x07u;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3Fu);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// For a decimal text that from_chars found out of range: true when it is too large (an
// overflow), false when too small. Order of magnitude from the first significant digit.
bool overflows(std::string_view body) {
  std::int64_t point = -1;
  std::int64_t first = -1;
  std::size_t i = 0;
  std::int64_t position = 0;
  for (; i < body.size() && body[i] != 'e' && body[i] != 'E'; ++i) {
    if (body[i] == '.') {
      point = position;
      continue;
    }
    if (first < 0 && body[i] != '0') first = position;
    ++position;
  }
  if (point < 0) point = position;
  std::int64_t exponent = 0;
  if (i < body.size()) {
    std::size_t k = i + 1;
    bool negative = false;
    if (k < body.size() && (body[k] == '+' || body[k] == '-')) negative = body[k++] == '-';
    for (; k < body.size(); ++k) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (body[k] - '0');
    }
    if (negative) exponent = -exponent;
  }
  if (first < 0) return false;
  return (point - first) + exponent > 0;
}

template <class T>
std::optional<T> parse_float(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body.empty()) return std::nullopt;
  if (iequals_ascii(body, "inf") || iequals_ascii(body, "infinity")) {
    const T inf = std::numeric_limits<T>::infinity();
    return negative ? -inf : inf;
  }
  if (iequals_ascii(body, "nan")) {
    const T nan = std::numeric_limits<T>::quiet_NaN();
    return negative ? -nan : nan;
  }
  for (char c : body) {
    if (!(is_digit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) {
      return std::nullopt;
    }
  }
  if (body[0] == '+' || body[0] == '-') return std::nullopt;
  T value{};
  const char* end = body.data() + body.size();
  auto [ptr, ec] = std::from_chars(body.data(), end, value, std::chars_format::general);
  if (ptr != end) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    value = overflows(body) ? std::numeric_limits<T>::infinity() : T(0);
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace

std::string number_text(double value) {
  if (!std::isfinite(value)) return non_finite_text(value);
  return chars(value, std::chars_format::fixed, std::nullopt);
}

std::string fixed_text(double value, int decimals) {
  if (!std::isfinite(value)) return non_finite_text(value);
  return chars(value, std::chars_format::fixed, decimals);
}

std::string signed_fixed_text(double value, int decimals) {
  std::string text = fixed_text(value, decimals);
  if (text.empty() || text[0] == '-' || std::isnan(value)) return text;
  return "+" + text;
}

std::string debug_float_text(double value) {
  if (!std::isfinite(value)) return non_finite_text(value);
  const double magnitude = std::fabs(value);
  if (magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 1e16)) {
    std::string text = chars(value, std::chars_format::fixed, std::nullopt);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
  }
  // Shortest scientific digits, with the exponent as a plain signed integer (1e-5, 1.5e16).
  std::string text = chars(value, std::chars_format::scientific, std::nullopt);
  const auto e = text.find('e');
  std::string mantissa = text.substr(0, e);
  std::string exponent = text.substr(e + 1);
  bool negative = false;
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    negative = exponent[0] == '-';
    exponent.erase(0, 1);
  }
  while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
  return mantissa + "e" + (negative ? "-" : "") + exponent;
}

std::string display_path(const std::filesystem::path& path) {
  const std::string& s = path.native();
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp = 0;
    const std::size_t len = utf8_length(s, i, cp);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s, i, len);
      i += len;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    // Eight ASCII bytes at a time: the common case for OBJ text.
    while (i + 8 <= n) {
      std::uint64_t word = 0;
      for (int k = 0; k < 8; ++k) {
        word |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[i + k])) << (8 * k);
      }
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    char32_t cp = 0;
    const std::size_t len = utf8_length(text, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string_view trim_unicode(std::string_view text) {
  // Leading.
  while (!text.empty()) {
    char32_t cp = 0;
    const std::size_t len = utf8_length(text, 0, cp);
    if (len == 0 || !is_white_space(cp)) break;
    text.remove_prefix(len);
  }
  // Trailing: step back over continuation bytes to the start of the last scalar value.
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t cp = 0;
    const std::size_t len = utf8_length(text, start, cp);
    if (len == 0 || start + len != text.size() || !is_white_space(cp)) break;
    text.remove_suffix(len);
  }
  return text;
}

std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    std::size_t len = utf8_length(text, i, cp);
    if (len == 0) {
      cp = 0xFFFD;
      len = 1;
    }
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
      case 0:
        out += "\\0";
        break;
      default: {
        const bool control = cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0);
        if (control) {
          static constexpr char HEX[] = "0123456789abcdef";
          std::string digits;
          for (char32_t v = cp; v != 0; v >>= 4) digits.insert(digits.begin(), HEX[v & 0xF]);
          out += "\\u{" + digits + "}";
        } else if (cp == 0xFFFD && len == 1) {
          out += "\xEF\xBF\xBD";
        } else {
          out.append(text, i, len);
        }
      }
    }
    i += len;
  }
  out += '"';
  return out;
}

std::optional<double> parse_f64(std::string_view text) { return parse_float<double>(text); }

std::optional<float> parse_f32(std::string_view text) { return parse_float<float>(text); }

std::optional<std::int64_t> parse_i64(std::string_view text) {
  bool negative = false;
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
  }
  // Parse the magnitude unsigned so that the most negative value fits.
  std::uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  if (negative) {
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(0 - magnitude);
  }
  if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(magnitude);
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace mesh_ortho
