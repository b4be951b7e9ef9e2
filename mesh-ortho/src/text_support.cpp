/*
 * Splits and trims text, checks UTF-8 and reads numbers, with a quick path for plain input and the
 * shared kestry functions for everything else. Both number readers first ask is_plain_decimal,
 * then try plain_value, and fall back to the shared parser when either declines. The quick paths
 * must give the same answers as the shared ones, since callers cannot tell which was taken.
 */
#include "text_support.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <limits>

#include "base/number_parse.h"
#include "base/utf8.h"

namespace mesh_ortho {

// Takes the next token off the front of rest: "  a b" gives "a" and leaves " b". The token points
// into the caller's text and must not outlive it. When only blanks remain, rest is emptied and
// token is left as it was.
bool next_token(std::string_view& rest, std::string_view& token) {
  std::size_t i = 0;
  while (i < rest.size() && is_ascii_space(rest[i])) ++i;
  if (i == rest.size()) {
    rest = {};
    return false;
  }
  std::size_t j = i;
  while (j < rest.size() && !is_ascii_space(rest[j])) ++j;
  token = rest.substr(i, j - i);
  rest.remove_prefix(j);
  return true;
}

// A line with plain ASCII at both ends is returned untouched. A byte of 0x80 or more at either end
// may belong to a Unicode space, so it takes the full trim.
std::string_view trim_line(std::string_view line) {
  if (line.empty()) return line;
  const auto first = static_cast<unsigned char>(line.front());
  const auto last = static_cast<unsigned char>(line.back());
  const bool plain_first = first < 0x80 && !is_ascii_space(line.front()) && first != 0x0B;
  const bool plain_last = last < 0x80 && !is_ascii_space(line.back()) && last != 0x0B;
  if (plain_first && plain_last) return line;
  return kestry::trim_white_space(line);
}

std::string join_rest(std::string_view rest) {
  std::string joined;
  std::string_view token;
  while (next_token(rest, token)) {
    if (!joined.empty()) joined += ' ';
    joined.append(token);
  }
  return joined;
}

bool is_valid_utf8_fast(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  unsigned char high = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    // The mask tests the top bit of eight bytes at once. Any hit restarts the full check from the
    // beginning, since a sequence may not be judged from its middle.
    if (word & 0x8080808080808080ull) return kestry::is_valid_utf8(text);
  }
  for (; i < n; ++i) high |= p[i];
  return (high & 0x80) == 0 || kestry::is_valid_utf8(text);
}

namespace {

// "[-]digits[.digits]" or "[-]digits." or "[-].digits": what std::from_chars reads exactly as
// the shared parser does.
bool is_plain_decimal(std::string_view text) {
  std::size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
  bool digit = false;
  bool point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  // At least one digit is required, so "-", "." and "-." are not numbers here.
  return digit;
}

template <class T>
std::optional<T> plain_value(std::string_view text) {
  T value{};
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  // A value out of range also gives none, which leaves the decision to the shared parser.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> parse_obj_f64(std::string_view text) {
  if (is_plain_decimal(text)) {
    if (auto value = plain_value<double>(text)) return value;
  }
  return kestry::parse_double(text);
}

std::optional<float> parse_f32(std::string_view text) {
  if (is_plain_decimal(text)) {
    if (auto value = plain_value<float>(text)) return value;
  }
  // The shared parser decides what is a number, and the value when it is special or beyond
  // the double range; the 32-bit value itself comes straight from the digits.
  const auto wide = kestry::parse_double(text);
  if (!wide) return std::nullopt;
  if (!std::isfinite(*wide) || *wide == 0.0) return static_cast<float>(*wide);
  std::string_view body = text;
  bool negative = false;
  // std::from_chars accepts no leading plus, so the sign is taken off here and put back at the
  // end.
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  float value = 0.0f;
  const char* end = body.data() + body.size();
  const auto [ptr, ec] = std::from_chars(body.data(), end, value, std::chars_format::general);
  if (ptr != end) return std::nullopt;
  // The value is left unchanged on a range error, so the double decides: 1e39 becomes infinity and
  // 1e-50 becomes zero.
  if (ec == std::errc::result_out_of_range) {
    // Beyond the 32-bit range: an infinity, or a zero below the smallest subnormal.
    value = std::fabs(*wide) > 1.0 ? std::numeric_limits<float>::infinity() : 0.0f;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace mesh_ortho
