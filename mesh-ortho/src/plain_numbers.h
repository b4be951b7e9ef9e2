#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

// Shortcuts for the numbers that fill nearly every line of an OBJ tile: short plain decimals
// and positive indices. Each reads a number at `p` and gives its end, or declines (returns
// nullptr) so that the caller takes the full path. The caller takes the number only when a
// blank or the end of the line follows it; then the value is exactly what the full parsers
// give for that token. They never report errors themselves.
//
// Digits are read eight at a time: the READ_AHEAD bytes from any byte of a line onwards must
// be readable (a BlockReader pads its blocks so), and a line must end with a byte that is no
// digit (its line feed, or the zero byte behind a block). The short forms that fill real
// tiles (up to eight digits) take one word and one combination; longer ones take the digit
// runs below.
namespace mesh_ortho::plain {

static_assert(std::endian::native == std::endian::little, "the digit words assume little-endian");

inline constexpr std::size_t READ_AHEAD = 16;

[[nodiscard]] constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline constexpr std::uint64_t ZEROS = 0x3030303030303030ull;

[[nodiscard]] inline std::uint64_t load_word(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The high bit of each byte of `digits` (the bytes minus '0') that is no digit, i.e. not 0
// to 9. The subtraction and the addition can only carry out of a byte that is no digit
// itself, so the bytes before the first such byte are always told right.
[[nodiscard]] inline std::uint64_t non_digits(std::uint64_t digits) {
  return (digits | (digits + 0x7676767676767676ull)) & 0x8080808080808080ull;
}

// The position of the first byte flagged by non_digits (8 when none is).
[[nodiscard]] inline unsigned first_flagged(std::uint64_t flags) {
  return flags == 0 ? 8u : static_cast<unsigned>(std::countr_zero(flags)) >> 3;
}

// The value of the first n (1 to 8) digits of `digits`: the n digits to the top bytes, zeros
// in front; then pairs, quads and the eight combined.
[[nodiscard]] inline std::uint64_t combine_digits(std::uint64_t digits, unsigned n) {
  std::uint64_t v = digits << (64 - 8 * n);
  v = (v * (10 * 256 + 1)) >> 8;
  v = ((v & 0x00FF00FF00FF00FFull) * (100 * 65536 + 1)) >> 16;
  return ((v & 0x0000FFFF0000FFFFull) * (10000 * (std::uint64_t{1} << 32) + 1)) >> 32;
}

// The same for a count known when compiling: short runs skip the later steps.
template <unsigned N>
[[nodiscard, gnu::always_inline]] inline std::uint64_t combine_digits(std::uint64_t digits) {
  static_assert(N >= 1 && N <= 8);
  std::uint64_t v = digits << (64 - 8 * N);
  if constexpr (N == 1) return v >> 56;
  v = (v * (10 * 256 + 1)) >> 8;
  if constexpr (N == 2) return (v >> 48) & 0xFF;
  v = ((v & 0x00FF00FF00FF00FFull) * (100 * 65536 + 1)) >> 16;
  if constexpr (N <= 4) return (v >> 32) & 0xFFFF;
  return ((v & 0x0000FFFF0000FFFFull) * (10000 * (std::uint64_t{1} << 32) + 1)) >> 32;
}

// Calls `read` with the count n from 1 to 8 as a compile-time constant, through a branch.
// The next token's place then comes from a branch the processor predicts (digit counts
// repeat from line to line) instead of from the word just read, so it goes on with the next
// token at once; a chain of reads, one waiting for the other, was what bounded the parse.
// The empty assembly keeps the compiler from folding the cases back into one addition of n.
template <class Read>
[[gnu::always_inline]] inline const char* by_count(unsigned n, const char* p, Read read) {
  switch (n) {
#define KESTRY_BY_COUNT_CASE(k)                         \
  case k:                                               \
    p = read(p, std::integral_constant<unsigned, k>{}); \
    __asm__("" : "+r"(p));                              \
    return p;
    KESTRY_BY_COUNT_CASE(1)
    KESTRY_BY_COUNT_CASE(2)
    KESTRY_BY_COUNT_CASE(3)
    KESTRY_BY_COUNT_CASE(4)
    KESTRY_BY_COUNT_CASE(5)
    KESTRY_BY_COUNT_CASE(6)
    KESTRY_BY_COUNT_CASE(7)
    KESTRY_BY_COUNT_CASE(8)
#undef KESTRY_BY_COUNT_CASE
    default:
      return nullptr;
  }
}

// The digits at the front of eight bytes: how many (0 to 8) and their value.
[[nodiscard]] inline unsigned leading_digits(const char* p, std::uint64_t& value) {
  const std::uint64_t digits = load_word(p) - ZEROS;
  const unsigned n = first_flagged(non_digits(digits));
  value = n == 0 ? 0 : combine_digits(digits, n);
  return n;
}

// A run of digits of any length: its value modulo 2^64 and its length.
[[nodiscard]] inline const char* digit_run(const char* p,
                                          std::uint64_t& value,
                                          std::size_t& count) {
  std::uint64_t v = 0;
  const unsigned n = leading_digits(p, v);
  if (n < 8) [[likely]] {
    value = v;
    count = n;
    return p + n;
  }
  static constexpr std::uint64_t SCALE[] = {
      1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
  std::uint64_t total = v;
  std::size_t digits = 8;
  p += 8;
  while (true) {
    const unsigned more = leading_digits(p, v);
    total = total * SCALE[more] + v;
    digits += more;
    p += more;
    if (more < 8) break;
  }
  value = total;
  count = digits;
  return p;
}

// The digits of "[-]digits[.digits]" as one integer and the count of fraction digits, and the
// end of them; nullptr when there is no digit before the point or more than 19 in all. What
// follows is the caller's to check: a number is taken only when a blank or the line's end
// follows it (so "1.5e3" or "1.2.3" is left to the full parser).
struct Decimal {
  std::uint64_t mantissa = 0;
  int fraction_digits = 0;
  bool negative = false;
};

[[nodiscard]] inline const char* scan_decimal(const char* p, Decimal& d) {
  d.negative = *p == '-';
  if (d.negative) ++p;
  std::uint64_t whole = 0;
  std::size_t whole_digits = 0;
  p = digit_run(p, whole, whole_digits);
  if (whole_digits == 0) return nullptr;
  std::uint64_t fraction = 0;
  std::size_t fraction_digits = 0;
  if (*p == '.') p = digit_run(p + 1, fraction, fraction_digits);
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

// "[-]digits[.digits]" with at most eight digits and at most seven before the point, from one
// word: the point's gap is closed and all digits combined at once. Gives the end of the
// number, or nullptr when there is no digit before the point, or `p` itself when the number
// may be a longer one (which scan_decimal reads).
[[nodiscard, gnu::always_inline]] inline const char* scan_short_decimal(const char* p,
                                                                         Decimal& d) {
  d.negative = *p == '-';
  const char* q = p + (d.negative ? 1 : 0);
  const std::uint64_t word = load_word(q);
  const unsigned whole = first_flagged(non_digits(word - ZEROS));
  if (whole - 1 >= 7) return whole == 0 ? nullptr : p;
  if (static_cast<char>(word >> (8 * whole)) != '.') {
    d.fraction_digits = 0;
    return by_count(whole, q, [&](const char* at, auto count) {
      d.mantissa = combine_digits<count()>(word - ZEROS);
      return at + count();
    });
  }
  const std::uint64_t front = (std::uint64_t{1} << (8 * whole)) - 1;
  const std::uint64_t joined = (word & front) | ((word >> 8) & ~front) |
                               (std::uint64_t{static_cast<unsigned char>(q[8])} << 56);
  const std::uint64_t digits = joined - ZEROS;
  const unsigned n = first_flagged(non_digits(digits));
  if (n == 8 && is_digit(q[9])) return p;
  d.fraction_digits = static_cast<int>(n - whole);
  return by_count(n, q, [&](const char* at, auto count) {
    d.mantissa = combine_digits<count()>(digits);
    return at + count() + 1;  // and the point
  });
}

// A double. The integer of digits and the power of ten are both exact doubles when the
// digits stay below 2^53 and the power at most 10^22, so one IEEE division gives the
// correctly rounded value, which is what std::from_chars gives too.
[[nodiscard, gnu::always_inline]] inline const char* read_f64(const char* p, double& out) {
  static constexpr double POW10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                     1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  Decimal d;
  const char* stop = scan_short_decimal(p, d);
  if (stop == p) {
    // Eight digits or more: the limits matter only here.
    stop = scan_decimal(p, d);
    if (stop == nullptr || d.mantissa > (std::uint64_t{1} << 53) || d.fraction_digits > 22) {
      return nullptr;
    }
  } else if (stop == nullptr) {
    return nullptr;
  }
  const double value = static_cast<double>(d.mantissa) / POW10[d.fraction_digits];
  out = d.negative ? -value : value;
  return stop;
}

// A 32-bit float, rounded once from the text: the same argument in single precision, where
// integers up to 2^24 and powers of ten up to 10^10 are exact.
[[nodiscard, gnu::always_inline]] inline const char* read_f32(const char* p, float& out) {
  static constexpr float POW10[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                    1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
  Decimal d;
  const char* stop = scan_short_decimal(p, d);
  if (stop == p) stop = scan_decimal(p, d);
  if (stop == nullptr || d.mantissa > (std::uint64_t{1} << 24) || d.fraction_digits > 10) {
    return nullptr;
  }
  const float value = static_cast<float>(d.mantissa) / POW10[d.fraction_digits];
  out = d.negative ? -value : value;
  return stop;
}

// Decimal digits, at most 18 of them, stopping at any other character (which the caller
// checks); nullptr when there is no digit or too many.
[[nodiscard, gnu::always_inline]] inline const char* read_index(const char* p,
                                                                 std::int64_t& out) {
  const std::uint64_t digits = load_word(p) - ZEROS;
  const unsigned n = first_flagged(non_digits(digits));
  if (n - 1 < 7) {
    return by_count(n, p, [&](const char* at, auto count) {
      out = static_cast<std::int64_t>(combine_digits<count()>(digits));
      return at + count();
    });
  }
  std::uint64_t value = 0;  // wraps harmlessly past 18 digits, which are declined
  std::size_t count = 0;
  p = digit_run(p, value, count);
  if (count - 1 >= 18) return nullptr;  // none, or too many
  out = static_cast<std::int64_t>(value);
  return p;
}

}  // namespace mesh_ortho::plain
