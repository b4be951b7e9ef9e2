#pragma once

#include <cstddef>
#include <cstdint>

#include "text_support.h"

// Shortcuts for the numbers that fill nearly every line of an OBJ tile: short plain decimals
// and positive indices. Each reads a token at `p` that ends at `end` or at an ASCII blank,
// and either gives exactly what the full parsers give for that token, or declines (returns
// nullptr) so that the caller takes the full path. They never report errors themselves.
// A digit run stops only at a non-digit, so the byte at `end` must be readable and not a
// digit (a BlockReader's lines end so).
namespace mesh_ortho::plain {

[[nodiscard]] constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A run of digits of any length: its value modulo 2^64 and its length. Scalar on purpose:
// tile numbers are short, and a word-at-a-time scan costs more than it saves on them.
[[nodiscard]] inline const char* digit_run(const char* p,
                                          std::uint64_t& value,
                                          std::size_t& count) {
  const char* first = p;
  std::uint64_t v = 0;
  // One unsigned test per digit: a byte below '0' wraps to a large value.
  for (unsigned d = static_cast<unsigned char>(*p) - unsigned{'0'}; d < 10;
       d = static_cast<unsigned char>(*++p) - unsigned{'0'}) {
    v = v * 10 + d;
  }
  value = v;
  count = static_cast<std::size_t>(p - first);
  return p;
}

// The digits of "[-]digits[.digits]" as one integer and the count of fraction digits; nullptr
// when the token has another form or more than 19 digits.
struct Decimal {
  std::uint64_t mantissa = 0;
  int fraction_digits = 0;
  bool negative = false;
};

[[nodiscard]] inline const char* scan_decimal(const char* p, const char* end, Decimal& d) {
  d.negative = *p == '-' && p != end;
  if (d.negative) ++p;
  std::uint64_t whole = 0;
  std::size_t whole_digits = 0;
  p = digit_run(p, whole, whole_digits);
  if (whole_digits == 0) return nullptr;
  std::uint64_t fraction = 0;
  std::size_t fraction_digits = 0;
  if (p != end && *p == '.') p = digit_run(p + 1, fraction, fraction_digits);
  if (p != end && !is_ascii_space(*p)) return nullptr;
  if (whole_digits + fraction_digits > 19) return nullptr;
  static constexpr std::uint64_t SCALE[] = {1,
                                            10,
                                            100,
                                            1000,
                                            10000,
                                            100000,
                                            1000000,
                                            10000000,
                                            100000000,
                                            1000000000,
                                            10000000000,
                                            100000000000,
                                            1000000000000,
                                            10000000000000,
                                            100000000000000,
                                            1000000000000000,
                                            10000000000000000,
                                            100000000000000000,
                                            1000000000000000000};
  d.mantissa = whole * SCALE[fraction_digits] + fraction;
  d.fraction_digits = static_cast<int>(fraction_digits);
  return p;
}

// A double. The integer of digits and the power of ten are both exact doubles when the
// digits stay below 2^53 and the power at most 10^22, so one IEEE division gives the
// correctly rounded value, which is what std::from_chars gives too.
[[nodiscard]] inline const char* read_f64(const char* p, const char* end, double& out) {
  static constexpr double POW10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                     1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  Decimal d;
  p = scan_decimal(p, end, d);
  if (p == nullptr || d.mantissa > (std::uint64_t{1} << 53) || d.fraction_digits > 22) {
    return nullptr;
  }
  const double value = static_cast<double>(d.mantissa) / POW10[d.fraction_digits];
  out = d.negative ? -value : value;
  return p;
}

// A 32-bit float, rounded once from the text: the same argument in single precision, where
// integers up to 2^24 and powers of ten up to 10^10 are exact.
[[nodiscard]] inline const char* read_f32(const char* p, const char* end, float& out) {
  static constexpr float POW10[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                    1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
  Decimal d;
  p = scan_decimal(p, end, d);
  if (p == nullptr || d.mantissa > (std::uint64_t{1} << 24) || d.fraction_digits > 10) {
    return nullptr;
  }
  const float value = static_cast<float>(d.mantissa) / POW10[d.fraction_digits];
  out = d.negative ? -value : value;
  return p;
}

// Decimal digits, at most 18 of them, stopping at any other character (which the caller
// checks); nullptr when there is no digit or too many.
[[nodiscard]] inline const char* read_index(const char* p, std::int64_t& out) {
  std::uint64_t value = 0;  // wraps harmlessly past 18 digits, which are declined
  std::size_t count = 0;
  p = digit_run(p, value, count);
  if (count == 0 || count > 18) return nullptr;
  out = static_cast<std::int64_t>(value);
  return p;
}

}  // namespace mesh_ortho::plain
