#include "base/number_text.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <string_view>

namespace kestry {
namespace {

// Large enough for any shortest or precision-limited scientific text of a double
// ("-d." + 17 digits + "e-324", or "-d." + n digits + "e-324" for the n callers use).
constexpr std::size_t SCI_BUFFER = 64;

std::string special_text(double x) {
  if (std::isnan(x)) return "NaN";
  return std::signbit(x) ? "-inf" : "inf";
}

// The shortest round-trip digits of a finite double: its sign, the significant digits without
// a point, and the decimal exponent of the first digit (x = d.ddd x 10^exp10).
struct Shortest {
  bool negative = false;
  std::string digits;
  int exp10 = 0;
};

Shortest shortest_digits(double x) {
  std::array<char, SCI_BUFFER> buf{};
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::scientific);
  assert(res.ec == std::errc());
  std::string_view text(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
  Shortest s;
  if (!text.empty() && text.front() == '-') {
    s.negative = true;
    text.remove_prefix(1);
  }
  std::size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') s.digits.push_back(c);
  }
  std::string_view exp_text = text.substr(e + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), s.exp10);
  return s;
}

// d.ddd x 10^e laid out without an exponent.
std::string positional(const Shortest& s) {
  std::string out;
  if (s.negative) out.push_back('-');
  const int n = static_cast<int>(s.digits.size());
  if (s.exp10 < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-s.exp10 - 1), '0');
    out += s.digits;
  } else if (n <= s.exp10 + 1) {
    out += s.digits;
    out.append(static_cast<std::size_t>(s.exp10 + 1 - n), '0');
  } else {
    out.append(s.digits, 0, static_cast<std::size_t>(s.exp10 + 1));
    out.push_back('.');
    out.append(s.digits, static_cast<std::size_t>(s.exp10 + 1));
  }
  return out;
}

// d[.ddd] "e" [sign] exponent, with "+" only when asked for.
std::string exponential(const Shortest& s, bool plus_sign) {
  std::string out;
  if (s.negative) out.push_back('-');
  out.push_back(s.digits[0]);
  if (s.digits.size() > 1) {
    out.push_back('.');
    out.append(s.digits, 1);
  }
  out.push_back('e');
  if (s.exp10 < 0) {
    out.push_back('-');
  } else if (plus_sign) {
    out.push_back('+');
  }
  out += std::to_string(s.exp10 < 0 ? -s.exp10 : s.exp10);
  return out;
}

std::string with_point(std::string text) {
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// The JSON number forms: positional for exponents -5 to 15, exponential otherwise.
std::string json_number(double x, bool plus_sign) {
  if (!std::isfinite(x)) return "null";
  Shortest s = shortest_digits(x);
  if (s.exp10 >= -5 && s.exp10 <= 15) return with_point(positional(s));
  return exponential(s, plus_sign);
}

// std::to_chars with a precision. Most values fit a small buffer; the widest fixed text of a
// double (about 310 digits before the point) gets a second, large one.
std::string to_chars_precision(double x, std::chars_format fmt, int n) {
  assert(n >= 0);
  std::string buf(static_cast<std::size_t>(n) + 40, '\0');
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), x, fmt, n);
  if (res.ec == std::errc::value_too_large) {
    buf.assign(static_cast<std::size_t>(n) + 340, '\0');
    res = std::to_chars(buf.data(), buf.data() + buf.size(), x, fmt, n);
  }
  assert(res.ec == std::errc());
  buf.resize(static_cast<std::size_t>(res.ptr - buf.data()));
  return buf;
}

// Rewrites the exponent of a std::to_chars scientific text ("e+05", "e-07") as the compact
// form: "-" when negative, no "+", no leading zeros ("e5", "e-7", "e0").
std::string compact_exponent(std::string text) {
  std::size_t e = text.find('e');
  std::string out = text.substr(0, e + 1);
  std::size_t i = e + 1;
  if (text[i] == '-') out.push_back('-');
  if (text[i] == '+' || text[i] == '-') ++i;
  while (i + 1 < text.size() && text[i] == '0') ++i;
  out.append(text, i);
  return out;
}

std::string add_plus(std::string text, double x) {
  if (!std::isnan(x) && (text.empty() || text.front() != '-')) text.insert(0, 1, '+');
  return text;
}

// A shortest text as an integer of decimal digits (most significant first) times 10^scale.
struct Decimal {
  bool negative = false;
  std::string digits;
  int scale = 0;
};

Decimal decimal_of(double x) {
  const Shortest s = shortest_digits(x);
  return {s.negative, s.digits, s.exp10 - static_cast<int>(s.digits.size()) + 1};
}

// The digits of `d` with `zeros` more at the end: the same value at a scale that much lower.
std::string scaled_digits(const Decimal& d, int zeros) {
  return d.digits + std::string(static_cast<std::size_t>(zeros), '0');
}

// Whether the digit string `a` is less than `b`, both without leading zeros but "0".
bool digits_less(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

std::string strip_leading_zeros(std::string d) {
  const auto first = d.find_first_not_of('0');
  return first == std::string::npos ? std::string("0") : d.substr(first);
}

std::string digits_sum(const std::string& a, const std::string& b) {
  std::string out;
  int carry = 0;
  for (std::size_t i = 0; i < std::max(a.size(), b.size()) || carry != 0; ++i) {
    const int x = i < a.size() ? a[a.size() - 1 - i] - '0' : 0;
    const int y = i < b.size() ? b[b.size() - 1 - i] - '0' : 0;
    const int sum = x + y + carry;
    out.push_back(static_cast<char>('0' + sum % 10));
    carry = sum / 10;
  }
  return strip_leading_zeros(std::string(out.rbegin(), out.rend()));
}

// a - b for a >= b.
std::string digits_minus(const std::string& a, const std::string& b) {
  std::string out;
  int borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    int x = a[a.size() - 1 - i] - '0' - borrow;
    const int y = i < b.size() ? b[b.size() - 1 - i] - '0' : 0;
    borrow = x < y ? 1 : 0;
    x += borrow * 10;
    out.push_back(static_cast<char>('0' + x - y));
  }
  return strip_leading_zeros(std::string(out.rbegin(), out.rend()));
}

std::string digits_times_five(const std::string& d) {
  std::string out;
  int carry = 0;
  for (auto it = d.rbegin(); it != d.rend(); ++it) {
    const int product = (*it - '0') * 5 + carry;
    out.push_back(static_cast<char>('0' + product % 10));
    carry = product / 10;
  }
  if (carry != 0) out.push_back(static_cast<char>('0' + carry));
  return strip_leading_zeros(std::string(out.rbegin(), out.rend()));
}

// x + y, exactly, at the finer of their two scales.
Decimal exact_sum(const Decimal& x, const Decimal& y) {
  const int scale = std::min(x.scale, y.scale);
  const std::string a = strip_leading_zeros(scaled_digits(x, x.scale - scale));
  const std::string b = strip_leading_zeros(scaled_digits(y, y.scale - scale));
  // Same signs add magnitudes, opposite signs subtract the smaller from the larger.
  Decimal sum;
  sum.scale = scale;
  if (x.negative == y.negative) {
    sum.digits = digits_sum(a, b);
    sum.negative = x.negative;
  } else if (digits_less(a, b)) {
    sum.digits = digits_minus(b, a);
    sum.negative = y.negative;
  } else {
    sum.digits = digits_minus(a, b);
    sum.negative = x.negative;
  }
  return sum;
}

// Positional, with the point `-scale` digits from the right and trailing fraction zeros
// dropped; zero is "0" whatever its sign.
std::string laid_out(const Decimal& d) {
  std::string magnitude = d.digits;
  if (magnitude == "0") return "0";
  if (d.scale >= 0) {
    magnitude.append(static_cast<std::size_t>(d.scale), '0');
  } else {
    const auto places = static_cast<std::size_t>(-d.scale);
    if (magnitude.size() <= places) magnitude.insert(0, places - magnitude.size() + 1, '0');
    magnitude.insert(magnitude.size() - places, 1, '.');
    while (magnitude.back() == '0') magnitude.pop_back();
    if (magnitude.back() == '.') magnitude.pop_back();
  }
  return d.negative ? "-" + magnitude : magnitude;
}

}  // namespace

std::string format_shortest_difference(double a, double b) {
  assert(std::isfinite(a) && std::isfinite(b));
  Decimal subtrahend = decimal_of(a);
  subtrahend.negative = !subtrahend.negative;
  return laid_out(exact_sum(decimal_of(b), subtrahend));
}

std::string format_shortest_midpoint(double a, double b) {
  assert(std::isfinite(a) && std::isfinite(b));
  Decimal sum = exact_sum(decimal_of(a), decimal_of(b));
  // Half of it is five times it, one decimal place further down.
  sum.digits = digits_times_five(sum.digits);
  sum.scale -= 1;
  return laid_out(sum);
}

std::string format_shortest(double x) {
  if (!std::isfinite(x)) return special_text(x);
  return positional(shortest_digits(x));
}

std::string format_float_text(double x) {
  if (!std::isfinite(x)) return special_text(x);
  return with_point(format_shortest(x));
}

std::string format_fixed(double x, int n) {
  if (!std::isfinite(x)) return special_text(x);
  return to_chars_precision(x, std::chars_format::fixed, n);
}

std::string format_signed(double x) { return add_plus(format_shortest(x), x); }

std::string format_signed_fixed(double x, int n) { return add_plus(format_fixed(x, n), x); }

std::string format_sci(double x, int n) {
  if (!std::isfinite(x)) return special_text(x);
  return compact_exponent(to_chars_precision(x, std::chars_format::scientific, n));
}

std::string format_exp3(double x) {
  if (!std::isfinite(x)) return special_text(x);
  // std::to_chars writes the exponent as C does: a sign and at least two digits.
  return to_chars_precision(x, std::chars_format::scientific, 3);
}

std::string format_manifest_json_number(double x) { return json_number(x, true); }

std::string format_stats_json_number(double x) { return json_number(x, false); }

std::string format_debug_float(double x) {
  if (!std::isfinite(x)) return special_text(x);
  const double a = std::fabs(x);
  Shortest s = shortest_digits(x);
  if ((a != 0.0 && a < 1e-4) || a >= 1e16) return exponential(s, false);
  return with_point(positional(s));
}

std::string format_six_digits(double x) {
  const double a = std::fabs(x);
  if (a < 2.2250738585072014e-308) return "0";
  if (!std::isfinite(x) || a < 1e-4 || a >= 1e6) return format_float_text(x);
  int decimals = 5;
  double m = a;
  while (m >= 10.0) {
    m /= 10.0;
    if (decimals > 0) --decimals;
  }
  while (m < 1.0) {
    m *= 10.0;
    ++decimals;
  }
  std::string text = to_chars_precision(x, std::chars_format::fixed, decimals);
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

std::string format_xmp_sci17(double x) {
  if (!std::isfinite(x)) return special_text(x);
  return compact_exponent(to_chars_precision(x, std::chars_format::scientific, 16));
}

std::string format_int(std::int64_t v) {
  std::array<char, 24> buf{};
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  return std::string(buf.data(), res.ptr);
}

std::string format_uint(std::uint64_t v) {
  std::array<char, 24> buf{};
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  return std::string(buf.data(), res.ptr);
}

}  // namespace kestry
