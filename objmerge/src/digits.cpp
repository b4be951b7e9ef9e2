/*
 * Splits numbers of 10^8 and more into a put_index head and zero-padded blocks of eight digits.
 */
#include "digits.h"

namespace objmerge::digits {

char* put_long_index(char* out, std::uint64_t n) {
  constexpr std::uint64_t E8 = 100000000;
  constexpr std::uint64_t E16 = E8 * E8;
  if (n < E16) {
    char* p = put_index(out, n / E8);
    store8(p, eight_digits(n % E8) | ASCII_ZEROS);
    return p + 8;
  }
  // At most 1844, so put_index never comes back here.
  char* p = put_index(out, n / E16);
  const std::uint64_t rest = n % E16;
  store8(p, eight_digits(rest / E8) | ASCII_ZEROS);
  store8(p + 8, eight_digits(rest % E8) | ASCII_ZEROS);
  return p + 16;
}

}  // namespace objmerge::digits
