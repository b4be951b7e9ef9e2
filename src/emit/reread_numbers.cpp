/*
 * Compares numbers read back from a written carrier with the values they came from, and gathers
 * the outcome in the CarrierCheck that the caller passes in. Text is held to one of three
 * standards: the same digits, the same value, or a value within a tolerance. Angles and rotations
 * instead raise one shared worst angle, and fail here just when the result is not finite. The
 * functions return nothing, so a mismatch does not stop the comparisons that follow.
 */
#include "emit/reread_numbers.h"

#include "base/number_text.h"
#include "base/utf8.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <fmt/format.h>

namespace kestry {

namespace {

// Comparing bits tells 0.0 from -0.0, which == would call equal.
bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

}  // namespace

std::string failure_number(double x) { return format_shortest(x); }

void note_digit_mismatch(CarrierCheck& check,
                         std::string_view label,
                         std::string_view written,
                         std::string_view source) {
  // White space is trimmed from the written side alone, so `source` has to arrive without any
  // around it.
  if (trim_white_space(written) == source) return;
  ++check.non_bit_exact_fields;
  std::string_view suffix;
  auto a = parse_finite_number(written);
  auto b = parse_finite_number(source);
  // Written 1.5 against source 1.50 lands here: it still counts as a mismatch, and the suffix
  // tells the reader that the value itself survived.
  if (a && b && same_bits(*a, *b)) {
    suffix = " (the same double, but R1 wants the digits through unchanged)";
  }
  push_failure(check,
               fmt::format("{}: wrote {} where the source digits are {}{}",
                           label,
                           written,
                           source,
                           suffix));
}

void check_json_number(CarrierCheck& check, std::string_view label, std::string_view text, double x) {
  if (digits_match_value(text, x)) return;
  if (auto v = parse_finite_number(text)) {
    // Counted just for text that parses; text that is no number is a failure but not a
    // non-bit-exact field.
    ++check.non_bit_exact_fields;
    push_failure(check,
                 fmt::format("{}: {} parses to {} where {} was derived",
                             label,
                             text,
                             failure_number(*v),
                             failure_number(x)));
  } else {
    push_failure(check, fmt::format("{}: {} is not a number", label, text));
  }
}

void check_json_number_field(CarrierCheck& check,
                             std::string_view label,
                             const JsonValue* value,
                             double x) {
  double number = 0.0;
  if (value == nullptr || !value->to_double(number)) {
    push_failure(check, fmt::format("{} is missing or is not a number", label));
    return;
  }
  // The parsed value no longer has its digits, so it is turned into text again and judged by
  // value, not by how the file spelled it.
  check_json_number(check, label, format_float_text(number), x);
}

void check_json_number_tolerance(CarrierCheck& check,
                                 std::string_view label,
                                 std::string_view text,
                                 double x) {
  auto v = parse_finite_number(text);
  if (!v) {
    push_failure(check, fmt::format("{}: {} is not a number", label, text));
    return;
  }
  // Relative above 1 and absolute below: x = 500000 allows 5e-7, while x = 0.5 or 0 allows 1e-12.
  const double tolerance = std::max(std::fabs(x), 1.0) * 1e-12;
  const double d = std::fabs(*v - x);
  // A NaN difference fails this comparison and is therefore reported.
  if (d <= tolerance) return;
  push_failure(check,
               fmt::format("{}: {} parses to {} where {} was derived, a difference of      "
                           "        {} against a tolerance of {}",
                           label,
                           text,
                           failure_number(*v),
                           failure_number(x),
                           format_sci(d, 3),
                           format_sci(tolerance, 3)));
}

void check_angle(CarrierCheck& check, std::string_view label, double written, double expected) {
  const double d = written - expected;
  // Wraps the difference so that angles either side of north compare as close: 359 against 1 gives
  // 538, then 178, and so 2 degrees. fmod keeps the sign of its input, hence the shift by 360 for
  // negatives.
  double w = std::fmod(d + 180.0, 360.0);
  if (w < 0.0) w += 360.0;
  const double a = std::fabs(w - 180.0);
  if (!std::isfinite(a)) {
    push_failure(check, fmt::format("{}: the angle is not finite", label));
    return;
  }
  raise_worst_at(check.worst_angle_deg, check.worst_angle_at, a, label);
}

void check_rotation(CarrierCheck& check,
                    std::string_view label,
                    const std::array<double, 9>& written,
                    const std::array<double, 9>& expected) {
  double sum = 0.0;
  for (std::size_t i = 0; i < 9; ++i) {
    const double d = written[i] - expected[i];
    sum += d * d;
  }
  const double f = std::sqrt(sum);
  if (!std::isfinite(f)) {
    push_failure(check, fmt::format("{}: the rotation is not finite", label));
    return;
  }
  // Two rotations an angle t apart have matrices whose difference has the norm 2*sqrt(2)*sin(t/2),
  // solved here for t in degrees. A quarter turn gives f = 2, a ratio of 0.7071 and so 90. The min
  // keeps rounding from pushing asin out of its domain at a half turn.
  const double angle =
      2.0 * std::asin(std::min(f / 2.8284271247461903, 1.0)) * 57.29577951308232;
  raise_worst_at(check.worst_angle_deg, check.worst_angle_at, angle, label);
}

// Row by row; both arrays given to check_rotation must use the same order.
std::array<double, 9> flatten(const Mat3& m) {
  return {m[0][0], m[0][1], m[0][2], m[1][0], m[1][1], m[1][2], m[2][0], m[2][1], m[2][2]};
}

}  // namespace kestry
