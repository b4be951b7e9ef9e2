#include "base/number_parse.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace kestry {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignore_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower[i]) return false;
  }
  return true;
}

// What the grammar check learns on its way: whether any digit is not zero, and the decimal
// exponent of the first such digit (saturated), which tells overflow from underflow.
struct Scan {
  bool ok = false;
  bool nonzero = false;
  std::int64_t lead_exp10 = 0;
};

Scan scan_decimal(std::string_view t) {
  Scan s;
  std::size_t i = 0;
  std::size_t int_digits = 0;
  std::size_t frac_digits = 0;
  std::int64_t first_pos = 0;  // exponent of the first non-zero digit before the "e" part
  std::int64_t int_count = 0;
  while (i < t.size() && is_digit(t[i])) {
    if (!s.nonzero && t[i] != '0') {
      s.nonzero = true;
      first_pos = int_count;
    }
    ++int_count;
    ++int_digits;
    ++i;
  }
  std::int64_t frac_index = 0;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_digit(t[i])) {
      ++frac_index;
      if (!s.nonzero && t[i] != '0') {
        s.nonzero = true;
        first_pos = -frac_index;
      }
      ++frac_digits;
      ++i;
    }
  }
  if (int_digits == 0 && frac_digits == 0) return s;
  // The digit at integer position k (0-based from the left) stands for 10^(int_count-1-k).
  std::int64_t lead = first_pos >= 0 ? int_count - 1 - first_pos : first_pos;
  std::int64_t exp = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
      neg = t[i] == '-';
      ++i;
    }
    std::size_t exp_digits = 0;
    constexpr std::int64_t CAP = std::int64_t{1} << 40;
    while (i < t.size() && is_digit(t[i])) {
      if (exp < CAP) exp = exp * 10 + (t[i] - '0');
      ++exp_digits;
      ++i;
    }
    if (exp_digits == 0) return s;
    if (neg) exp = -exp;
  }
  if (i != t.size()) return s;
  s.ok = true;
  s.lead_exp10 = lead + exp;
  return s;
}

}  // namespace

std::optional<double> parse_double(std::string_view text, FloatSyntax syntax) {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    if (body.front() == '+' && !syntax.allow_plus) return std::nullopt;
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (syntax.allow_special) {
    if (equals_ignore_case(body, "inf") || equals_ignore_case(body, "infinity")) {
      return sign * std::numeric_limits<double>::infinity();
    }
    if (equals_ignore_case(body, "nan")) {
      return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
    }
  }
  Scan scan = scan_decimal(body);
  if (!scan.ok) return std::nullopt;
  double value = 0.0;
  auto res = std::from_chars(body.data(), body.data() + body.size(), value);
  if (res.ec == std::errc::result_out_of_range) {
    // std::from_chars reports both ends of the range the same way; the position of the first
    // significant digit says which end was passed.
    value = (scan.nonzero && scan.lead_exp10 > 0) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (res.ec != std::errc() || res.ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::expected<double, FloatParseError> parse_finite_double(std::string_view text,
                                                           FloatSyntax syntax) {
  std::optional<double> value = parse_double(text, syntax);
  if (!value) return std::unexpected(FloatParseError::NotANumber);
  if (!std::isfinite(*value)) return std::unexpected(FloatParseError::NonFinite);
  return *value;
}

}  // namespace kestry
