/*
 * Holds put_index against std::to_chars over a fixed, repeatable set of numbers, and digit_run
 * with digits_value against std::stoull on short texts.
 */
#include "digits.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace objmerge::digits {
namespace {

std::string to_text(std::uint64_t n) {
  char buf[24];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
}

// Numbers at and around every power of ten, plus a spread in between.
std::vector<std::uint64_t> probe_numbers() {
  std::vector<std::uint64_t> out = {0, 18446744073709551615ULL, 18446744073709551614ULL};
  std::uint64_t power = 1;
  for (int k = 0; k < 20; ++k) {
    for (std::uint64_t d : {0ULL, 1ULL, 2ULL}) {
      // For power 1 and d 2 this wraps to 2^64 - 1, still a valid probe.
      out.push_back(power - d);
      out.push_back(power + d);
    }
    // The division keeps power * m from overflowing; at 10^19 not even m = 2 passes.
    for (std::uint64_t m = 2; m < 10 && power <= 18446744073709551615ULL / m; ++m)
      out.push_back(power * m - 1);
    // 10^19 is the last power of ten that 64 bits hold.
    if (k < 19) power *= 10;
  }
  std::uint64_t x = 88172645463325252ULL;
  for (int i = 0; i < 20000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // The varying shift spreads the probes over short and long numbers; unshifted, nearly all
    // would have 19 or 20 digits.
    out.push_back(x >> (i % 64));
  }
  return out;
}

TEST(Digits, PutIndexWritesDecimal) {
  for (std::uint64_t n : probe_numbers()) {
    SCOPED_TRACE(n);
    // Room for the guard byte in front and the 24 bytes put_index may write.
    char buf[40];
    std::fill(std::begin(buf), std::end(buf), '#');
    char* end = put_index(buf + 1, n);
    EXPECT_EQ(std::string(buf + 1, end), to_text(n));
    EXPECT_EQ(buf[0], '#');
  }
}

TEST(Digits, DigitRunAndValue) {
  // Every separator a face can hold, after runs of every length, in every position.
  for (const char* text : {"1", "12", "907", "4711", "00042", "123456", "1234567", "12345678",
                           "99999999", "10000000", "0"}) {
    const std::string digits = text;
    for (char after : {'/', ' ', '\n', '\t', '-', 'x', '\0', ':', '\xB0'}) {
      SCOPED_TRACE(digits + after);
      // The sevens fill the 8 bytes load8 reads, and are digits that must not be counted after the
      // separator.
      std::string word = digits + after + "7777777";
      std::uint64_t values = 0;
      const unsigned n = digit_run(load8(word.data()), values);
      const unsigned expected_n = digits.size() >= 8 ? 8u : static_cast<unsigned>(digits.size());
      ASSERT_EQ(n, expected_n);
      // "00042" gives a run of 5 and the value 42.
      EXPECT_EQ(digits_value(values, n), std::stoull(digits.substr(0, n)));
    }
  }
  std::uint64_t values = 0;
  EXPECT_EQ(digit_run(load8("/1234567"), values), 0u);
  EXPECT_EQ(digit_run(load8("-1234567"), values), 0u);
}

}  // namespace
}  // namespace objmerge::digits
