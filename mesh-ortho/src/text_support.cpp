#include "text_support.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/number_parse.h"

namespace mesh_ortho {

std::optional<float> parse_f32(std::string_view text) {
  // The shared parser decides what is a number, and the value when it is special or beyond
  // the double range; the 32-bit value itself comes straight from the digits.
  const auto wide = kestry::parse_double(text);
  if (!wide) return std::nullopt;
  if (!std::isfinite(*wide) || *wide == 0.0) return static_cast<float>(*wide);
  std::string_view body = text;
  bool negative = false;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  float value = 0.0f;
  const char* end = body.data() + body.size();
  const auto [ptr, ec] = std::from_chars(body.data(), end, value, std::chars_format::general);
  if (ptr != end) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Beyond the 32-bit range: an infinity, or a zero below the smallest subnormal.
    value = std::fabs(*wide) > 1.0 ? std::numeric_limits<float>::infinity() : 0.0f;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace mesh_ortho
