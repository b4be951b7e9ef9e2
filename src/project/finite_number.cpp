#include "project/finite_number.h"

#include "base/number_parse.h"
#include "base/number_text.h"
#include "base/utf8.h"

#include <bit>
#include <cstdint>
#include <string>

namespace kestry {

namespace {

std::string_view without_leading_minus(std::string_view s) {
  while (!s.empty() && s.front() == '-') s.remove_prefix(1);
  return s;
}

bool all_digits_zero(std::string_view s) {
  for (char c : s) {
    if (c >= '1' && c <= '9') return false;
    if (c == 'e' || c == 'E') break;  // the exponent's digits say nothing about the value
  }
  return true;
}

}  // namespace

bool digits_match_value(std::string_view text, double x) {
  const std::string_view t = trim_white_space(text);
  auto v = parse_finite_double(t);
  if (!v) return false;
  if (std::bit_cast<std::uint64_t>(*v) == std::bit_cast<std::uint64_t>(x)) return true;
  const auto point = t.find('.');
  const int digits = point == std::string_view::npos ? 0 : static_cast<int>(t.size() - point - 1);
  const std::string r = format_fixed(x, digits);
  if (r == t) return true;
  // A rendering that differs only in its sign is the same number only when it is a zero:
  // -0.000 and 0.000 both say "nothing", while -1.5 and 1.5 are a sign flip.
  return without_leading_minus(r) == without_leading_minus(t) && all_digits_zero(t);
}

}  // namespace kestry
