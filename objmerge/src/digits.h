#pragma once

// Decimal index text a 64-bit word at a time. Reading and writing face indices is most of a
// merge's work, and byte loops whose length changes with every number keep the branch
// predictor guessing; these routines do the same with a fixed handful of multiplies.
#include <bit>
#include <cstdint>
#include <cstring>

namespace objmerge::digits {

inline std::uint64_t load8(const char* p) {
  std::uint64_t w = 0;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

inline void store8(char* p, std::uint64_t w) {
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  std::memcpy(p, &w, 8);
}

// How many of the 8 bytes of `w` (first byte lowest) are decimal digits before the first
// other byte (8 when all are); `values` gets each byte's digit value in its place.
inline unsigned digit_run(std::uint64_t w, std::uint64_t& values) {
  const std::uint64_t a = w ^ 0x3030303030303030ULL;  // a digit becomes 0x00..0x09
  const std::uint64_t low_over_9 = ((a & 0x0F0F0F0F0F0F0F0FULL) + 0x0606060606060606ULL);
  const std::uint64_t other = (a & 0xF0F0F0F0F0F0F0F0ULL) | (low_over_9 & 0x1010101010101010ULL);
  values = a;
  return other == 0 ? 8u : static_cast<unsigned>(std::countr_zero(other)) >> 3;
}

// The number written by the first `n` (1 to 8) digit values of `values`, first digit lowest.
inline std::uint64_t digits_value(std::uint64_t values, unsigned n) {
  std::uint64_t v = values << (8 * (8 - n));  // leading zero digits in front
  v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFULL;        // pairs
  v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFULL;      // fours
  return (v * 10000 + (v >> 32)) & 0x00000000FFFFFFFFULL; // eight
}

// The eight decimal digit values of v < 10^8, most significant in the lowest byte.
inline std::uint64_t eight_digits(std::uint64_t v) {
  const std::uint64_t fours = (v / 10000) | ((v % 10000) << 32);
  // Each 32-bit half divided by 100, by multiply and shift; exact below 10^4.
  const std::uint64_t hundreds = ((fours * 10486) >> 20) & 0x0000007F0000007FULL;
  const std::uint64_t pairs = hundreds | ((fours - hundreds * 100) << 16);
  // Each 16-bit quarter divided by 10; exact below 10^2.
  const std::uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000FULL;
  return tens | ((pairs - tens * 10) << 8);
}

constexpr std::uint64_t ASCII_ZEROS = 0x3030303030303030ULL;

// put_index for n of 10^8 and more.
char* put_long_index(char* out, std::uint64_t n);

// Writes n in decimal at `out` and returns the end. Writes up to 8 bytes past the end (and
// never more than 24 bytes in all): the caller leaves room.
inline char* put_index(char* out, std::uint64_t n) {
  if (n >= 100000000) [[unlikely]]
    return put_long_index(out, n);
  const std::uint64_t d = eight_digits(n);
  // Leading zero digits are the lowest zero bytes; a zero keeps its last digit.
  const unsigned skip = static_cast<unsigned>(std::countr_zero(d | (1ULL << 56))) >> 3;
  store8(out, (d >> (8 * skip)) | ASCII_ZEROS);
  return out + 8 - skip;
}

}  // namespace objmerge::digits
