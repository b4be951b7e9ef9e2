#pragma once

// The one reader of decimal numbers from export columns, carrier files and manifests, and the
// digit-exactness test that proves a written number carries its source's digits.

#include <string_view>

#include "geo/tool_error.h"

namespace kestry {

// Trims Unicode white space and reads the rest as a decimal number ([sign] digits [. digits]
// or . digits, [exponent]; inf, infinity and nan in any case read as non-finite). Refuses a
// text that is not a number and one that reads as NaN or an infinity (overflow included),
// naming the text as given, in quoted form.
[[nodiscard]] Result<double> parse_finite_number(std::string_view text);

// Whether the text is the digit-exact rendering of x: it reads back as the same double, or x
// written with as many fraction digits as the text carries reproduces the text. A sign differs
// only for a text whose digits are all zero (-0.000 against 0.000). NaN matches nothing.
[[nodiscard]] bool digits_match_value(std::string_view text, double x);

}  // namespace kestry
