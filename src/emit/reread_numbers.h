#pragma once

// The number comparisons of the carrier re-reads: digit-exact texts, the same double, a
// tolerance, angles and rotations. Each records its finding in the check and never stops.

#include "base/json.h"
#include "emit/carrier_check.h"
#include "project/finite_number.h"  // parse_finite_number, digits_match_value
#include "project/project.h"

#include <string>
#include <string_view>

namespace kestry {

// Nothing when the trimmed written text is the source text byte for byte; otherwise one
// non-bit-exact field and "{label}: wrote {written} where the source digits are {source}",
// with " (the same double, but R1 wants the digits through unchanged)" when both read as the
// same double.
void note_digit_mismatch(CarrierCheck& check,
                         std::string_view label,
                         std::string_view written,
                         std::string_view source);

// A written number against the value it was derived from: the text must be its digit-exact
// rendering (`digits_match_value`).
void check_json_number(CarrierCheck& check, std::string_view label, std::string_view text, double x);

// `check_json_number` of a JSON number (through `format_float_text`); "{label} is missing or
// is not a number" for anything else or nothing.
void check_json_number_field(CarrierCheck& check,
                             std::string_view label,
                             const JsonValue* value,
                             double x);

// Within max(|x|, 1) x 1e-12 of x; no counter changes.
void check_json_number_tolerance(CarrierCheck& check,
                                 std::string_view label,
                                 std::string_view text,
                                 double x);

// The smallest turn between two angles in degrees (0 to 180) raises worst_angle_deg; a
// non-finite one is the failure "{label}: the angle is not finite".
void check_angle(CarrierCheck& check, std::string_view label, double written, double expected);

// The angle between two rotations (nine values each) raises worst_angle_deg; "{label}: the
// rotation is not finite" otherwise.
void check_rotation(CarrierCheck& check,
                    std::string_view label,
                    const std::array<double, 9>& written,
                    const std::array<double, 9>& expected);

// The nine values of a Mat3, triple by triple.
[[nodiscard]] std::array<double, 9> flatten(const Mat3& m);

// The shortest round-trip text of a failure message: "12", "12.0000001", "-0.5".
[[nodiscard]] std::string failure_number(double x);

}  // namespace kestry
